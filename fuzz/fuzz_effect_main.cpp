// Fuzzes EffectMain as a host would drive it, within the API's contract:
// random selectors, control values, source and output images and callback
// failures. The effect may only answer PF_Err_NONE, 4, 515 or a code a
// callback gave it; every handle it allocates during a command is gone by the
// command's end (the per-instance record aside, which the host owns), and
// every checkout is checked in.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "offline/host.h"

extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                             PF_ParamDef* params[], PF_LayerDef* output, void* extra);

namespace {

using ohost::Depth;
using ohost::World;

// A short in-memory clip whose frames each draw their own size, so source frames may differ from
// one another and from the output, or be empty.
class RandomClip : public ohost::FrameSource {
public:
    RandomClip(FuzzedDataProvider& fdp, Depth depth)
    {
        const int count = fdp.ConsumeIntegralInRange<int>(1, 4);
        for (int i = 0; i < count; ++i) {
            auto w = std::make_shared<World>(depth, fdp.ConsumeIntegralInRange<A_long>(0, 24),
                                             fdp.ConsumeIntegralInRange<A_long>(0, 24),
                                             fdp.ConsumeIntegralInRange<A_long>(0, 32));
            // Writes only the bytes of the pixels themselves, through row(y), so no assumption is
            // made about how rows are spaced.
            for (A_long y = 0; y < w->height(); ++y) {
                uint8_t* row = w->row(y);
                for (A_long x = 0; x < w->width() * ohost::PixelBytes(depth); ++x) {
                    // A fixed pattern leaves the fuzz input for decisions rather than pixels.
                    // Adding i makes the frames differ, and the cast wraps: x = 30, y = 5, i = 2
                    // gives 277, stored as 21.
                    row[x] = uint8_t(x * 7 + y * 13 + i);
                }
            }
            frames_.push_back(std::move(w));
        }
    }
    A_long FrameCount() const override { return A_long(frames_.size()); }
    std::shared_ptr<const World> Frame(A_long index) override { return frames_[size_t(index)]; }

private:
    std::vector<std::shared_ptr<const World>> frames_;
};

// Half the draws come from the list, which is the only source of infinities and NaN, since
// ConsumeFloatingPoint yields finite values.
double HostileDouble(FuzzedDataProvider& fdp)
{
    static const double kValues[] = {0.0, 0.3, 0.5, 1.0, 1.5, 2.5, 3.0, 4.0, 12.0, 24.0, 25.0,
                                     28.0, 60.0, 100.0, -1.0, -1e9, 1e300,
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()};
    if (fdp.ConsumeBool()) return fdp.PickValueInArray(kValues);
    return fdp.ConsumeFloatingPoint<double>();
}

// Callbacks that can be told to fail, by the names the host's instrumentation is given.
const char* const kCallbacks[] = {
    "add_param",          "checkout_param",        "checkin_param",   "copy",
    "get_pixel_data16",   "host_new_handle",       "host_lock_handle", "sprintf",
    "checkout_layer",     "checkout_layer_pixels", "checkout_output"};

// Aborting is what makes libFuzzer record the input as a crash.
void Fail(const std::string& what)
{
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    // A new host for each input keeps a finding reproducible from its bytes alone.
    ohost::Host host(&EffectMain);
    host.instrumentation().SetRecording(false);
    // No failure has been armed yet, so an error here cannot come from an injected code.
    if (host.Start() != PF_Err_NONE) Fail("the instance did not start");

    // The clip and every output below share this depth.
    const Depth depth = fdp.PickValueInArray({Depth::k8, Depth::k16, Depth::kFloat});
    host.SetInput(std::make_shared<RandomClip>(fdp, depth));
    host.SetEffectRef(fdp.ConsumeIntegral<uint32_t>());
    // Half the inputs keep the ordinary step and half the ordinary scale, drawn separately; the
    // rest take any value, including 0 and negative steps.
    host.in_data().time_step = fdp.ConsumeBool() ? 100 : fdp.ConsumeIntegral<A_long>();
    host.in_data().time_scale = fdp.ConsumeBool() ? 2400u : fdp.ConsumeIntegral<A_u_long>();
    for (PF_ParamIndex i = 1; i <= 7; ++i) {
        if (fdp.ConsumeBool()) host.SetParamValue(i, HostileDouble(fdp));
    }

    const int commands = fdp.ConsumeIntegralInRange<int>(1, 4);
    // The instance lives on across the commands, so a later one runs on whatever state an earlier
    // one left. The loop also ends once the input is used up.
    for (int c = 0; c < commands && fdp.remaining_bytes() > 0; ++c) {
        // The host refuses requests it cannot serve (a clip of another size
        // than the output at Frame Delay 0, a time step of 0) with 516.
        std::set<PF_Err> allowed = {PF_Err_NONE, PF_Err_OUT_OF_MEMORY, PF_Err_INVALID_CALLBACK,
                                    PF_Err_BAD_CALLBACK_PARAM};
        // The allowed set is rebuilt each round, so a failure still armed from the last command
        // would bring back a code that is no longer in it.
        host.instrumentation().ClearFailures();
        const int failures = fdp.ConsumeIntegralInRange<int>(0, 2);
        for (int f = 0; f < failures; ++f) {
            const PF_Err err = fdp.ConsumeIntegralInRange<PF_Err>(1, 600);
            host.instrumentation().FailCall(fdp.PickValueInArray(kCallbacks),
                                            fdp.ConsumeIntegralInRange<int>(0, 6), err);
            // The code is allowed whether or not the chosen call is reached.
            allowed.insert(err);
        }
        World output(depth, fdp.ConsumeIntegralInRange<A_long>(0, 24),
                     fdp.ConsumeIntegralInRange<A_long>(0, 24),
                     fdp.ConsumeIntegralInRange<A_long>(0, 32));
        const A_long time = fdp.ConsumeIntegral<A_long>();
        // Counted before the command, so handles already held, such as an existing instance
        // record, cancel out of the comparison at the end.
        const size_t handles_before = host.handles().LiveHandles();

        PF_Err err = PF_Err_NONE;
        bool makes_record = false;
        // 0, 3 and 4 all give a smart render, so it gets three of the five values.
        switch (fdp.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: err = host.RenderSmart(time, &output); break;
            case 1: err = host.RenderClassic(time, &output); break;
            case 2: {
                const PF_Cmd cmd = fdp.ConsumeIntegralInRange<PF_Cmd>(-2, 30);
                if (cmd == PF_Cmd_RENDER || cmd == PF_Cmd_SMART_PRE_RENDER ||
                    cmd == PF_Cmd_SMART_RENDER || cmd == PF_Cmd_SEQUENCE_SETDOWN) {
                    // Goes on to the next round without the checks below, as nothing was sent.
                    continue;  // these need the records a host sends with them
                }
                makes_record = cmd == PF_Cmd_SEQUENCE_SETUP || cmd == PF_Cmd_SEQUENCE_RESETUP;
                // Cleared first, so a non-null value afterwards is a record made by this command.
                host.out_data().sequence_data = nullptr;
                // The host's record is set aside because a resetup may be sent without one. It is
                // put back after the command, so later commands and Finish still find it.
                PF_Handle kept = host.in_data().sequence_data;
                if (cmd == PF_Cmd_SEQUENCE_RESETUP && fdp.ConsumeBool()) {
                    host.in_data().sequence_data = nullptr;
                }
                err = host.Send(cmd);
                host.in_data().sequence_data = kept;
                break;
            }
            default: err = host.RenderSmart(time, &output); break;
        }
        if (!allowed.count(err)) Fail("unexpected result " + std::to_string(err));
        if (host.OpenCheckouts() != 0) Fail("a checkout was left open");
        if (host.handles().LockedHandles() != 0) Fail("a handle was left locked");
        size_t live = host.handles().LiveHandles();
        // A new record belongs to the host, so it is disposed of here and the handles are counted
        // again. With 1 handle before and 2 after a set-up, disposing brings the count back to 1;
        // without this, every successful set-up would look like a leak.
        if (makes_record && host.out_data().sequence_data) {
            host.handles().Dispose(host.out_data().sequence_data);
            host.out_data().sequence_data = nullptr;
            live = host.handles().LiveHandles();
        }
        if (live != handles_before) Fail("a handle was left allocated");
    }
    // Finish must run without failures left over from the last command.
    host.instrumentation().ClearFailures();
    host.Finish();
    return 0;
}
