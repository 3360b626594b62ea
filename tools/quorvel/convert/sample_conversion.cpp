/*
 * Converts rows of pixels between file layout (R, G, B, optional A) and host layout (A, R, G, B)
 * while changing the sample type. The two public row functions choose a template instance by
 * sample kind and depth, once per row, and the inner loops then run with both types fixed. The
 * arithmetic itself comes from the inline functions in the header.
 */
#include "tools/quorvel/convert/sample_conversion.h"

#include <cstring>

namespace quorvel {

std::string DepthName(ohost::Depth depth)
{
    return depth == ohost::Depth::k8 ? "8-bit" : depth == ohost::Depth::k16 ? "16-bit" : "float";
}

// With one or two channels the alpha argument is ignored, since the count alone decides. From
// three up, the first three are colour, so an alpha position below 3 or past the last channel
// counts as none: 5 channels with alpha 4 keep it, with alpha 1 get -1.
ChannelMap MapChannels(int channels, int alpha)
{
    ChannelMap map;
    map.channels = channels;
    if (channels <= 2) {
        map.r = map.g = map.b = 0;
        map.a = channels == 2 ? 1 : -1;
    } else {
        map.r = 0;
        map.g = 1;
        map.b = 2;
        map.a = (alpha >= 3 && alpha < channels) ? alpha : -1;
    }
    return map;
}

namespace {

// One file sample converted to one host channel, per (file kind, depth).
template <typename In, typename Out>
Out Convert(In v);
// The general template has no body, so a pair of types without a specialisation fails at link time
// instead of converting wrongly.
template <> uint8_t Convert(uint8_t v) { return v; }
template <> uint16_t Convert(uint8_t v) { return File8ToHost16(v); }
template <> float Convert(uint8_t v) { return File8ToFloat(v); }
template <> uint8_t Convert(uint16_t v) { return File16ToFile8(v); }
// Not a plain copy although the types match: file white 65535 becomes host white 32768.
template <> uint16_t Convert(uint16_t v) { return File16ToHost16(v); }
template <> float Convert(uint16_t v) { return File16ToFloat(v); }
template <> uint8_t Convert(float v) { return FloatToFile8(v); }
template <> uint16_t Convert(float v) { return FloatToHost16(v); }
template <> float Convert(float v) { return v; }

// One host channel converted to one file sample, per (depth, file kind).
template <typename In, typename Out>
Out Emit(In v);
// Kept apart from Convert because 16-bit file and host samples share a C++ type but not a range.
// Here a uint16_t input is on the host scale, so 32768 goes out as 65535.
template <> uint8_t Emit(uint8_t v) { return v; }
template <> uint16_t Emit(uint8_t v) { return File8ToFile16(v); }
// Host and file 8-bit samples both have white at 255, so the file conversions serve here too.
template <> float Emit(uint8_t v) { return File8ToFloat(v); }
template <> uint8_t Emit(uint16_t v) { return Host16ToFile8(v); }
template <> uint16_t Emit(uint16_t v) { return Host16ToFile16(v); }
template <> float Emit(uint16_t v) { return Host16ToFloat(v); }
template <> uint8_t Emit(float v) { return FloatToFile8(v); }
template <> uint16_t Emit(float v) { return FloatToFile16(v); }
template <> float Emit(float v) { return v; }

// Full alpha on the host's scale, used when the file has none; for 16-bit that is 32768, not
// 65535.
template <typename Out> constexpr Out White();
template <> constexpr uint8_t White() { return 255; }
template <> constexpr uint16_t White() { return 32768; }
template <> constexpr float White() { return 1.0f; }

// Samples are read with memcpy: codec and file buffers need not be aligned.
template <typename T>
T Load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
void Store(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// The step through the source follows the file's channel count, so channels outside the map are
// skipped. A grey file has r, g and b all at 0, which repeats its one sample three times. An 8-bit
// RGBA pixel 10, 20, 30, 255 arrives as 255, 10, 20, 30.
template <typename In, typename Out>
void ToHost(const uint8_t* src, const ChannelMap& map, A_long width, uint8_t* dst)
{
    const size_t stride = sizeof(In) * static_cast<size_t>(map.channels);
    for (A_long x = 0; x < width; ++x, src += stride, dst += 4 * sizeof(Out)) {
        const Out a = map.a >= 0 ? Convert<In, Out>(Load<In>(src + map.a * sizeof(In))) : White<Out>();
        Store(dst, a);
        Store(dst + sizeof(Out), Convert<In, Out>(Load<In>(src + map.r * sizeof(In))));
        Store(dst + 2 * sizeof(Out), Convert<In, Out>(Load<In>(src + map.g * sizeof(In))));
        Store(dst + 3 * sizeof(Out), Convert<In, Out>(Load<In>(src + map.b * sizeof(In))));
    }
}

// Moves alpha from first to last, or drops it. Output is packed without padding, so dst needs room
// for 3 samples a pixel, or 4 with alpha.
template <typename In, typename Out>
void ToFile(const uint8_t* src, A_long width, bool with_alpha, uint8_t* dst)
{
    for (A_long x = 0; x < width; ++x, src += 4 * sizeof(In)) {
        Store(dst, Emit<In, Out>(Load<In>(src + sizeof(In))));
        Store(dst + sizeof(Out), Emit<In, Out>(Load<In>(src + 2 * sizeof(In))));
        Store(dst + 2 * sizeof(Out), Emit<In, Out>(Load<In>(src + 3 * sizeof(In))));
        dst += 3 * sizeof(Out);
        if (with_alpha) {
            Store(dst, Emit<In, Out>(Load<In>(src)));
            dst += sizeof(Out);
        }
    }
}

// Second half of the choice: the file type is already fixed by the caller, and the depth picks the
// host type.
template <typename In>
void ToHostAtDepth(const uint8_t* src, const ChannelMap& map, A_long width, ohost::Depth depth,
                   uint8_t* dst)
{
    switch (depth) {
        case ohost::Depth::k8: return ToHost<In, uint8_t>(src, map, width, dst);
        case ohost::Depth::k16: return ToHost<In, uint16_t>(src, map, width, dst);
        case ohost::Depth::kFloat: return ToHost<In, float>(src, map, width, dst);
    }
}

template <typename In>
void ToFileOfKind(const uint8_t* src, A_long width, Sample sample, bool with_alpha, uint8_t* dst)
{
    switch (sample) {
        case Sample::kU8: return ToFile<In, uint8_t>(src, width, with_alpha, dst);
        case Sample::kU16: return ToFile<In, uint16_t>(src, width, with_alpha, dst);
        case Sample::kF32: return ToFile<In, float>(src, width, with_alpha, dst);
    }
}

}  // namespace

// The buffers are untyped, so sample and depth must describe them truly; they alone decide how
// many bytes are read and written per pixel.
void FileRowToHost(const void* src, Sample sample, const ChannelMap& map, A_long width,
                   ohost::Depth depth, void* dst)
{
    const auto* in = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(dst);
    switch (sample) {
        case Sample::kU8: return ToHostAtDepth<uint8_t>(in, map, width, depth, out);
        case Sample::kU16: return ToHostAtDepth<uint16_t>(in, map, width, depth, out);
        case Sample::kF32: return ToHostAtDepth<float>(in, map, width, depth, out);
    }
}

// Chooses in the reverse order, host depth first and file kind second, because the source type is
// always the first template argument.
void HostRowToFile(const void* src, ohost::Depth depth, A_long width, Sample sample,
                   bool with_alpha, void* dst)
{
    const auto* in = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(dst);
    switch (depth) {
        case ohost::Depth::k8: return ToFileOfKind<uint8_t>(in, width, sample, with_alpha, out);
        case ohost::Depth::k16: return ToFileOfKind<uint16_t>(in, width, sample, with_alpha, out);
        case ohost::Depth::kFloat: return ToFileOfKind<float>(in, width, sample, with_alpha, out);
    }
}

}  // namespace quorvel
