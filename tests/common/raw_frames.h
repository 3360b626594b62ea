// quorvel's .raw frames (alpha, red, green, blue) in the channel order the
// in-process hosts use (red, green, blue, alpha: frei0r's RGBA8888, MLT's
// rgba, FFmpeg's rgba), so host output compares byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/host_commands.h"
#include "tests/common/scratch_dir.h"

namespace qtest {

inline Bytes ArgbToRgba(const Bytes& argb)
{
    Bytes rgba(argb.size());
    for (size_t i = 0; i + 3 < argb.size(); i += 4) {
        rgba[i] = argb[i + 1];
        rgba[i + 1] = argb[i + 2];
        rgba[i + 2] = argb[i + 3];
        rgba[i + 3] = argb[i];
    }
    return rgba;
}

// Frames `first` to `last` of a quorvel .raw sequence named
// `prefix`.%04d.raw, one after the other, red first.
inline Bytes RawSequence(const ScratchDir& dir, const std::string& prefix, int first, int last)
{
    Bytes all;
    for (int n = first; n <= last; ++n) {
        char name[64];
        std::snprintf(name, sizeof(name), "%s.%04d.raw", prefix.c_str(), n);
        const Bytes frame = ArgbToRgba(ReadFile(dir / name));
        EXPECT_FALSE(frame.empty()) << name;
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

}  // namespace qtest
