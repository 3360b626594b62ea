// Fuzzes the composite and the three in-place passes on random images of
// every depth with hostile control values. Any byte written outside the
// output's rows and first `width` pixels of each row, any change to a source,
// a handle left open or a sanitizer report is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "offline/host.h"
#include "pixel/pixel.h"

namespace {

constexpr uint8_t kGuard = 0xCD;
constexpr size_t kGuardBytes = 64;

// An image inside a buffer with guard bytes before and after it; the row
// padding is filled with the guard pattern too.
struct GuardedImage {
    // world.data points into this vector, so the buffer must not be resized after construction,
    // and a copied GuardedImage would still point at the pixels of the one it was copied from.
    std::vector<uint8_t> buffer;
    PF_EffectWorld world{};
    size_t pixel_bytes = 0;

    GuardedImage(FuzzedDataProvider& fdp, size_t pixel, bool allow_narrow_rows)
        : pixel_bytes(pixel)
    {
        const A_long width = fdp.ConsumeIntegralInRange<A_long>(0, 64);
        const A_long height = fdp.ConsumeIntegralInRange<A_long>(0, 64);
        // The stride need not be a multiple of the pixel size: 10 pixels of 8 bytes with 7 bytes
        // of padding give rows of 87 bytes, so the passes must step between rows in bytes.
        A_long rowbytes = width * A_long(pixel) + fdp.ConsumeIntegralInRange<A_long>(0, 40);
        if (allow_narrow_rows && fdp.ConsumeBool()) {
            // A narrow stride can be shorter than the width claims, which only the composite's
            // sources are allowed. The upper bound of rowbytes + 1 keeps the range valid when
            // rowbytes is 0.
            rowbytes = fdp.ConsumeIntegralInRange<A_long>(1, rowbytes + 1);
        }
        // Zero width without padding would give a zero stride; with 1, each row is a single
        // padding byte that GuardsIntact checks.
        if (rowbytes <= 0) rowbytes = 1;
        world.width = width;
        world.height = height;
        world.rowbytes = rowbytes;
        const size_t body = size_t(rowbytes) * size_t(height);
        buffer.assign(body + 2 * kGuardBytes, kGuard);
        // With height 0 the body is empty and data points straight at the trailing guard, so a
        // write to an empty image is still noticed.
        world.data = buffer.data() + kGuardBytes;
        auto* bytes = static_cast<uint8_t*>(world.data);
        // Capped at the stride so that filling the last narrow row cannot spill into the trailing
        // guard: 40 bytes of pixels in a 12-byte row fill just 12.
        const size_t used = std::min(size_t(width) * pixel, size_t(rowbytes));
        for (A_long y = 0; y < height; ++y) {
            uint8_t* row = bytes + size_t(y) * size_t(rowbytes);
            for (size_t i = 0; i < used; ++i) {
                // When the input runs out, a fixed pattern keeps the image from going flat, and
                // the same input still replays identically. Byte 2 of row 1 becomes 2 * 37 + 11 =
                // 85.
                row[i] = fdp.remaining_bytes() ? fdp.ConsumeIntegral<uint8_t>()
                                               : uint8_t(i * 37 + size_t(y) * 11);
            }
        }
    }

    // True when nothing outside the pixels of each row was written.
    bool GuardsIntact() const
    {
        for (size_t i = 0; i < kGuardBytes; ++i) {
            if (buffer[i] != kGuard || buffer[buffer.size() - 1 - i] != kGuard) return false;
        }
        const auto* bytes = static_cast<const uint8_t*>(world.data);
        // Padding starts after the full pixel width: 10 pixels of 8 bytes in an 87-byte row leave
        // bytes 80 to 86 to check. For narrow rows the inner loop would be empty and the outer
        // guards alone would count.
        const size_t used = size_t(world.width) * pixel_bytes;
        for (A_long y = 0; y < world.height; ++y) {
            const uint8_t* row = bytes + size_t(y) * size_t(world.rowbytes);
            for (size_t i = used; i < size_t(world.rowbytes); ++i) {
                if (row[i] != kGuard) return false;
            }
        }
        return true;
    }
};

double HostileDouble(FuzzedDataProvider& fdp)
{
    static const double kValues[] = {
        0.0, -0.0, 0.005, 0.01, 0.3, 0.49, 0.5, 1.0, 1.01, 1.2, 1.5, 2.5, 5.0, 10.0, 28.0, 50.0,
        100.0, 150.0, -1.0, -1e9, 1e9, 2147483647.0, 2147483648.0, 4294967296.0, 1e300, -1e300,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()};
    // The table is the only source of infinities and NaN, since ConsumeFloatingPoint draws from
    // the finite range.
    if (fdp.ConsumeBool()) return fdp.PickValueInArray(kValues);
    return fdp.ConsumeFloatingPoint<double>();
}

void Fail(const char* what)
{
    std::fprintf(stderr, "finding: %s\n", what);
    // Aborting makes the fuzzer treat the run as a crash and keep the input that caused it.
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    // The order of the Consume calls defines how an input is decoded; reordering them changes what
    // saved inputs exercise.
    const int depth = fdp.ConsumeIntegralInRange<int>(0, 2);
    const int pass = fdp.ConsumeIntegralInRange<int>(0, 3);
    const size_t pixel = depth == 0 ? 4 : depth == 1 ? 8 : 16;

    ohost::Host host(nullptr);
    ohost::Bind bind(host);
    host.instrumentation().SetRecording(false);
    // Two separate draws, so a run can ask for either failure, both or neither, before a pass has
    // started.
    if (fdp.ConsumeBool()) host.instrumentation().FailCall("host_new_handle", 1, 1);
    if (fdp.ConsumeBool()) host.instrumentation().FailCall("host_lock_handle", 1, 1);

    const double value = HostileDouble(fdp);
    if (pass == 0) {
        // Drawn from the whole integer range, so the composite also meets modes outside the three
        // popup choices.
        const A_long mode = fdp.ConsumeIntegral<A_long>();
        // Each image draws its own width, height and stride, so a source can be smaller or larger
        // than the output.
        GuardedImage current(fdp, pixel, true);
        GuardedImage delayed(fdp, pixel, true);
        GuardedImage output(fdp, pixel, false);
        // The whole buffer is saved, guards and padding included, so one comparison finds a change
        // anywhere in a source.
        const std::vector<uint8_t> before_current = current.buffer;
        const std::vector<uint8_t> before_delayed = delayed.buffer;
        if (depth == 0) ComposeInterlaced(&current.world, &delayed.world, &output.world, mode, value);
        if (depth == 1) ComposeInterlaced16(&current.world, &delayed.world, &output.world, mode, value);
        if (depth == 2) ComposeInterlacedFloat(&current.world, &delayed.world, &output.world, mode, value);
        if (current.buffer != before_current || delayed.buffer != before_delayed) {
            Fail("the composite wrote into a source");
        }
        if (!output.GuardsIntact()) Fail("the composite wrote outside the output's pixels");
    } else {
        GuardedImage output(fdp, pixel, false);
        A_u_long state = fdp.ConsumeIntegral<A_u_long>();
        PF_EffectWorld* w = &output.world;
        PF_Err err = PF_Err_NONE;
        // pass is 1 to 3 here and depth 0 to 2, so the sums 3 to 11 are distinct: pass 2 at depth
        // 1 gives 7, the 16-bit pixelate.
        switch (pass * 3 + depth) {
            case 3: ApplyRGBShift(&host.in_data(), w, value); break;
            case 4: ApplyRGBShift16(&host.in_data(), w, value); break;
            case 5: ApplyRGBShiftFloat(&host.in_data(), w, value); break;
            case 6: err = ApplyPixelate(w, value); break;
            case 7: err = ApplyPixelate16(w, value); break;
            case 8: err = ApplyPixelateFloat(w, value); break;
            case 9: err = ApplyVerticalJitter(&host.in_data(), w, &state, value); break;
            case 10: err = ApplyVerticalJitter16(&host.in_data(), w, &state, value); break;
            case 11: err = ApplyVerticalJitterFloat(&host.in_data(), w, &state, value); break;
        }
        // Out of memory is a legitimate answer because handle failures may have been requested
        // above; the guards are checked even then.
        if (err != PF_Err_NONE && err != PF_Err_OUT_OF_MEMORY) Fail("unexpected error code");
        if (!output.GuardsIntact()) Fail("a pass wrote outside the output's pixels");
    }
    // Checked after failed passes too, so an early return must also release what it took.
    if (host.handles().LiveHandles() != 0) Fail("a scratch handle was left allocated");
    if (host.handles().LockedHandles() != 0) Fail("a scratch handle was left locked");
    return 0;
}
