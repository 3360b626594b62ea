// Pitivi, on a display of its own, with the build's plug-in on
// GST_PLUGIN_PATH: its effects library lists MK Quorvel among the video
// effects.
//
// Pitivi is large and not part of the build's packages: this runs where it
// is installed (apt-get install pitivi xvfb) and skips elsewhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "tests/common/host_commands.h"
#include "tests/common/scratch_dir.h"

namespace {

using qtest::FindProgram;
using qtest::Log;
using qtest::Quote;
using qtest::RunShell;

TEST(Pitivi, ListsTheElementAmongItsVideoEffects)
{
    const std::string pitivi = FindProgram("pitivi");
    if (pitivi.empty() || FindProgram("xvfb-run").empty()) {
        GTEST_SKIP() << "Pitivi is not installed";
    }
    qtest::ScratchDir dir;
    // A home and registry of its own, so nothing of the user's is read or
    // written, and the build's plug-in is scanned afresh.
    const std::string home = (dir.path() / "home").string();
    const std::string command =
        "env HOME=" + Quote(home) + " XDG_CACHE_HOME=" + Quote(home + "/.cache") +
        " XDG_CONFIG_HOME=" + Quote(home + "/.config") +
        " GST_REGISTRY=" + Quote((dir.path() / "registry").string()) +
        " GST_PLUGIN_PATH=" + Quote(QUORVEL_GST_DIR) +
        " xvfb-run -a /usr/bin/python3 " + Quote(PITIVI_EFFECTS_PY) + " " + Quote(pitivi);
    ASSERT_EQ(RunShell(dir.path(), command, 240), 0) << Log(dir.path());
    std::istringstream lines(Log(dir.path()));
    // Pitivi shows every element's long name title-cased ("MK Quorvel" as
    // "Mk Quorvel"), so that is what it must show for ours.
    bool listed = false;
    for (std::string line; std::getline(lines, line);) {
        listed = listed || line == "quorvel\tMk Quorvel";
    }
    EXPECT_TRUE(listed) << Log(dir.path());
}

}  // namespace
