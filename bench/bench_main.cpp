// Benchmarks of each pass and of a whole render, each also reported as a
// ratio to one plain copy of an image of the same depth and size, which
// holds up better than raw times on a noisy machine. Beside the copy, the
// floor of a frame: reading two images and writing one, which any
// composite of two sources must do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "offline/host.h"
#include "pixel/isa.h"
#include "pixel/kernels.h"
#include "pixel/passes.h"
#include "pixel/pixel.h"

namespace {

using ohost::Depth;
using ohost::World;

struct Size {
    A_long width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};
constexpr Depth kDepths[] = {Depth::k8, Depth::k16, Depth::kFloat};
// Hosts pad rows; so do we, by an amount that breaks natural alignment.
constexpr A_long kRowPadding = 48;
// Each role (source, output, the floor's buffers) takes turns among enough
// images that together they far exceed the last-level cache: otherwise a
// 1080p 8-bit benchmark (8 MB images) would partly run from cache, and
// neither its ratio to the floor nor its 4K scaling would mean much.
constexpr uint64_t kRotationBytes = uint64_t{128} << 20;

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

// The images of one role in a benchmark, used in turn: call i uses image
// i modulo their number. The first gets a picture, the others copies of it.
class Rotation {
public:
    Rotation(Depth depth, Size size, uint32_t seed)
    {
        const uint64_t bytes =
            uint64_t(size.height) * uint64_t(size.width * ohost::PixelBytes(depth) + kRowPadding);
        const uint64_t count = std::max<uint64_t>(2, (kRotationBytes + bytes - 1) / bytes);
        for (uint64_t k = 0; k < count; ++k) {
            worlds_.push_back(std::make_unique<World>(depth, size.width, size.height, kRowPadding));
            if (k == 0) {
                Fill(*worlds_[0], seed);
            } else {
                std::memcpy(worlds_[k]->get()->data, worlds_[0]->get()->data, bytes);
            }
        }
    }

    World& world(int64_t i) { return *worlds_[size_t(i) % worlds_.size()]; }
    PF_EffectWorld* operator[](int64_t i) { return world(i).get(); }

private:
    std::vector<std::unique_ptr<World>> worlds_;
};

// The rotation of one role (seed) at one depth and size. Google Benchmark
// calls a benchmark function several times (to find its iteration count,
// and once per repetition); the images are made once and kept for all the
// benchmarks of one depth and size, which run one after another, then
// released when the next depth or size starts.
Rotation& Images(Depth depth, Size size, uint32_t seed)
{
    static std::map<uint32_t, std::unique_ptr<Rotation>> images;
    static std::pair<Depth, A_long> group;
    const auto key = std::make_pair(depth, size.width);
    if (images.empty() || group != key) {
        images.clear();
        group = key;
    }
    std::unique_ptr<Rotation>& rotation = images[seed];
    if (!rotation) rotation = std::make_unique<Rotation>(depth, size, seed);
    return *rotation;
}

// Thread CPU time: a benchmark runs on one thread, and on a shared machine
// the wall clock also counts the time other processes held the core. What
// the work itself costs (page faults included) is what we compare.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> samples)
{
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    const size_t mid = samples.size() / 2;
    return samples.size() % 2 ? samples[mid] : 0.5 * (samples[mid - 1] + samples[mid]);
}

// Untimed runs before the timed ones: they fault in the pages of the first
// scratch blocks (which the host's allocator then recycles, as a real host
// does) and touch every rotated buffer once, so that a short run does not
// measure the first-touch cost of fresh memory.
constexpr int kWarmup = 2;

// The floor: one whole-image copy (rows with their padding) of the
// benchmark's depth and size, buffers rotated like the benchmark's own but
// apart from them (a floor copy must not find the benchmark's last image
// in the cache).
class CopyFloor {
public:
    CopyFloor(Depth depth, Size size)
        : src_(Images(depth, size, 1001)), dst_(Images(depth, size, 1002))
    {
        for (int64_t i = 0; i < kWarmup; ++i) Copy(i);
    }

    void Copy(int64_t i)
    {
        const PF_EffectWorld* src = src_[i];
        std::memcpy(dst_[i]->data, src->data, size_t(src->rowbytes) * size_t(src->height));
    }

private:
    Rotation& src_;
    Rotation& dst_;
};

// What a benchmark measures ("Pixelate2"), at which depth and size.
struct Case {
    std::string what;
    Depth depth;
    Size size;
};

// Each benchmark's 1080p median, so that its 4K run can report how far it
// is from four times that.
std::map<std::string, double>& MediansAt1080p()
{
    static std::map<std::string, double> medians;
    return medians;
}

// Runs body(i) once per benchmark iteration, after kWarmup untimed calls.
// Each timed call is followed (outside the library's timing) by one copy of
// the floor, timed the same way, so that the two are measured side by side
// and a machine whose speed drifts during the run moves both. Each timed
// call, of the body or of the floor, comes right after an untimed one of
// its own kind: it then pays for writing back what work like its own left
// in the cache, as in a run of many frames, and not for what the other
// left (a pass can leave far more dirty lines behind than a 1080p 8-bit
// copy moves, which made the floor look slower and the ratios better).
// Reported, besides the library's own mean times:
//   ms         median milliseconds of thread CPU time per call
//   copies     that median over the median of the paired floor copies
//   vs4x1080p  (4K only) the median over four times the same benchmark's at
//              1080p in this run: 1.0 is perfect scaling
template <class Body>
void Measure(benchmark::State& state, const Case& c, Body body)
{
    CopyFloor floor(c.depth, c.size);
    for (int i = 0; i < kWarmup; ++i) body(int64_t{i});
    std::vector<double> samples, floor_samples;
    int64_t i = kWarmup;
    for (auto _ : state) {
        state.PauseTiming();
        body(i++);
        state.ResumeTiming();
        double start = ThreadSeconds();
        body(i);
        benchmark::ClobberMemory();
        samples.push_back(ThreadSeconds() - start);

        state.PauseTiming();
        floor.Copy(i - 1);
        start = ThreadSeconds();
        floor.Copy(i);
        benchmark::ClobberMemory();
        floor_samples.push_back(ThreadSeconds() - start);
        state.ResumeTiming();
        ++i;
    }
    const double median = Median(std::move(samples));
    state.counters["copies"] = median / Median(std::move(floor_samples));
    state.counters["ms"] = median * 1e3;

    const std::string key = c.what + "/" + DepthName(c.depth);
    if (c.size.width == kSizes[0].width) {
        MediansAt1080p()[key] = median;
    } else {
        auto at1080p = MediansAt1080p().find(key);
        if (at1080p != MediansAt1080p().end()) {
            state.counters["vs4x1080p"] = median / (4.0 * at1080p->second);
        }
    }
}

// ---- The floor itself ----------------------------------------------------

// The floor's copy as a benchmark of its own (other buffers, same sizes):
// its `copies` shows how far two measurements of the same work can differ.
void BM_Copy(benchmark::State& state, const Case& c)
{
    Rotation& src = Images(c.depth, c.size, 2001);
    Rotation& dst = Images(c.depth, c.size, 2002);
    const size_t bytes = size_t(src[0]->rowbytes) * size_t(c.size.height);
    Measure(state, c, [&](int64_t i) { std::memcpy(dst[i]->data, src[i]->data, bytes); });
}

// The floor of a frame: read two images (the two sources) and write one
// (the output), whole, rows with their padding. The bytes are combined with
// the cheapest operation that reads both, eight at a time, so that the
// time is the memory traffic's: a plain loop of 64-bit loads and stores
// moves several times the bytes per second that memory delivers.
void ReadTwoWriteOne(const PF_EffectWorld* a, const PF_EffectWorld* b, PF_EffectWorld* out)
{
    const size_t bytes = size_t(out->rowbytes) * size_t(out->height);
    const auto* from_a = static_cast<const unsigned char*>(a->data);
    const auto* from_b = static_cast<const unsigned char*>(b->data);
    auto* to = static_cast<unsigned char*>(out->data);
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, from_a + i, 8);
        std::memcpy(&y, from_b + i, 8);
        x |= y;
        std::memcpy(to + i, &x, 8);
    }
    for (; i < bytes; ++i) to[i] = static_cast<unsigned char>(from_a[i] | from_b[i]);
}

void BM_Floor(benchmark::State& state, const Case& c)
{
    Rotation& a = Images(c.depth, c.size, 2001);
    Rotation& b = Images(c.depth, c.size, 2002);
    Rotation& out = Images(c.depth, c.size, 2003);
    Measure(state, c, [&](int64_t i) { ReadTwoWriteOne(a[i], b[i], out[i]); });
}

// ---- Passes ----------------------------------------------------------------

using ComposeFn = void (*)(const PF_EffectWorld*, const PF_EffectWorld*, PF_EffectWorld*, A_long,
                           double);
using ShiftFn = void (*)(const PF_InData*, PF_EffectWorld*, double);
using PixelateFn = PF_Err (*)(PF_EffectWorld*, double);
using JitterFn = PF_Err (*)(const PF_InData*, PF_EffectWorld*, A_u_long*, double);

ComposeFn ComposeFor(Depth d)
{
    return d == Depth::k8    ? ComposeInterlaced
           : d == Depth::k16 ? ComposeInterlaced16
                             : ComposeInterlacedFloat;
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
    return d == Depth::k8    ? ApplyVerticalJitter
           : d == Depth::k16 ? ApplyVerticalJitter16
                             : ApplyVerticalJitterFloat;
}

void BM_Compose(benchmark::State& state, const Case& c, A_long mode, double opacity)
{
    Rotation& current = Images(c.depth, c.size, 1);
    Rotation& delayed = Images(c.depth, c.size, 9);
    Rotation& out = Images(c.depth, c.size, 17);
    ComposeFn compose = ComposeFor(c.depth);
    Measure(state, c, [&](int64_t i) { compose(current[i], delayed[i], out[i], mode, opacity); });
}

// The composite's Screen with scanlines under one instruction set, to show
// what each of the module's copies of the row loops gives (the entry
// points above always take the fastest the processor has).
template <class PassDepth>
void ComposeUnder(quorvel_pixel::Isa isa, Rotation& current, Rotation& delayed, Rotation& out,
                  int64_t i)
{
    quorvel_pixel::ComposeInterlacedT<PassDepth>(current[i], delayed[i], out[i], 3, 28.0, isa);
}

void BM_ComposeUnder(benchmark::State& state, const Case& c, quorvel_pixel::Isa isa)
{
    Rotation& current = Images(c.depth, c.size, 1);
    Rotation& delayed = Images(c.depth, c.size, 9);
    Rotation& out = Images(c.depth, c.size, 17);
    const auto compose = c.depth == Depth::k8    ? ComposeUnder<quorvel_pixel::Depth8>
                         : c.depth == Depth::k16 ? ComposeUnder<quorvel_pixel::Depth16>
                                                 : ComposeUnder<quorvel_pixel::DepthFloat>;
    Measure(state, c, [&](int64_t i) { compose(isa, current, delayed, out, i); });
}

void BM_RGBShift(benchmark::State& state, const Case& c)
{
    ohost::Host host(nullptr);
    ohost::Bind bind(host);
    host.instrumentation().SetRecording(false);
    Rotation& out = Images(c.depth, c.size, 3);
    ShiftFn shift = ShiftFor(c.depth);
    Measure(state, c, [&](int64_t i) { shift(&host.in_data(), out[i], 5.0); });
}

void BM_Pixelate(benchmark::State& state, const Case& c, double n)
{
    Rotation& out = Images(c.depth, c.size, 4);
    PixelateFn pixelate = PixelateFor(c.depth);
    Measure(state, c, [&](int64_t i) { pixelate(out[i], n); });
}

void BM_Jitter(benchmark::State& state, const Case& c)
{
    ohost::Host host(nullptr);
    ohost::Bind bind(host);
    host.instrumentation().SetRecording(false);
    Rotation& out = Images(c.depth, c.size, 5);
    JitterFn jitter = JitterFor(c.depth);
    A_u_long seed = 0;
    Measure(state, c, [&](int64_t i) { jitter(&host.in_data(), out[i], &seed, 6.0); });
}

// The composite, the shift and pixelate in the one sweep the render runs,
// at the render benchmark's settings (Screen, Scanline Opacity 28, RGB
// Shift 5, Pixel Size 4).
using SweepFn = void (*)(const PF_InData*, const PF_EffectWorld*, const PF_EffectWorld*,
                         PF_EffectWorld*, A_long, double, double, double);

void BM_Sweep(benchmark::State& state, const Case& c)
{
    ohost::Host host(nullptr);
    ohost::Bind bind(host);
    host.instrumentation().SetRecording(false);
    Rotation& current = Images(c.depth, c.size, 1);
    Rotation& delayed = Images(c.depth, c.size, 9);
    Rotation& out = Images(c.depth, c.size, 17);
    const SweepFn sweep = c.depth == Depth::k8    ? ComposeShiftPixelate
                          : c.depth == Depth::k16 ? ComposeShiftPixelate16
                                                  : ComposeShiftPixelateFloat;
    Measure(state, c, [&](int64_t i) {
        sweep(&host.in_data(), current[i], delayed[i], out[i], 3, 28.0, 5.0, 4.0);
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
    std::shared_ptr<const World> Frame(A_long index) override { return frames_[size_t(index)]; }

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

void BM_SmartRender(benchmark::State& state, const Case& c)
{
    ohost::Host host(TheModule().effect_main());
    host.instrumentation().SetRecording(false);
    if (host.Start() != PF_Err_NONE) {
        state.SkipWithError("the effect did not start");
        return;
    }
    host.SetInput(std::make_shared<StillFrames>(c.depth, c.size));
    host.SetParamValue(1, 3);   // Frame Delay
    host.SetParamValue(2, 3);   // Screen
    host.SetParamValue(3, 4);   // Pixel Size
    host.SetParamValue(5, 5);   // RGB Shift
    host.SetParamValue(6, 6);   // Vertical Jitter
    host.SetParamValue(7, 28);  // Scanline Opacity
    Rotation& out = Images(c.depth, c.size, 6);
    Measure(state, c, [&](int64_t i) {
        A_long time = A_long(100 * (3 + i % 5));
        if (host.RenderSmart(time, &out.world(i)) != PF_Err_NONE) {
            state.SkipWithError("render failed");
        }
    });
    host.Finish();
}

template <class Bench, class... Args>
void Register(const std::string& what, Depth depth, Size size, Bench bench, Args... args)
{
    const std::string name = what + "/" + DepthName(depth) + "/" + std::to_string(size.width) +
                             "x" + std::to_string(size.height);
    benchmark::RegisterBenchmark(name.c_str(), bench, Case{what, depth, size}, args...);
}

void RegisterAll()
{
    for (Size size : kSizes) {
        for (Depth depth : kDepths) {
            Register("Copy", depth, size, BM_Copy);
            Register("Floor", depth, size, BM_Floor);
            const std::pair<const char*, A_long> modes[] = {
                {"Normal", 1}, {"Add", 2}, {"Screen", 3}};
            for (auto mode : modes) {
                for (double opacity : {0.0, 28.0}) {
                    const std::string what =
                        std::string("Compose") + mode.first + (opacity > 0 ? "+Scanlines" : "");
                    Register(what, depth, size, BM_Compose, mode.second, opacity);
                }
            }
            Register("RGBShift5", depth, size, BM_RGBShift);
            Register("Pixelate2", depth, size, BM_Pixelate, 2.0);
            Register("Pixelate8", depth, size, BM_Pixelate, 8.0);
            Register("Jitter6", depth, size, BM_Jitter);
            Register("Sweep", depth, size, BM_Sweep);
            Register("SmartRender", depth, size, BM_SmartRender);
        }
    }
    // The slower instruction sets, at 1080p only.
    using quorvel_pixel::Isa;
    const std::pair<const char*, Isa> isas[] = {{"baseline", Isa::kBaseline}, {"avx2", Isa::kAvx2}};
    for (Depth depth : kDepths) {
        for (auto isa : isas) {
            if (!quorvel_pixel::IsaSupported(isa.second) ||
                isa.second == quorvel_pixel::FastestIsa()) {
                continue;
            }
            Register(std::string("ComposeScreen+Scanlines.") + isa.first, depth, kSizes[0],
                     BM_ComposeUnder, isa.second);
        }
    }
}

// The processor's model name as Linux reports it (the first "model name"
// of /proc/cpuinfo), empty elsewhere: Google Benchmark's own header gives
// only the number of CPUs and their clock, and figures are quoted per
// machine (docs/performance.md).
std::string CpuModel()
{
    std::FILE* file = std::fopen("/proc/cpuinfo", "r");
    if (file == nullptr) return "";
    std::string model;
    char line[512];
    while (model.empty() && std::fgets(line, sizeof line, file) != nullptr) {
        const std::string text = line;
        const size_t colon = text.find(':');
        if (text.compare(0, 10, "model name") != 0 || colon == std::string::npos) continue;
        const size_t start = text.find_first_not_of(" \t", colon + 1);
        const size_t end = text.find_last_not_of(" \t\r\n");
        if (start != std::string::npos && end != std::string::npos && end >= start) {
            model = text.substr(start, end - start + 1);
        }
    }
    std::fclose(file);
    return model;
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    const std::string model = CpuModel();
    if (!model.empty()) benchmark::AddCustomContext("cpu_model", model);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
