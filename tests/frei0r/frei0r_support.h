// Shared by the frei0r filter tests: scratch folders, commands run through
// the shell with a time limit, and raw frames in the two channel orders.
#pragma once

#include <filesystem>

#include "tests/common/host_commands.h"
#include "tests/common/raw_frames.h"
#include "tests/common/scratch_dir.h"

namespace frei0r_tests {

namespace fs = std::filesystem;

using qtest::ArgbToRgba;
using qtest::Bytes;
using qtest::Log;
using qtest::Quote;
using qtest::RawSequence;
using qtest::ReadFile;
using qtest::RunShell;
using qtest::ScratchDir;

}  // namespace frei0r_tests
