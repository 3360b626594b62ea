// Shared by the quorvel tests: scratch folders, running the built command,
// fixture clips in which every pixel differs from its neighbours, and
// reference renders made in-process through the same module and host.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "offline/host.h"
#include "tests/common/module_fixture.h"
#include "tests/common/scratch_dir.h"
#include "tools/quorvel/read/builtin_demo.h"

namespace tool_tests {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clip = std::vector<std::shared_ptr<const ohost::World>>;

using qtest::ScratchDir;

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every name in a folder, hidden ones included, sorted.
inline std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The frame's pixels as .raw holds them: rows without padding.
inline Bytes RawBytes(const ohost::World& world)
{
    const size_t row = static_cast<size_t>(world.width()) * ohost::PixelBytes(world.depth());
    Bytes bytes;
    for (A_long y = 0; y < world.height(); ++y) {
        bytes.insert(bytes.end(), world.row(y), world.row(y) + row);
    }
    return bytes;
}

struct Result {
    int status = -1;
    std::string out, err;
};

inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The quorvel built beside this test program.
inline std::string QuorvelPath()
{
    return (fs::path(ohost::DefaultModulePath()).parent_path() / "quorvel").string();
}

// Status of a run that `timeout_seconds` stopped (timeout(1)'s own).
constexpr int kTimedOut = 124;

// Runs quorvel with `args` in `folder`; stdout and stderr are captured
// through files outside it, so the folder holds only what quorvel made.
// With `timeout_seconds`, a run that hangs is stopped (status kTimedOut)
// instead of holding up the whole suite.
inline Result RunQuorvel(const std::vector<std::string>& args, const fs::path& folder,
                         int timeout_seconds = 0)
{
    const fs::path logs = folder.parent_path() / (folder.filename().string() + ".logs");
    fs::create_directories(logs);
    std::string command = "cd " + Quote(folder.string()) + " && ";
    if (timeout_seconds > 0) command += "timeout -k 5 " + std::to_string(timeout_seconds) + " ";
    command += Quote(QuorvelPath());
    for (const std::string& a : args) command += " " + Quote(a);
    command += " > " + Quote((logs / "out").string()) + " 2> " + Quote((logs / "err").string()) +
               " < /dev/null";
    Result r;
    const int raw = std::system(command.c_str());
#if defined(_WIN32)
    r.status = raw;
#else
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
#endif
    const Bytes out = ReadFile((logs / "out").string()), err = ReadFile((logs / "err").string());
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    fs::remove_all(logs);
    return r;
}

inline int Lines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// ---- Fixture clips ----

// Channel values that differ between neighbouring pixels, rows and frames,
// and cover the whole range of a 16-bit file, with alpha including 0 and
// partial values under non-zero colour (where premultiplying would show).
inline uint16_t FixtureValue16(A_long x, A_long y, A_long frame, int channel)
{
    const uint32_t v = static_cast<uint32_t>(x) * 7919u + static_cast<uint32_t>(y) * 104729u +
                       static_cast<uint32_t>(frame) * 15485863u +
                       static_cast<uint32_t>(channel) * 2654435761u;
    const uint32_t h = (v ^ (v >> 13)) * 0x5bd1e995u;
    if (channel == 3) {
        // Alpha: a column of 0, a column of full, the rest spread out.
        if (x == 0) return 0;
        if (x == 1) return 65535;
    }
    if (x == 2 && y == 0) return channel == 3 ? 1 : 65535;
    return static_cast<uint16_t>(h >> 16);
}

inline uint8_t FixtureValue8(A_long x, A_long y, A_long frame, int channel)
{
    return static_cast<uint8_t>(FixtureValue16(x, y, frame, channel) >> 8);
}

inline float FixtureValueFloat(A_long x, A_long y, A_long frame, int channel)
{
    // Spread over -0.25 .. 1.25: floats pass beyond white and below black.
    return static_cast<float>(FixtureValue16(x, y, frame, channel)) / 43690.0f - 0.25f;
}

// Interleaved RGBA file samples of one fixture frame.
template <typename T, typename F>
std::vector<T> FixturePixels(A_long w, A_long h, A_long frame, int channels, F value)
{
    std::vector<T> pixels;
    for (A_long y = 0; y < h; ++y) {
        for (A_long x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) pixels.push_back(value(x, y, frame, c));
        }
    }
    return pixels;
}

// ---- Reference renders ----

struct Look {
    std::map<int, double> controls;  // parameter index -> value
    uint32_t seed = 0;
    A_u_long time_scale = 2400;
    A_long time_step = 100;
    bool smart = true;
};

// Renders timeline frames first .. first + count - 1 of `clip` through the
// module, in this process, as .raw bytes.
inline std::vector<Bytes> Reference(const Clip& clip, A_long first, A_long count, const Look& look)
{
    ohost::Host host(testing_support::LoadedModule().effect_main());
    host.instrumentation().SetRecording(false);
    host.in_data().time_scale = look.time_scale;
    host.in_data().time_step = look.time_step;
    host.SetEffectRef(look.seed);
    EXPECT_EQ(host.Start(), PF_Err_NONE);
    for (const auto& [index, value] : look.controls) host.SetParamValue(index, value);
    host.SetInput(std::make_shared<ohost::FrameList>(clip));
    std::vector<Bytes> frames;
    for (A_long n = first; n < first + count; ++n) {
        ohost::World out(clip[0]->depth(), clip[0]->width(), clip[0]->height());
        const A_long time = n * look.time_step;
        const PF_Err err = look.smart ? host.RenderSmart(time, &out) : host.RenderClassic(time, &out);
        EXPECT_EQ(err, PF_Err_NONE) << "frame " << n;
        frames.push_back(RawBytes(out));
    }
    EXPECT_EQ(host.Finish(), PF_Err_NONE);
    return frames;
}

// Frames of the built-in clip, read in-process.
inline Clip BuiltinClip(const std::string& spec, ohost::Depth depth, A_long count)
{
    std::string error;
    auto reader = quorvel::OpenBuiltinDemo(spec, quorvel::Rate{24, 1}, &error);
    EXPECT_TRUE(reader) << error;
    Clip clip;
    for (A_long n = 0; reader && n < count; ++n) {
        auto frame = std::make_shared<ohost::World>(depth, reader->info().width, reader->info().height);
        EXPECT_TRUE(reader->Read(n, frame.get(), &error)) << error;
        clip.push_back(frame);
    }
    return clip;
}

// Expects files `pattern` (printf style) numbered first .. to hold `frames`.
inline void ExpectRawFrames(const std::string& pattern, int64_t first_number,
                            const std::vector<Bytes>& frames)
{
    for (size_t k = 0; k < frames.size(); ++k) {
        char name[512];
        std::snprintf(name, sizeof name, pattern.c_str(), static_cast<int>(first_number + k));
        const Bytes got = ReadFile(name);
        EXPECT_EQ(got.size(), frames[k].size()) << name;
        EXPECT_TRUE(got == frames[k]) << name << " differs from the in-process render";
    }
}

}  // namespace tool_tests
