// A multi-frame-rendering host runs render commands for many frames at once
// on one effect instance. Rendered so, every frame must come out exactly as
// when the frames are rendered one after another (and, under
// ThreadSanitizer, without a data race).
#include <atomic>
#include <thread>

#include "tests/common/module_fixture.h"

namespace {

using ohost::Depth;
using ohost::World;

// Renders one list of 64 jobs twice, with one thread and with eight, and compares the results
// pixel by pixel. Render() takes a fresh host through a whole run: start, input and controls,
// workers drawing jobs from an atomic counter, join, then the checks on failures, checkouts and
// handles. The workers share the host instance and its MovingClip, while each output world belongs
// to a single job.
constexpr A_long kWidth = 72, kHeight = 40, kPadding = 24;
constexpr int kFrames = 64, kThreads = 8;

// The constructor builds all the frames and nothing changes them later, so Frame() only reads,
// from whichever thread calls it.
class MovingClip : public ohost::FrameSource {
public:
    explicit MovingClip(Depth depth)
    {
        // Frames differ by 5 per index, at most 55 in all and below the modulus of 120, so a
        // render that reads the wrong source frame sees different bytes.
        for (int i = 0; i < 12; ++i) {
            auto w = std::make_shared<World>(depth, kWidth, kHeight, kPadding);
            for (A_long y = 0; y < kHeight; ++y) {
                uint8_t* row = w->row(y);
                const A_long n = kWidth * ohost::PixelBytes(depth);
                // The largest byte is 119 (0x77): a 16-bit channel is at most 0x7777 = 30583, and
                // a float's exponent bits are never all set.
                for (A_long b = 0; b < n; ++b) {
                    // Keep float channels finite and 16-bit ones in range.
                    row[b] = uint8_t((b * 31 + y * 17 + i * 5) % 120);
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

struct Case {
    Depth depth;
    bool smart;
};

class ConcurrentRender : public testing_support::ModuleTest,
                         public ::testing::WithParamInterface<Case> {
protected:
    // Results are stored by job number, so the order in which threads finish does not matter to
    // the comparison.
    std::vector<std::unique_ptr<World>> Render(int threads)
    {
        ohost::Host instance(testing_support::LoadedModule().effect_main());
        instance.instrumentation().SetRecording(false);
        EXPECT_EQ(instance.Start(), PF_Err_NONE);
        instance.SetInput(std::make_shared<MovingClip>(GetParam().depth));
        instance.SetEffectRef(0x1234);
        instance.SetParamValue(1, 2);    // Frame Delay
        instance.SetParamValue(2, 3);    // Screen
        instance.SetParamValue(3, 2.5);  // Pixel Size
        instance.SetParamValue(4, 12);   // FPS Override
        instance.SetParamValue(5, 3);    // RGB Shift
        instance.SetParamValue(6, 4);    // Vertical Jitter
        instance.SetParamValue(7, 40);   // Scanline Opacity

        std::vector<std::unique_ptr<World>> frames;
        // All outputs exist before a thread starts, so the vector never grows while workers index
        // it.
        for (int i = 0; i < kFrames; ++i) {
            frames.push_back(std::make_unique<World>(GetParam().depth, kWidth, kHeight, kPadding));
        }
        std::atomic<int> next{0};
        std::atomic<int> failures{0};
        auto worker = [&] {
            // fetch_add hands each index to one worker. Every worker stops on its first index past
            // the end, so eight threads leave the counter at 72.
            for (int i; (i = next.fetch_add(1)) < kFrames;) {
                const A_long time = 100 * (i % 16);
                PF_Err err = GetParam().smart ? instance.RenderSmart(time, frames[size_t(i)].get())
                                              : instance.RenderClassic(time, frames[size_t(i)].get());
                if (err != PF_Err_NONE) ++failures;
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
        // The counts below are final only once every worker has ended.
        for (std::thread& t : pool) t.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(instance.OpenCheckouts(), 0u);
        EXPECT_EQ(instance.Finish(), PF_Err_NONE);
        EXPECT_EQ(instance.handles().LiveHandles(), 0u);
        return frames;
    }
};

TEST_P(ConcurrentRender, SameBytesAsOneThread)
{
    auto serial = Render(1);
    auto parallel = Render(kThreads);
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(parallel[size_t(i)]->SamePixels(*serial[size_t(i)])) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllDepthsBothProtocols, ConcurrentRender,
    ::testing::Values(Case{Depth::k8, true}, Case{Depth::k16, true}, Case{Depth::kFloat, true},
                      Case{Depth::k8, false}, Case{Depth::k16, false},
                      Case{Depth::kFloat, false}),
    [](const ::testing::TestParamInfo<Case>& param_info) {
        const char* d = param_info.param.depth == Depth::k8 ? "8bit"
                        : param_info.param.depth == Depth::k16 ? "16bit" : "float";
        return std::string(d) + (param_info.param.smart ? "Smart" : "Classic");
    });

}  // namespace
