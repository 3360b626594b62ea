// The SmartFX pair through the module's entry point: the frames announced in
// the pre-render are the frames the render checks out, the rectangles, the
// clamps, the parameter checkouts and the error paths.
#include "render/smart_render.h"

#include <limits>

#include "tests/render/render_support.h"

namespace {

using namespace render_support;

constexpr A_long kWidth = 13, kHeight = 11, kPadding = 12;
constexpr int kFrames = 24;

class SmartRender : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        host.SetInput(Clip(Depth::k8, kWidth, kHeight, kPadding, kFrames));
    }

    // (checkout ID, time) of every checkout_layer call.
    std::vector<std::pair<int64_t, int64_t>> Announced()
    {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (auto& call : CallsNamed("checkout_layer"))
            out.emplace_back(call.args[2], call.args[7]);
        return out;
    }
};

using Announcement = std::vector<std::pair<int64_t, int64_t>>;

// Clamped as the render clamps them: FPS below 1 is 1, above 60 is 60;
// Frame Delay below 0 is 0, above 15 is 15.
TEST_F(SmartRender, AnnouncesExactlyTheFramesTheRenderChecksOut)
{
    struct Row {
        double frame_delay, fps;
        A_long time;
        Announcement announced;
    };
    const Row rows[] = {
        {3, 12, 300, {{CURRENT_CHECKOUT_ID, 400}, {DELAYED_CHECKOUT_ID, 200}}},
        {0, 12, 300, {{CURRENT_CHECKOUT_ID, 400}}},
        {-3, 12, 300, {{CURRENT_CHECKOUT_ID, 400}}},
        {20, 24, 2000, {{CURRENT_CHECKOUT_ID, 2000}, {DELAYED_CHECKOUT_ID, 500}}},
        {15, 24, 2000, {{CURRENT_CHECKOUT_ID, 2000}, {DELAYED_CHECKOUT_ID, 500}}},
        // FPS 0.25 counts as 1: a grid step of a whole second (2400).
        {3, 0.25, 1300, {{CURRENT_CHECKOUT_ID, 2400}, {DELAYED_CHECKOUT_ID, 2400}}},
        {3, 1, 1300, {{CURRENT_CHECKOUT_ID, 2400}, {DELAYED_CHECKOUT_ID, 2400}}},
        // FPS 75 counts as 60 (step 40, not 32).
        {1, 75, 130, {{CURRENT_CHECKOUT_ID, 120}, {DELAYED_CHECKOUT_ID, 40}}},
        {1, 60, 130, {{CURRENT_CHECKOUT_ID, 120}, {DELAYED_CHECKOUT_ID, 40}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("delay " + std::to_string(row.frame_delay) + " fps " +
                     std::to_string(row.fps) + " time " + std::to_string(row.time));
        Controls c;
        c.frame_delay = row.frame_delay;
        c.fps_override = row.fps;
        Apply(c);
        host.instrumentation().ClearCalls();
        auto out = Output(Depth::k8, kWidth, kHeight, kPadding);
        ASSERT_EQ(host.RenderSmart(row.time, out.get()), PF_Err_NONE);
        EXPECT_EQ(Announced(), row.announced);
        std::vector<int64_t> announced_times;
        for (auto& a : row.announced) announced_times.push_back(a.second);
        EXPECT_EQ(LayerCheckoutTimes(), announced_times);

        // The classic command checks out the same frames.
        host.instrumentation().ClearCalls();
        ASSERT_EQ(host.RenderClassic(row.time, out.get()), PF_Err_NONE);
        EXPECT_EQ(LayerCheckoutTimes(), announced_times);
        ExpectBalanced();
    }
}

TEST_F(SmartRender, CallsInOrderWithTheirArguments)
{
    Controls c;
    c.frame_delay = 3;
    c.fps_override = 12;
    Apply(c);
    auto out = Output(Depth::k8, kWidth, kHeight, kPadding);
    ASSERT_EQ(host.RenderSmart(300, out.get()), PF_Err_NONE);
    const auto calls = host.instrumentation().Calls();
    const int64_t ref = Addr(host.in_data().effect_ref);
    std::vector<std::string> names;
    for (auto& call : calls) names.push_back(call.name);
    const std::vector<std::string> expected_names = {
        // pre-render
        "checkout_param", "checkin_param", "checkout_layer", "checkout_param", "checkout_param",
        "checkin_param", "checkout_layer", "checkin_param",
        // render
        "checkout_layer_pixels", "checkout_output", "checkout_param", "checkout_param",
        "checkout_param", "checkout_param", "checkout_param", "checkout_param", "checkout_param",
        "checkout_param", "checkout_param", "get_pixel_data16", "checkin_param", "checkin_param",
        "checkin_param", "checkin_param", "checkin_param", "checkin_param", "checkin_param",
        "checkin_param", "checkin_param"};
    ASSERT_EQ(names, expected_names);
    using Args = std::vector<int64_t>;
    auto record = [&](size_t i) { return calls[i].args.back(); };

    // Pre-render: parameters at the unsnapped time, layers at the source
    // times, every call with the host's step and scale, the request as asked.
    EXPECT_EQ(calls[0].args, (Args{ref, PARAM_FPS_OVERRIDE, 300, 100, 2400, record(0)}));
    EXPECT_EQ(calls[1].args, (Args{ref, record(0)}));
    EXPECT_EQ(calls[2].args, (Args{ref, PARAM_INPUT, CURRENT_CHECKOUT_ID, 0, 0, kWidth, kHeight,
                                   400, 100, 2400, record(2)}));
    EXPECT_EQ(calls[3].args, (Args{ref, PARAM_FRAME_DELAY, 300, 100, 2400, record(3)}));
    EXPECT_EQ(calls[4].args, (Args{ref, PARAM_FPS_OVERRIDE, 300, 100, 2400, record(4)}));
    EXPECT_EQ(calls[5].args, (Args{ref, record(4)}));
    EXPECT_EQ(calls[6].args, (Args{ref, PARAM_INPUT, DELAYED_CHECKOUT_ID, 0, 0, kWidth, kHeight,
                                   200, 100, 2400, record(6)}));
    EXPECT_EQ(calls[7].args, (Args{ref, record(3)}));

    // Render: the announced current frame, the output, parameters 1 to 7 at
    // the unsnapped time, then RenderFrame's two layer checkouts.
    EXPECT_EQ(calls[8].args[0], ref);
    EXPECT_EQ(calls[8].args[1], CURRENT_CHECKOUT_ID);
    EXPECT_EQ(calls[9].args[0], ref);
    for (int i = 1; i <= 7; ++i) {
        const auto& call = calls[size_t(9 + i)];
        EXPECT_EQ(call.args, (Args{ref, i, 300, 100, 2400, record(size_t(9 + i))}));
    }
    EXPECT_EQ(calls[17].args[1], PARAM_INPUT);
    EXPECT_EQ(calls[17].args[2], 400);
    EXPECT_EQ(calls[18].args[1], PARAM_INPUT);
    EXPECT_EQ(calls[18].args[2], 200);
    EXPECT_EQ(calls[19].args[0], Addr(out->get()));  // the checked-out output
    EXPECT_EQ(calls[20].args, (Args{ref, record(18)}));
    EXPECT_EQ(calls[21].args, (Args{ref, record(17)}));
    // Parameters back from 7 down to 1.
    for (int i = 7; i >= 1; --i) {
        EXPECT_EQ(calls[size_t(22 + 7 - i)].args, (Args{ref, record(size_t(9 + i))}));
    }
    ExpectBalanced();
}

// The reported rectangles are the current frame's, whatever the delayed
// frame's are; sources of other sizes than the output render all the same.
TEST_F(SmartRender, RectanglesComeFromTheCurrentFrameOnly)
{
    auto clip = std::make_shared<ohost::FrameList>();
    for (int i = 0; i < 6; ++i) {
        // Frame 4 is larger than the output, frame 2 smaller.
        const A_long w = i == 4 ? 16 : i == 2 ? 9 : kWidth;
        const A_long h = i == 4 ? 12 : i == 2 ? 7 : kHeight;
        auto frame = std::make_shared<World>(Depth::k8, w, h, 4);
        FillPicture(*frame, i);
        clip->Add(frame);
    }
    host.SetInput(clip);
    Controls c;
    c.frame_delay = 3;
    c.fps_override = 12;
    Apply(c);
    auto out = Output(Depth::k8, kWidth, kHeight, kPadding);
    PF_PreRenderOutput pre{};
    ASSERT_EQ(host.RenderSmart(300, out.get(), &pre), PF_Err_NONE);
    ASSERT_EQ(Announced(), (Announcement{{CURRENT_CHECKOUT_ID, 400}, {DELAYED_CHECKOUT_ID, 200}}));
    EXPECT_EQ(pre.result_rect.left, 0);
    EXPECT_EQ(pre.result_rect.top, 0);
    EXPECT_EQ(pre.result_rect.right, kWidth);
    EXPECT_EQ(pre.result_rect.bottom, kHeight);
    EXPECT_EQ(pre.max_result_rect.left, 0);
    EXPECT_EQ(pre.max_result_rect.top, 0);
    EXPECT_EQ(pre.max_result_rect.right, 16);
    EXPECT_EQ(pre.max_result_rect.bottom, 12);
    // The rest of the pre-render output is left as the host set it.
    EXPECT_EQ(pre.flags, 0);
    EXPECT_EQ(pre.pre_render_data, nullptr);
    ExpectBalanced();
}

// A failing parameter checkout stops the others and RenderFrame; all seven
// records still go back, from 7 down to 1, and the error is the result.
TEST_F(SmartRender, AllSevenParametersGoBackAfterAFailedCheckout)
{
    for (int failing = 1; failing <= 7; ++failing) {
        SCOPED_TRACE("parameter " + std::to_string(failing));
        Apply(Controls{});
        host.instrumentation().ClearCalls();
        // The pre-render makes three checkout_param calls with Frame Delay 3.
        host.instrumentation().FailCall("checkout_param", 3 + failing, 4321);
        const size_t zeroed_before = host.ZeroedCheckins();
        auto out = Output(Depth::k8, kWidth, kHeight, kPadding);
        auto untouched = Clone(*out);
        EXPECT_EQ(host.RenderSmart(300, out.get()), 4321);
        host.instrumentation().ClearFailures();

        const auto checkouts = CallsNamed("checkout_param");
        ASSERT_EQ(checkouts.size(), size_t(3 + failing));
        std::vector<int64_t> records(8, 0);
        for (int i = 1; i <= failing; ++i) {
            EXPECT_EQ(checkouts[size_t(2 + i)].args[1], i);
            records[size_t(i)] = checkouts[size_t(2 + i)].args[5];
        }
        const auto checkins = CallsNamed("checkin_param");
        ASSERT_EQ(checkins.size(), 3u + 7u);
        for (int i = 7; i >= 1; --i) {
            const int64_t record = checkins[size_t(3 + 7 - i)].args[1];
            if (i <= failing) {
                EXPECT_EQ(record, records[size_t(i)]) << "parameter " << i;
            }
        }
        // The ones never checked out (the failed one included) go back zeroed.
        EXPECT_EQ(host.ZeroedCheckins() - zeroed_before, size_t(8 - failing));
        EXPECT_TRUE(SameBytes(*out, *untouched));
        ExpectBalanced();
    }
}

// A failure after the Frame Delay checkout ends the pre-render with that
// error; the Frame Delay record still goes back, so nothing stays checked
// out, and the smart render is not sent.
TEST_F(SmartRender, FailureAfterTheFrameDelayCheckoutChecksItIn)
{
    struct Row {
        const char* callback;
        int k;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"checkout_param",
         3,
         {"checkout_param", "checkin_param", "checkout_layer", "checkout_param", "checkout_param",
          "checkin_param"}},
        {"checkin_param",
         2,
         {"checkout_param", "checkin_param", "checkout_layer", "checkout_param", "checkout_param",
          "checkin_param", "checkin_param"}},
        {"checkout_layer",
         2,
         {"checkout_param", "checkin_param", "checkout_layer", "checkout_param", "checkout_param",
          "checkin_param", "checkout_layer", "checkin_param"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.callback) + " " + std::to_string(row.k));
        Apply(Controls{});
        host.instrumentation().ClearCalls();
        host.instrumentation().FailCall(row.callback, row.k, 999);
        auto out = Output(Depth::k8, kWidth, kHeight, kPadding);
        PF_PreRenderOutput pre{};
        EXPECT_EQ(host.RenderSmart(300, out.get(), &pre), 999);
        host.instrumentation().ClearFailures();
        EXPECT_EQ(host.instrumentation().CallNames(), row.calls);
        const auto calls = host.instrumentation().Calls();
        EXPECT_EQ(calls.back().args[1], calls[3].args[5])
            << "the Frame Delay record goes back last";
        EXPECT_EQ(pre.result_rect.right, 0) << "no rectangle is reported";
        ExpectBalanced();
    }
}

// The first failure of the pre-render ends it before any further checkout.
TEST_F(SmartRender, AFailedFpsCheckoutPreventsTheLayerCheckout)
{
    Apply(Controls{});
    host.instrumentation().FailCall("checkout_param", 1, 77);
    auto out = Output(Depth::k8, kWidth, kHeight, kPadding);
    EXPECT_EQ(host.RenderSmart(300, out.get()), 77);
    EXPECT_EQ(host.instrumentation().CallNames(), std::vector<std::string>{"checkout_param"});
    ExpectBalanced();
}

}  // namespace
