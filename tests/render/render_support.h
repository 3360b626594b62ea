// Shared by the render tests: pictures in which every pixel differs from its
// neighbours and every frame from the next, a fixture holding a started
// effect instance, and the reference pass sequence built from the pixel
// passes one by one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/params.h"
#include "offline/host.h"
#include "pixel/pixel.h"
#include "tests/common/module_fixture.h"

namespace render_support {

using ohost::Depth;
using ohost::World;

constexpr Depth kDepths[] = {Depth::k8, Depth::k16, Depth::kFloat};

inline std::string DepthName(Depth depth)
{
    return depth == Depth::k8 ? "8bit" : depth == Depth::k16 ? "16bit" : "float";
}

// Channel c (0 alpha .. 3 blue) of pixel (x, y) of clip frame `frame`, 0..255.
inline int Pattern(A_long x, A_long y, int c, int frame)
{
    return (x * 37 + y * 23 + c * 61 + frame * 11 + 7) % 256;
}

// Fills every pixel from Pattern at the world's depth (16-bit: v * 128, so
// white stays within 32768; float: v / 255). Padding is left as it is.
inline void FillPicture(World& world, int frame)
{
    for (A_long y = 0; y < world.height(); ++y) {
        uint8_t* row = world.row(y);
        for (A_long x = 0; x < world.width(); ++x) {
            for (int c = 0; c < 4; ++c) {
                const int v = Pattern(x, y, c, frame);
                switch (world.depth()) {
                    case Depth::k8: row[x * 4 + c] = static_cast<uint8_t>(v); break;
                    case Depth::k16: {
                        const uint16_t v16 = static_cast<uint16_t>(v * 128);
                        std::memcpy(row + x * 8 + c * 2, &v16, 2);
                        break;
                    }
                    case Depth::kFloat: {
                        const float f = static_cast<float>(v) / 255.0f;
                        std::memcpy(row + x * 16 + c * 4, &f, 4);
                        break;
                    }
                }
            }
        }
    }
}

// Writes `value` into every padding byte, so that a test can see that no
// pass writes beyond a row's width.
inline void FillPadding(World& world, uint8_t value)
{
    const A_long used = world.width() * ohost::PixelBytes(world.depth());
    for (A_long y = 0; y < world.height(); ++y) {
        std::memset(world.row(y) + used, value, static_cast<size_t>(world.rowbytes() - used));
    }
}

inline A_long PaddingOf(const World& world)
{
    return world.rowbytes() - world.width() * ohost::PixelBytes(world.depth());
}

// A byte-for-byte copy, padding included.
inline std::unique_ptr<World> Clone(const World& world)
{
    auto copy =
        std::make_unique<World>(world.depth(), world.width(), world.height(), PaddingOf(world));
    if (world.height() > 0) {
        std::memcpy(copy->row(0), world.row(0),
                    static_cast<size_t>(world.rowbytes()) * static_cast<size_t>(world.height()));
    }
    return copy;
}

// Whole buffers, padding included; names the first differing byte.
inline ::testing::AssertionResult SameBytes(const World& actual, const World& expected)
{
    if (actual.rowbytes() != expected.rowbytes() || actual.height() != expected.height()) {
        return ::testing::AssertionFailure() << "different geometry";
    }
    const size_t n = static_cast<size_t>(actual.rowbytes()) * static_cast<size_t>(actual.height());
    const uint8_t* a = actual.height() > 0 ? actual.row(0) : nullptr;
    const uint8_t* e = expected.height() > 0 ? expected.row(0) : nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != e[i]) {
            return ::testing::AssertionFailure()
                   << "byte " << i << " (row " << i / size_t(actual.rowbytes()) << ", offset "
                   << i % size_t(actual.rowbytes()) << ") is " << int(a[i]) << ", expected "
                   << int(e[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

// A clip of `frames` distinct pictures of one geometry.
inline std::shared_ptr<ohost::FrameList> Clip(Depth depth, A_long width, A_long height,
                                              A_long padding, int frames)
{
    auto clip = std::make_shared<ohost::FrameList>();
    for (int i = 0; i < frames; ++i) {
        auto frame = std::make_shared<World>(depth, width, height, padding);
        FillPicture(*frame, i);
        FillPadding(*frame, 0x5A);
        clip->Add(frame);
    }
    return clip;
}

// The seven controls as the host holds them for the instance.
struct Controls {
    double frame_delay = 3;
    double blend_mode = BLEND_NORMAL;
    double pixel_size = 1.0;
    double fps_override = 24;
    double rgb_shift = 0;
    double vertical_jitter = 0;
    double scanline_opacity = 0;
};

// Every control at the far end of its range, to show that nothing of it
// runs when the effect is a plain copy.
inline Controls AllAtMaximum()
{
    Controls c;
    c.frame_delay = 15;
    c.blend_mode = BLEND_SCREEN;
    c.pixel_size = 10;
    c.fps_override = 60;
    c.rgb_shift = 50;
    c.vertical_jitter = 50;
    c.scanline_opacity = 100;
    return c;
}

// A busy frame: every pass does something.
inline Controls Busy()
{
    Controls c;
    c.frame_delay = 3;
    c.blend_mode = BLEND_SCREEN;
    c.pixel_size = 2.5;
    c.fps_override = 12;
    c.rgb_shift = 2;
    c.vertical_jitter = 3;
    c.scanline_opacity = 40;
    return c;
}

inline int64_t Addr(const void* p)
{
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
}

// The passes of one depth, called one by one as the render must call them.
struct Passes {
    void (*compose)(const PF_EffectWorld*, const PF_EffectWorld*, PF_EffectWorld*, A_long, double);
    void (*shift)(const PF_InData*, PF_EffectWorld*, double);
    PF_Err (*pixelate)(PF_EffectWorld*, double);
    PF_Err (*jitter)(const PF_InData*, PF_EffectWorld*, A_u_long*, double);
};

inline Passes PassesOf(Depth depth)
{
    switch (depth) {
        case Depth::k8:
            return {&ComposeInterlaced, &ApplyRGBShift, &ApplyPixelate, &ApplyVerticalJitter};
        case Depth::k16:
            return {&ComposeInterlaced16, &ApplyRGBShift16, &ApplyPixelate16,
                    &ApplyVerticalJitter16};
        case Depth::kFloat:
            return {&ComposeInterlacedFloat, &ApplyRGBShiftFloat, &ApplyPixelateFloat,
                    &ApplyVerticalJitterFloat};
    }
    return {};
}

constexpr uint64_t kEffectRef = 0x123456789ABCDEF0ull;  // low 32 bits 0x9ABCDEF0

// A started instance of the real module, with call recording cleared.
class RenderTest : public testing_support::ModuleTest {
protected:
    void SetUp() override
    {
        host.SetEffectRef(kEffectRef);
        ASSERT_EQ(host.Start(), PF_Err_NONE);
        baseline_handles_ = host.handles().LiveHandles();  // the instance record
        host.instrumentation().ClearCalls();
    }

    void Apply(const Controls& c)
    {
        host.SetParamValue(PARAM_FRAME_DELAY, c.frame_delay);
        host.SetParamValue(PARAM_BLEND_MODE, c.blend_mode);
        host.SetParamValue(PARAM_PIXEL_SIZE, c.pixel_size);
        host.SetParamValue(PARAM_FPS_OVERRIDE, c.fps_override);
        host.SetParamValue(PARAM_RGB_SHIFT, c.rgb_shift);
        host.SetParamValue(PARAM_VERTICAL_JITTER, c.vertical_jitter);
        host.SetParamValue(PARAM_SCANLINE_OPACITY, c.scanline_opacity);
    }

    PF_Err Render(bool smart, A_long time, World* output)
    {
        return smart ? host.RenderSmart(time, output) : host.RenderClassic(time, output);
    }

    // An output world of the clip's geometry, its padding marked.
    static std::unique_ptr<World> Output(Depth depth, A_long width, A_long height, A_long padding)
    {
        auto out = std::make_unique<World>(depth, width, height, padding);
        FillPicture(*out, 99);
        FillPadding(*out, 0xA5);
        return out;
    }

    // Nothing the render borrowed is still out: no checkout, no handle, no
    // lock, and no check-in of a record the host never gave out.
    void ExpectBalanced(const std::string& context = "")
    {
        EXPECT_EQ(host.OpenCheckouts(), 0u) << context;
        EXPECT_EQ(host.handles().LiveHandles(), baseline_handles_) << context;
        EXPECT_EQ(host.handles().LockedHandles(), 0u) << context;
        EXPECT_EQ(host.UnmatchedCheckins(), 0u) << context;
    }

    std::vector<ohost::CallRecord> CallsNamed(const std::string& name)
    {
        std::vector<ohost::CallRecord> out;
        for (auto& call : host.instrumentation().Calls()) {
            if (call.name == name) out.push_back(call);
        }
        return out;
    }

    // Times at which the input layer was checked out with checkout_param.
    std::vector<int64_t> LayerCheckoutTimes()
    {
        std::vector<int64_t> times;
        for (auto& call : CallsNamed("checkout_param")) {
            if (call.args[1] == PARAM_INPUT) times.push_back(call.args[2]);
        }
        return times;
    }

    // The full pass sequence applied to `out` with the pixel passes one by
    // one, in the order and with the guards the render must use.
    void ReferencePasses(Depth depth, const World& current, const World& delayed, World* out,
                         const Controls& c, A_u_long seed)
    {
        ohost::Bind bind(host);
        host.instrumentation().SetRecording(false);
        const Passes p = PassesOf(depth);
        p.compose(current.get(), delayed.get(), out->get(), static_cast<A_long>(c.blend_mode),
                  c.scanline_opacity);
        p.shift(&host.in_data(), out->get(), c.rgb_shift);
        if (c.pixel_size > 1.01) p.pixelate(out->get(), c.pixel_size);
        if (c.vertical_jitter > 0.01)
            p.jitter(&host.in_data(), out->get(), &seed, c.vertical_jitter);
        host.instrumentation().SetRecording(true);
    }

    static A_u_long Seed(A_long current_time)
    {
        return static_cast<A_u_long>(current_time) + static_cast<A_u_long>(kEffectRef);
    }

    size_t baseline_handles_ = 0;
};

}  // namespace render_support
