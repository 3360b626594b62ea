// The classic render driver through the module's entry point: the plain copy,
// the pass guards, the depth choice, the error rules and the check-ins.
#include <cmath>
#include <cstddef>
#include <limits>

#include "tests/render/render_support.h"

namespace {

using namespace render_support;

constexpr A_long kWidth = 13, kHeight = 11, kPadding = 12;
constexpr int kFrames = 12;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class RenderDriver : public RenderTest {
protected:
    void UseClip(Depth depth, A_long width = kWidth, A_long height = kHeight,
                 A_long padding = kPadding)
    {
        clip_ = Clip(depth, width, height, padding, kFrames);
        host.SetInput(clip_);
    }
    const World& Frame(A_long index) { return *clip_->Frame(index); }

    std::shared_ptr<ohost::FrameList> clip_;
};

// The layer record the n-th checkout_param call filled (its address).
int64_t RecordOf(const ohost::CallRecord& checkout)
{
    return checkout.args[5];
}

TEST_F(RenderDriver, FrameDelayZeroIsAPlainCopyOfTheSnappedFrame)
{
    for (Depth depth : kDepths) {
        for (bool smart : {false, true}) {
            SCOPED_TRACE(DepthName(depth) + (smart ? " smart" : " classic"));
            UseClip(depth);
            Controls c = AllAtMaximum();
            c.frame_delay = 0;
            c.fps_override = 12;  // time 100 shows the source at 200: frame 2
            Apply(c);
            host.instrumentation().ClearCalls();
            auto out = Output(depth, kWidth, kHeight, kPadding);
            auto expected = Clone(*out);
            const size_t row_bytes = size_t(kWidth) * size_t(ohost::PixelBytes(depth));
            for (A_long y = 0; y < kHeight; ++y) {
                std::memcpy(expected->row(y), Frame(2).row(y), row_bytes);
            }

            ASSERT_EQ(Render(smart, 100, out.get()), PF_Err_NONE);
            EXPECT_TRUE(SameBytes(*out, *expected));
            EXPECT_EQ(LayerCheckoutTimes(), std::vector<int64_t>{200});
            EXPECT_EQ(host.instrumentation().CountOf("host_new_handle"), 0);
            EXPECT_EQ(host.instrumentation().CountOf("get_pixel_data16"), 0);

            // copy(effect_ref, the layer record's world, output, null, null),
            // then the record goes back.
            std::vector<ohost::CallRecord> layer;
            for (auto& call : CallsNamed("checkout_param")) {
                if (call.args[1] == PARAM_INPUT) layer.push_back(call);
            }
            ASSERT_EQ(layer.size(), 1u);
            const auto copies = CallsNamed("copy");
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(copies[0].args,
                      (std::vector<int64_t>{Addr(host.in_data().effect_ref),
                                            RecordOf(layer[0]) + int64_t(offsetof(PF_ParamDef, u)),
                                            Addr(out->get()), 0, 0}));
            const auto checkins = CallsNamed("checkin_param");
            EXPECT_EQ(checkins[smart ? checkins.size() - 8 : 0].args[1], RecordOf(layer[0]));
            if (!smart) {
                EXPECT_EQ(host.instrumentation().CallNames(),
                          (std::vector<std::string>{"checkout_param", "copy", "checkin_param"}));
            }
            ExpectBalanced();
        }
    }
}

TEST_F(RenderDriver, EvenRowsFromTheCurrentFrameOddRowsFromTheDelayedOne)
{
    for (Depth depth : kDepths) {
        SCOPED_TRACE(DepthName(depth));
        UseClip(depth);
        Controls c;  // Normal, no scanlines, shift, blocks or jitter
        c.frame_delay = 1;
        Apply(c);
        host.instrumentation().ClearCalls();
        auto out = Output(depth, kWidth, kHeight, kPadding);
        auto expected = Clone(*out);
        const size_t row_bytes = size_t(kWidth) * size_t(ohost::PixelBytes(depth));
        for (A_long y = 0; y < kHeight; ++y) {
            std::memcpy(expected->row(y), Frame(y % 2 == 0 ? 5 : 4).row(y), row_bytes);
        }

        ASSERT_EQ(host.RenderClassic(500, out.get()), PF_Err_NONE);
        EXPECT_TRUE(SameBytes(*out, *expected));
        EXPECT_EQ(LayerCheckoutTimes(), (std::vector<int64_t>{500, 400}));
        EXPECT_EQ(host.instrumentation().CallNames(),
                  (std::vector<std::string>{"checkout_param", "checkout_param", "get_pixel_data16",
                                            "checkin_param", "checkin_param"}));
        // Both checkouts at the host's own step and scale; the delayed record
        // goes back first.
        const auto calls = host.instrumentation().Calls();
        for (int i : {0, 1}) {
            EXPECT_EQ(calls[size_t(i)].args[0], Addr(host.in_data().effect_ref));
            EXPECT_EQ(calls[size_t(i)].args[3], 100);
            EXPECT_EQ(calls[size_t(i)].args[4], 2400);
        }
        EXPECT_EQ(calls[2].args[0], Addr(out->get()));
        EXPECT_EQ(calls[3].args[1], RecordOf(calls[1]));
        EXPECT_EQ(calls[4].args[1], RecordOf(calls[0]));
        EXPECT_NE(RecordOf(calls[0]), RecordOf(calls[1]));
        ExpectBalanced();
    }
}

// Which passes take a scratch handle: the shift for a distance of at least
// one pixel, the jitter above 0.01 (the driver's own strict guard, though the
// jitter itself would run at 0.01). A NaN fails every guard.
TEST_F(RenderDriver, ScratchHandlesOnlyWhereAPassRuns)
{
    struct Row {
        double rgb_shift, jitter;
        int handles;
        bool same_as_no_passes;  // the image is as without shift and jitter
    };
    const Row rows[] = {
        {0.0, 0.0, 0, true},  {0.3, 0.0, 0, true},  {0.49, 0.0, 0, true}, {0.5, 0.0, 1, false},
        {0.0, 0.3, 1, true},  {0.0, 0.01, 0, true}, {0.0, 0.02, 1, true}, {kNaN, 0.0, 0, true},
        {0.0, kNaN, 0, true}, {2.0, 3.0, 2, false},
    };
    for (Depth depth : kDepths) {
        UseClip(depth);
        Controls plain;
        plain.frame_delay = 2;
        plain.blend_mode = BLEND_ADD;
        plain.scanline_opacity = 28;
        Apply(plain);
        auto bare = Output(depth, kWidth, kHeight, kPadding);
        ASSERT_EQ(host.RenderClassic(700, bare.get()), PF_Err_NONE);

        for (const Row& row : rows) {
            SCOPED_TRACE(DepthName(depth) + " shift " + std::to_string(row.rgb_shift) + " jitter " +
                         std::to_string(row.jitter));
            Controls c = plain;
            c.rgb_shift = row.rgb_shift;
            c.vertical_jitter = row.jitter;
            Apply(c);
            host.instrumentation().ClearCalls();
            auto out = Output(depth, kWidth, kHeight, kPadding);
            ASSERT_EQ(host.RenderClassic(700, out.get()), PF_Err_NONE);
            EXPECT_EQ(host.instrumentation().CountOf("host_new_handle"), row.handles);
            EXPECT_EQ(host.instrumentation().CountOf("host_dispose_handle"), row.handles);
            EXPECT_EQ(bool(SameBytes(*out, *bare)), row.same_as_no_passes);
            ExpectBalanced();
        }
    }
}

// Without the jitter's scratch memory the frame fails with out-of-memory but
// keeps the composite, shift and blocks; without the shift's it succeeds
// without the shift.
TEST_F(RenderDriver, RefusedScratchMemory)
{
    struct Row {
        const char* callback;
        int k;
        PF_Err result;
        bool with_shift, with_jitter;
    };
    const Row rows[] = {
        {"host_new_handle", 2, PF_Err_OUT_OF_MEMORY, true, false},
        {"host_lock_handle", 2, PF_Err_OUT_OF_MEMORY, true, false},
        {"host_new_handle", 1, PF_Err_NONE, false, true},
        {"host_lock_handle", 1, PF_Err_NONE, false, true},
    };
    for (Depth depth : kDepths) {
        UseClip(depth);
        const Controls busy = Busy();
        Apply(busy);
        for (const Row& row : rows) {
            SCOPED_TRACE(DepthName(depth) + " " + row.callback + " " + std::to_string(row.k));
            auto out = Output(depth, kWidth, kHeight, kPadding);
            Controls expected_controls = busy;
            if (!row.with_shift) expected_controls.rgb_shift = 0;
            if (!row.with_jitter) expected_controls.vertical_jitter = 0;
            auto expected = Clone(*out);
            // Time 300 at FPS 12: the current frame is 400, the delayed 200.
            ReferencePasses(depth, Frame(4), Frame(2), expected.get(), expected_controls,
                            Seed(300));

            host.instrumentation().ClearCalls();
            host.instrumentation().FailCall(row.callback, row.k);
            EXPECT_EQ(host.RenderClassic(300, out.get()), row.result);
            host.instrumentation().ClearFailures();
            EXPECT_TRUE(SameBytes(*out, *expected));
            EXPECT_EQ(host.instrumentation().CountOf("checkin_param"), 2);
            ExpectBalanced();
        }
    }
}

// A failed checkout skips everything that needs it; both records still go
// back (a failed or skipped one zeroed), and the output stays as given.
TEST_F(RenderDriver, FailedCheckoutsStillCheckBothRecordsIn)
{
    struct Row {
        double frame_delay;
        int failing_checkout;
        std::vector<std::string> calls;
        size_t zeroed_checkins;
    };
    const Row rows[] = {
        {2, 1, {"checkout_param", "checkin_param", "checkin_param"}, 2},
        {2, 2, {"checkout_param", "checkout_param", "checkin_param", "checkin_param"}, 1},
        {0, 1, {"checkout_param", "checkin_param"}, 1},
    };
    UseClip(Depth::k8);
    for (const Row& row : rows) {
        SCOPED_TRACE("frame delay " + std::to_string(row.frame_delay) + " checkout " +
                     std::to_string(row.failing_checkout));
        Controls c = Busy();
        c.frame_delay = row.frame_delay;
        Apply(c);
        auto out = Output(Depth::k8, kWidth, kHeight, kPadding);
        auto untouched = Clone(*out);
        const size_t zeroed_before = host.ZeroedCheckins();
        host.instrumentation().ClearCalls();
        host.instrumentation().FailCall("checkout_param", row.failing_checkout, 1234);
        EXPECT_EQ(host.RenderClassic(300, out.get()), 1234);
        host.instrumentation().ClearFailures();

        EXPECT_EQ(host.instrumentation().CallNames(), row.calls);
        EXPECT_TRUE(SameBytes(*out, *untouched));
        EXPECT_EQ(host.ZeroedCheckins() - zeroed_before, row.zeroed_checkins);
        // The current record (the first checkout's) goes back last.
        const auto calls = host.instrumentation().Calls();
        EXPECT_EQ(calls.back().args[1], RecordOf(calls.front()));
        ExpectBalanced();
    }
}

// The depth comes from the output alone: 16-bit when the host gives a 16-bit
// pixel pointer, whatever the rowbytes; else float when rowbytes / width is
// 16 in integer division; else 8-bit. Each case renders a clip of the
// output's own geometry and is compared with the three sequences run on the
// same bytes.
TEST_F(RenderDriver, DepthComesFromTheOutput)
{
    struct Row {
        Depth world;
        A_long width, padding;
        Depth processed;
    };
    const Row rows[] = {
        {Depth::k16, 13, 0, Depth::k16},
        {Depth::k16, 100, 800, Depth::k16},
        {Depth::k16, 2, 16, Depth::k16},
        {Depth::k8, 100, 1200, Depth::kFloat},
        {Depth::k8, 100, 1215, Depth::kFloat},
        {Depth::k8, 100, 1300, Depth::k8},
        {Depth::k8, 1, 12, Depth::kFloat},
        {Depth::k8, 13, 0, Depth::k8},
        {Depth::kFloat, 13, 12, Depth::kFloat},
        // A float world padded by a byte per column or more no longer
        // divides to 16: the rule, not the world, decides.
        {Depth::kFloat, 13, 13, Depth::k8},
    };
    constexpr A_long kRows = 5;
    for (const Row& row : rows) {
        SCOPED_TRACE(DepthName(row.world) + " width " + std::to_string(row.width) + " padding " +
                     std::to_string(row.padding));
        // Bytes that read as finite numbers at every depth.
        auto clip = std::make_shared<ohost::FrameList>();
        for (int i = 0; i < 3; ++i) {
            auto frame = std::make_shared<World>(row.world, row.width, kRows, row.padding);
            for (A_long y = 0; y < kRows; ++y) {
                for (A_long b = 0; b < frame->rowbytes(); ++b) {
                    frame->row(y)[b] = uint8_t((b * 31 + y * 17 + i * 5) % 120);
                }
            }
            clip->Add(frame);
        }
        host.SetInput(clip);
        Controls c = Busy();
        c.frame_delay = 1;
        c.fps_override = 24;
        Apply(c);

        auto out = Output(row.world, row.width, kRows, row.padding);
        std::unique_ptr<World> expected[3];
        for (int d = 0; d < 3; ++d) {
            expected[d] = Clone(*out);
            ReferencePasses(kDepths[d], *clip->Frame(1), *clip->Frame(0), expected[d].get(), c,
                            Seed(100));
        }
        ASSERT_EQ(host.RenderClassic(100, out.get()), PF_Err_NONE);
        for (int d = 0; d < 3; ++d) {
            EXPECT_EQ(bool(SameBytes(*out, *expected[d])), kDepths[d] == row.processed)
                << "as " << DepthName(kDepths[d]);
        }
        ExpectBalanced();
    }
}

// The host's answer to get_pixel_data16 counts, not its error code.
TEST_F(RenderDriver, AnErrorFromGetPixelData16IsIgnored)
{
    for (Depth depth : kDepths) {
        SCOPED_TRACE(DepthName(depth));
        UseClip(depth);
        Apply(Busy());
        auto normal = Output(depth, kWidth, kHeight, kPadding);
        ASSERT_EQ(host.RenderClassic(300, normal.get()), PF_Err_NONE);
        auto out = Output(depth, kWidth, kHeight, kPadding);
        host.instrumentation().FailCall("get_pixel_data16", 0);
        EXPECT_EQ(host.RenderClassic(300, out.get()), PF_Err_NONE);
        host.instrumentation().ClearFailures();
        EXPECT_TRUE(SameBytes(*out, *normal));
        ExpectBalanced();
    }
}

// The jitter starts from the unsnapped time and the instance: the same frame
// twice is the same, another instance or a neighbouring timeline frame that
// shows the same source frames tears differently.
TEST_F(RenderDriver, JitterFollowsTimeAndInstance)
{
    constexpr A_long kTall = 24;
    for (Depth depth : kDepths) {
        SCOPED_TRACE(DepthName(depth));
        UseClip(depth, kWidth, kTall, kPadding);
        Controls c = Busy();
        c.frame_delay = 1;  // FPS 12: times 300 and 400 both show frames 4 and 4
        c.vertical_jitter = 6;
        auto render = [&](A_long time, uint64_t ref, const Controls& controls) {
            host.SetEffectRef(ref);
            Apply(controls);
            auto out = Output(depth, kWidth, kTall, kPadding);
            EXPECT_EQ(host.RenderClassic(time, out.get()), PF_Err_NONE);
            return out;
        };
        auto first = render(300, kEffectRef, c);
        auto again = render(300, kEffectRef, c);
        EXPECT_TRUE(SameBytes(*again, *first));
        auto other_instance = render(300, kEffectRef + 1, c);
        EXPECT_FALSE(SameBytes(*other_instance, *first));
        // Only the low 32 bits of effect_ref count.
        auto high_bits = render(300, kEffectRef + (uint64_t{1} << 32), c);
        EXPECT_TRUE(SameBytes(*high_bits, *first));

        host.instrumentation().ClearCalls();
        auto next_frame = render(400, kEffectRef, c);
        EXPECT_EQ(LayerCheckoutTimes(), (std::vector<int64_t>{400, 400}));
        EXPECT_FALSE(SameBytes(*next_frame, *first));
        Controls still = c;
        still.vertical_jitter = 0;
        EXPECT_TRUE(SameBytes(*render(400, kEffectRef, still), *render(300, kEffectRef, still)));
        host.SetEffectRef(kEffectRef);
        ExpectBalanced();
    }
}

}  // namespace
