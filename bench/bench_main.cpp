// Benchmarks of each pass and of a whole render, each also reported as a
// ratio to one plain copy of an image of the same depth and size (the memory
// traffic floor), which holds up better than raw times on a noisy machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "offline/host.h"
#include "pixel/pixel.h"

namespace {

using ohost::Depth;
using ohost::World;
using Clock = std::chrono::steady_clock;

struct Size {
    A_long width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};
constexpr Depth kDepths[] = {Depth::k8, Depth::k16, Depth::kFloat};
// Hosts pad rows; so do we, by an amount that breaks natural alignment.
constexpr A_long kRowPadding = 48;
// Enough images in rotation that none stays in cache between iterations.
constexpr int kRotation = 4;

const char* DepthName(Depth d)
{
    return d == Depth::k8 ? "8bit" : d == Depth::k16 ? "16bit" : "float";
}

// Deterministic picture in which neighbouring pixels differ.
void Fill(World& w, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 1;
    for (A_long y = 0; y < w.height(); ++y) {
        uint8_t* row = w.row(y);
        const size_t n = size_t(w.width()) * size_t(ohost::PixelBytes(w.depth()));
        if (w.depth() == Depth::kFloat) {
            auto* f = reinterpret_cast<float*>(row);
            for (size_t i = 0; i < n / 4; ++i) {
                x = x * 1664525u + 1013904223u;
                f[i] = float(x >> 8) / float(1 << 24);
            }
        } else if (w.depth() == Depth::k16) {
            auto* c = reinterpret_cast<uint16_t*>(row);
            for (size_t i = 0; i < n / 2; ++i) {
                x = x * 1664525u + 1013904223u;
                c[i] = uint16_t((x >> 8) % 32769u);
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                x = x * 1664525u + 1013904223u;
                row[i] = uint8_t(x >> 24);
            }
        }
    }
}

std::vector<std::unique_ptr<World>> Worlds(Depth depth, Size size, int count, uint32_t seed)
{
    std::vector<std::unique_ptr<World>> worlds;
    for (int i = 0; i < count; ++i) {
        worlds.push_back(std::make_unique<World>(depth, size.width, size.height, kRowPadding));
        Fill(*worlds.back(), seed + uint32_t(i));
    }
    return worlds;
}

// Seconds for one whole-image copy of this depth and size, buffers rotated.
double CopyFloor(Depth depth, Size size)
{
    static std::map<std::pair<int, A_long>, double> cache;
    auto key = std::make_pair(int(depth), size.width);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    auto src = Worlds(depth, size, kRotation, 1);
    auto dst = Worlds(depth, size, kRotation, 2);
    const size_t bytes = size_t(src[0]->rowbytes()) * size_t(size.height);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const int reps = 4 * kRotation;
        auto start = Clock::now();
        for (int i = 0; i < reps; ++i) {
            std::memcpy(dst[i % kRotation]->get()->data, src[i % kRotation]->get()->data, bytes);
            benchmark::ClobberMemory();
        }
        double t = std::chrono::duration<double>(Clock::now() - start).count() / reps;
        if (t < best) best = t;
    }
    cache[key] = best;
    return best;
}

// Runs body(i) for each iteration and reports the ratio to the copy floor.
template <class Body>
void Measure(benchmark::State& state, Depth depth, Size size, Body body)
{
    const double floor = CopyFloor(depth, size);
    int64_t i = 0;
    auto start = Clock::now();
    for (auto _ : state) {
        body(i++);
        benchmark::ClobberMemory();
    }
    double per = std::chrono::duration<double>(Clock::now() - start).count() / double(i);
    state.counters["copies"] = per / floor;
    state.counters["ms"] = per * 1e3;
}

// ---- The floor itself ----------------------------------------------------

void BM_Copy(benchmark::State& state, Depth depth, Size size)
{
    auto src = Worlds(depth, size, kRotation, 1);
    auto dst = Worlds(depth, size, kRotation, 2);
    const size_t bytes = size_t(src[0]->rowbytes()) * size_t(size.height);
    Measure(state, depth, size, [&](int64_t i) {
        std::memcpy(dst[i % kRotation]->get()->data, src[i % kRotation]->get()->data, bytes);
    });
}

// ---- Passes ----------------------------------------------------------------

using ComposeFn = void (*)(const PF_EffectWorld*, const PF_EffectWorld*, PF_EffectWorld*, A_long,
                           double);
using ShiftFn = void (*)(const PF_InData*, PF_EffectWorld*, double);
using PixelateFn = PF_Err (*)(PF_EffectWorld*, double);
using JitterFn = PF_Err (*)(const PF_InData*, PF_EffectWorld*, A_u_long*, double);

ComposeFn ComposeFor(Depth d)
{
    return d == Depth::k8 ? ComposeInterlaced
                          : d == Depth::k16 ? ComposeInterlaced16 : ComposeInterlacedFloat;
}
ShiftFn ShiftFor(Depth d)
{
    return d == Depth::k8 ? ApplyRGBShift : d == Depth::k16 ? ApplyRGBShift16 : ApplyRGBShiftFloat;
}
PixelateFn PixelateFor(Depth d)
{
    return d == Depth::k8 ? ApplyPixelate : d == Depth::k16 ? ApplyPixelate16 : ApplyPixelateFloat;
}
JitterFn JitterFor(Depth d)
{
    return d == Depth::k8 ? ApplyVerticalJitter
                          : d == Depth::k16 ? ApplyVerticalJitter16 : ApplyVerticalJitterFloat;
}

void BM_Compose(benchmark::State& state, Depth depth, Size size, A_long mode, double opacity)
{
    auto current = Worlds(depth, size, kRotation, 1);
    auto delayed = Worlds(depth, size, kRotation, 9);
    auto out = Worlds(depth, size, kRotation, 17);
    ComposeFn compose = ComposeFor(depth);
    Measure(state, depth, size, [&](int64_t i) {
        compose(current[i % kRotation]->get(), delayed[i % kRotation]->get(),
                out[i % kRotation]->get(), mode, opacity);
    });
}

void BM_RGBShift(benchmark::State& state, Depth depth, Size size)
{
    ohost::Host host(nullptr);
    ohost::Bind bind(host);
    host.instrumentation().SetRecording(false);
    auto out = Worlds(depth, size, kRotation, 3);
    ShiftFn shift = ShiftFor(depth);
    Measure(state, depth, size,
            [&](int64_t i) { shift(&host.in_data(), out[i % kRotation]->get(), 5.0); });
}

void BM_Pixelate(benchmark::State& state, Depth depth, Size size, double n)
{
    auto out = Worlds(depth, size, kRotation, 4);
    PixelateFn pixelate = PixelateFor(depth);
    Measure(state, depth, size, [&](int64_t i) { pixelate(out[i % kRotation]->get(), n); });
}

void BM_Jitter(benchmark::State& state, Depth depth, Size size)
{
    ohost::Host host(nullptr);
    ohost::Bind bind(host);
    host.instrumentation().SetRecording(false);
    auto out = Worlds(depth, size, kRotation, 5);
    JitterFn jitter = JitterFor(depth);
    A_u_long seed = 0;
    Measure(state, depth, size, [&](int64_t i) {
        jitter(&host.in_data(), out[i % kRotation]->get(), &seed, 6.0);
    });
}

// ---- A whole frame through the module ---------------------------------------

class StillFrames : public ohost::FrameSource {
public:
    StillFrames(Depth depth, Size size)
    {
        for (int i = 0; i < 8; ++i) {
            auto w = std::make_shared<World>(depth, size.width, size.height, kRowPadding);
            Fill(*w, 100 + uint32_t(i));
            frames_.push_back(std::move(w));
        }
    }
    A_long FrameCount() const override { return A_long(frames_.size()); }
    std::shared_ptr<const World> Frame(A_long index) override
    {
        return frames_[size_t(index)];
    }

private:
    std::vector<std::shared_ptr<const World>> frames_;
};

const ohost::Module& TheModule()
{
    static std::unique_ptr<ohost::Module> module = [] {
        std::string error;
        auto m = ohost::Module::Load(ohost::DefaultModulePath(), &error);
        if (!m) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        return m;
    }();
    return *module;
}

void BM_SmartRender(benchmark::State& state, Depth depth, Size size)
{
    ohost::Host host(TheModule().effect_main());
    host.instrumentation().SetRecording(false);
    if (host.Start() != PF_Err_NONE) {
        state.SkipWithError("the effect did not start");
        return;
    }
    host.SetInput(std::make_shared<StillFrames>(depth, size));
    host.SetParamValue(1, 3);    // Frame Delay
    host.SetParamValue(2, 3);    // Screen
    host.SetParamValue(3, 4);    // Pixel Size
    host.SetParamValue(5, 5);    // RGB Shift
    host.SetParamValue(6, 6);    // Vertical Jitter
    host.SetParamValue(7, 28);   // Scanline Opacity
    auto out = Worlds(depth, size, kRotation, 6);
    Measure(state, depth, size, [&](int64_t i) {
        A_long time = A_long(100 * (3 + i % 5));
        if (host.RenderSmart(time, out[i % kRotation].get()) != PF_Err_NONE) {
            state.SkipWithError("render failed");
        }
    });
    host.Finish();
}

std::string Label(const char* what, Depth depth, Size size)
{
    return std::string(what) + "/" + DepthName(depth) + "/" + std::to_string(size.width) + "x" +
           std::to_string(size.height);
}

void RegisterAll()
{
    for (Size size : kSizes) {
        for (Depth depth : kDepths) {
            benchmark::RegisterBenchmark(Label("Copy", depth, size).c_str(), BM_Copy, depth, size);
            const std::pair<const char*, A_long> modes[] = {
                {"Normal", 1}, {"Add", 2}, {"Screen", 3}};
            for (auto mode : modes) {
                for (double opacity : {0.0, 28.0}) {
                    std::string what = std::string("Compose") + mode.first +
                                       (opacity > 0 ? "+Scanlines" : "");
                    benchmark::RegisterBenchmark(Label(what.c_str(), depth, size).c_str(),
                                                 BM_Compose, depth, size, mode.second, opacity);
                }
            }
            benchmark::RegisterBenchmark(Label("RGBShift5", depth, size).c_str(), BM_RGBShift,
                                         depth, size);
            benchmark::RegisterBenchmark(Label("Pixelate2", depth, size).c_str(), BM_Pixelate,
                                         depth, size, 2.0);
            benchmark::RegisterBenchmark(Label("Pixelate8", depth, size).c_str(), BM_Pixelate,
                                         depth, size, 8.0);
            benchmark::RegisterBenchmark(Label("Jitter6", depth, size).c_str(), BM_Jitter, depth,
                                         size);
            benchmark::RegisterBenchmark(Label("SmartRender", depth, size).c_str(),
                                         BM_SmartRender, depth, size);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
