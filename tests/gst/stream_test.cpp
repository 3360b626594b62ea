// The element's stream in process, without GStreamer: frames in any of the
// channel orders and on padded rows, gaps where frames were dropped, and a
// stream that goes back. Run in every build, the sanitized ones too.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "embed/host_services.h"
#include "gst/stream.h"

namespace {

using quorvel_gst::Controls;
using quorvel_gst::Layout;
using quorvel_gst::Plane;
using quorvel_gst::Stream;
using Bytes = std::vector<uint8_t>;

constexpr A_long kWidth = 13, kHeight = 9;

// Every control doing something, the jitter included.
Controls BusyControls()
{
    Controls c;
    quorvel_embed::ReadDefinitions(c.controls);
    c.controls[PARAM_FRAME_DELAY].u.sd.value = 2;
    c.controls[PARAM_BLEND_MODE].u.pd.value = BLEND_SCREEN;
    c.controls[PARAM_PIXEL_SIZE].u.fs_d.value = 2;
    c.controls[PARAM_RGB_SHIFT].u.fs_d.value = 3;
    c.controls[PARAM_VERTICAL_JITTER].u.fs_d.value = 4;
    c.controls[PARAM_SCANLINE_OPACITY].u.fs_d.value = 60;
    c.seed = 11;
    return c;
}

// Frame `n` of a clip in RGBA order, 8-bit, rows packed: every byte
// differs from its neighbours and from frame to frame.
Bytes ClipFrame(int n)
{
    Bytes frame(size_t{kWidth} * kHeight * 4);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + n * 31);
    return frame;
}

Layout Rgba()
{
    Layout layout;
    layout.width = kWidth;
    layout.height = kHeight;
    return layout;
}

// Renders the clip frames `frames` with the numbers `numbers` through one
// stream in RGBA order; the outputs one after the other.
Bytes RenderRun(const std::vector<int>& frames, const std::vector<int64_t>& numbers)
{
    Stream stream;
    EXPECT_TRUE(stream.Configure(Rgba(), quorvel_embed::Rate{25, 1}));
    Bytes all;
    for (size_t i = 0; i < frames.size(); ++i) {
        Bytes frame = ClipFrame(frames[i]);
        stream.Render(numbers[i], BusyControls(), Plane{frame.data(), kWidth * 4});
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

// The output frames `from` onwards of a run.
Bytes Tail(const Bytes& run, size_t from)
{
    return Bytes(run.begin() + static_cast<std::ptrdiff_t>(from * kWidth * kHeight * 4), run.end());
}

TEST(GstStream, DroppedFramesAreStoodInForByTheLatestBeforeThem)
{
    struct Case {
        const char* name;
        std::vector<int64_t> numbers;  // the frames that came
        std::vector<int> as_if;        // the clip frame each number 0.. stands for
    };
    const std::vector<Case> cases = {
        {"one dropped", {0, 1, 2, 4, 5, 6}, {0, 1, 2, 2, 4, 5, 6}},
        {"three dropped", {0, 1, 5, 6, 7}, {0, 1, 1, 1, 1, 5, 6, 7}},
        {"every other", {0, 2, 4, 6, 8}, {0, 0, 2, 2, 4, 4, 6, 6, 8}},
    };
    for (const Case& c : cases) {
        std::vector<int> frames;
        for (int64_t n : c.numbers) frames.push_back(static_cast<int>(n));
        const Bytes got = RenderRun(frames, c.numbers);
        // The same numbers' outputs from a stream that got every frame,
        // each missing one a copy of the one before.
        std::vector<int64_t> every;
        for (size_t n = 0; n < c.as_if.size(); ++n) every.push_back(static_cast<int64_t>(n));
        const Bytes full = RenderRun(c.as_if, every);
        Bytes expected;
        const size_t frame_bytes = size_t{kWidth} * kHeight * 4;
        for (int64_t n : c.numbers) {
            const auto at = full.begin() + static_cast<std::ptrdiff_t>(n * frame_bytes);
            expected.insert(expected.end(), at, at + static_cast<std::ptrdiff_t>(frame_bytes));
        }
        EXPECT_TRUE(got == expected) << c.name;
    }
}

TEST(GstStream, GoingBackStartsANewHistory)
{
    // Frames 0..5, then 2..5 again: the second run renders as a stream
    // that started at 2.
    const Bytes got = RenderRun({0, 1, 2, 3, 4, 5, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 2, 3, 4, 5});
    const Bytes fresh = RenderRun({2, 3, 4, 5}, {2, 3, 4, 5});
    EXPECT_TRUE(Tail(got, 6) == fresh);
}

TEST(GstStream, ResetStartsANewHistory)
{
    Stream stream;
    ASSERT_TRUE(stream.Configure(Rgba(), quorvel_embed::Rate{25, 1}));
    Bytes got;
    for (int n = 0; n < 8; ++n) {
        if (n == 5) stream.Reset();
        Bytes frame = ClipFrame(n);
        stream.Render(n, BusyControls(), Plane{frame.data(), kWidth * 4});
        if (n >= 5) got.insert(got.end(), frame.begin(), frame.end());
    }
    EXPECT_TRUE(got == RenderRun({5, 6, 7}, {5, 6, 7}));
}

TEST(GstStream, EveryChannelOrderOnPaddedRowsRendersAsRgba)
{
    struct Case {
        const char* name;
        quorvel_embed::ChannelOrder order;  // red, green, blue, alpha
    };
    const std::vector<Case> cases = {
        {"BGRA", {2, 1, 0, 3}}, {"ARGB", {1, 2, 3, 0}}, {"ABGR", {3, 2, 1, 0}},
        {"xRGB", {1, 2, 3, -1}}, {"BGRx", {2, 1, 0, -1}},
    };
    constexpr int kPad = 5;  // bytes after each row, left as they are
    constexpr int64_t kStride = kWidth * 4 + kPad;
    for (const Case& c : cases) {
        const bool opaque = c.order.alpha < 0;
        const int fourth = 6 - c.order.red - c.order.green - c.order.blue;
        Layout layout = Rgba();
        layout.order = c.order;
        Stream stream, reference;
        ASSERT_TRUE(stream.Configure(layout, quorvel_embed::Rate{24, 1}));
        ASSERT_TRUE(reference.Configure(Rgba(), quorvel_embed::Rate{24, 1}));
        for (int n = 0; n < 5; ++n) {
            Bytes rgba = ClipFrame(n);
            if (opaque) {
                for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
            }
            Bytes padded(size_t{kStride} * kHeight, 0xa5);
            for (size_t p = 0; p < size_t{kWidth} * kHeight; ++p) {
                uint8_t* out = &padded[p / kWidth * kStride + p % kWidth * 4];
                out[c.order.red] = rgba[p * 4];
                out[c.order.green] = rgba[p * 4 + 1];
                out[c.order.blue] = rgba[p * 4 + 2];
                out[fourth] = opaque ? uint8_t{7} : rgba[p * 4 + 3];  // padding: any value
            }
            stream.Render(n, BusyControls(), Plane{padded.data(), kStride});
            reference.Render(n, BusyControls(), Plane{rgba.data(), kWidth * 4});
            Bytes back(rgba.size());
            for (size_t p = 0; p < size_t{kWidth} * kHeight; ++p) {
                const uint8_t* in = &padded[p / kWidth * kStride + p % kWidth * 4];
                back[p * 4] = in[c.order.red];
                back[p * 4 + 1] = in[c.order.green];
                back[p * 4 + 2] = in[c.order.blue];
                back[p * 4 + 3] = in[fourth];
            }
            EXPECT_TRUE(back == rgba) << c.name << " frame " << n;
            for (A_long y = 0; y < kHeight; ++y) {
                for (int i = 0; i < kPad; ++i) {
                    ASSERT_EQ(padded[size_t(y * kStride + kWidth * 4 + i)], 0xa5)
                        << c.name << " row " << y;
                }
            }
        }
    }
}

}  // namespace
