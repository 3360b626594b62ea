// The instruction sets the passes' row loops are built for, and the run-time
// choice between them.
//
// The module must load on any x86-64 processor, so its baseline is SSE2.
// The vectorised passes are also built for AVX2 and for AVX-512, and a
// processor that has one of them runs that copy. 16-bit channels need it
// most: SSE2 has no min, max or unsigned pack of 32-bit lanes, and converts
// two doubles per instruction where AVX2 converts four and AVX-512 eight;
// at 1080p 16-bit, Screen with scanlines takes 5.4 image-copy times with
// SSE2, 2.0 with AVX2 and 1.5 with AVX-512 (docs/performance.md).
//
// Every copy comes from the same source and does the same IEEE operations
// lane by lane (contraction into fused multiply-adds is off for the whole
// build), so all give the same bits; the tests run every pass under each
// instruction set the processor supports and compare it with the plain
// per-pixel reference. The choice is made once per pass call, never per
// pixel, and reads only what the processor reports: nothing is cached.
#pragma once

namespace quorvel_pixel {

enum class Isa {
    kBaseline,  // whatever the build targets (SSE2 on x86-64)
    kAvx2,      // x86-64 with AVX2
    kAvx512,    // x86-64 with AVX-512 F, BW, DQ and VL
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVEL_PIXEL_X86_CLONES 1
#endif

#if defined(__GNUC__) || defined(__clang__)
#define QUORVEL_PIXEL_FLATTEN __attribute__((flatten))
#else
#define QUORVEL_PIXEL_FLATTEN
#endif

// Whether this processor (and system: the checks include that the system
// saves the wider registers) can run the given copy.
inline bool IsaSupported(Isa isa)
{
    switch (isa) {
        case Isa::kBaseline: return true;
#ifdef QUORVEL_PIXEL_X86_CLONES
        case Isa::kAvx2: return __builtin_cpu_supports("avx2");
        case Isa::kAvx512:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl");
#else
        case Isa::kAvx2:
        case Isa::kAvx512: return false;
#endif
    }
    return false;
}

inline Isa FastestIsa()
{
    if (IsaSupported(Isa::kAvx512)) return Isa::kAvx512;
    if (IsaSupported(Isa::kAvx2)) return Isa::kAvx2;
    return Isa::kBaseline;
}

// Run body() with every call inside it inlined (flatten) into a function
// compiled for one instruction set, so that the loops it reaches are
// vectorised for that set. Only for a set IsaSupported confirms.
template <class Body>
QUORVEL_PIXEL_FLATTEN void RunBaseline(const Body& body)
{
    body();
}

#ifdef QUORVEL_PIXEL_X86_CLONES
template <class Body>
__attribute__((flatten, target("avx2"))) void RunAvx2(const Body& body)
{
    body();
}

template <class Body>
__attribute__((flatten, target("avx2,avx512f,avx512bw,avx512dq,avx512vl"))) void RunAvx512(
    const Body& body)
{
    body();
}
#endif

template <class Body>
void RunFor(Isa isa, const Body& body)
{
#ifdef QUORVEL_PIXEL_X86_CLONES
    switch (isa) {
        case Isa::kAvx512: RunAvx512(body); return;
        case Isa::kAvx2: RunAvx2(body); return;
        case Isa::kBaseline: break;
    }
#endif
    (void)isa;
    RunBaseline(body);
}

}  // namespace quorvel_pixel
