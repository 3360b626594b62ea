// Every host callback call of a full render, made to fail in turn, through
// both protocols: the result follows the error rules, and nothing the render
// borrowed (checkout, handle, lock) is left behind.
#include <map>
#include <utility>

#include "tests/render/render_support.h"

namespace {

using namespace render_support;

constexpr A_long kWidth = 9, kHeight = 7, kPadding = 8;
constexpr PF_Err kInjected = 0x5151;

struct Case {
    Depth depth;
    bool smart;
    int frame_delay;
};

// What the render returns when the k-th call of a callback fails (k counted
// from 1 over the whole render, both SmartFX commands together).
using Rules = std::map<std::pair<std::string, int>, PF_Err>;

Rules RulesFor(const Case& c)
{
    Rules r;
    const PF_Err oom = PF_Err_OUT_OF_MEMORY;
    auto each = [&](const std::string& name, int from, int to, PF_Err err) {
        for (int k = from; k <= to; ++k) r[{name, k}] = err;
    };
    // Scratch memory: the channel shift goes without it, the jitter fails.
    auto scratch = [&] {
        each("host_new_handle", 1, 1, PF_Err_NONE);
        each("host_lock_handle", 1, 1, PF_Err_NONE);
        each("host_new_handle", 2, 2, oom);
        each("host_lock_handle", 2, 2, oom);
        each("host_unlock_handle", 1, 2, PF_Err_NONE);
        each("host_dispose_handle", 1, 2, PF_Err_NONE);
    };
    if (!c.smart && c.frame_delay > 0) {
        each("checkout_param", 1, 2, kInjected);      // the two layer checkouts
        each("get_pixel_data16", 1, 1, PF_Err_NONE);  // the pointer decides
        scratch();
        each("checkin_param", 1, 2, kInjected);  // reported: nothing failed before
    } else if (!c.smart) {
        each("checkout_param", 1, 1, kInjected);
        each("copy", 1, 1, kInjected);
        each("checkin_param", 1, 1, PF_Err_NONE);  // not reported at Frame Delay 0
    } else if (c.frame_delay > 0) {
        // Pre-render: FPS, Frame Delay, FPS again; render: 7 controls, 2 layers.
        each("checkout_param", 1, 12, kInjected);
        each("checkout_layer", 1, 2, kInjected);
        each("checkout_layer_pixels", 1, 1, kInjected);
        each("checkout_output", 1, 1, kInjected);
        each("get_pixel_data16", 1, 1, PF_Err_NONE);
        scratch();
        each("checkin_param", 1, 3, kInjected);     // pre-render
        each("checkin_param", 4, 5, kInjected);     // RenderFrame's layers
        each("checkin_param", 6, 12, PF_Err_NONE);  // SmartRender's controls
    } else {
        // Pre-render: FPS, Frame Delay; render: 7 controls, 1 layer.
        each("checkout_param", 1, 10, kInjected);
        each("checkout_layer", 1, 1, kInjected);
        each("checkout_layer_pixels", 1, 1, kInjected);
        each("checkout_output", 1, 1, kInjected);
        each("copy", 1, 1, kInjected);
        each("checkin_param", 1, 2, kInjected);     // pre-render
        each("checkin_param", 3, 10, PF_Err_NONE);  // RenderFrame's at delay 0, controls
    }
    return r;
}

class FailureSweep : public RenderTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FailureSweep, EachCallFailsInTurn)
{
    const Case c = GetParam();
    host.SetInput(Clip(c.depth, kWidth, kHeight, kPadding, 8));
    Controls controls = Busy();
    controls.frame_delay = c.frame_delay;
    Apply(controls);

    auto clean = Output(c.depth, kWidth, kHeight, kPadding);
    ASSERT_EQ(Render(c.smart, 300, clean.get()), PF_Err_NONE);
    const std::vector<std::string> names = host.instrumentation().CallNames();
    ExpectBalanced("clean render");

    const Rules rules = RulesFor(c);
    std::map<std::string, int> seen;
    size_t covered = 0;
    for (const std::string& name : names) {
        const int k = ++seen[name];
        const std::string what = name + " call " + std::to_string(k);
        auto rule = rules.find({name, k});
        ASSERT_NE(rule, rules.end()) << "unexpected " << what;
        ++covered;

        host.instrumentation().ClearCalls();
        host.instrumentation().FailCall(name, k, kInjected);
        auto out = Output(c.depth, kWidth, kHeight, kPadding);
        EXPECT_EQ(Render(c.smart, 300, out.get()), rule->second) << what;
        host.instrumentation().ClearFailures();
        ExpectBalanced(what);
        if (rule->second == PF_Err_NONE && name != "host_new_handle" &&
            name != "host_lock_handle") {
            // A failure the render may ignore changes nothing.
            EXPECT_TRUE(SameBytes(*out, *clean)) << what;
        }
    }
    EXPECT_EQ(covered, rules.size()) << "calls of the rules the clean render did not make";
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, FailureSweep,
                         ::testing::Values(Case{Depth::k8, false, 3}, Case{Depth::k16, false, 3},
                                           Case{Depth::kFloat, false, 3}, Case{Depth::k8, false, 0},
                                           Case{Depth::k8, true, 3}, Case{Depth::k16, true, 3},
                                           Case{Depth::kFloat, true, 3}, Case{Depth::k16, true, 0}),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                             const Case& c = param_info.param;
                             return DepthName(c.depth) + (c.smart ? "Smart" : "Classic") + "Delay" +
                                    std::to_string(c.frame_delay);
                         });

}  // namespace
