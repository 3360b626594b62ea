// Row loops shared by the passes: channel loads and stores through byte
// copies, and the colour-channel loop that the composite runs on every row.
//
// The loops are written for the compiler's vectoriser (the pass sources are
// built with -O3; -fopt-info-vec reports each loop): straight-line bodies,
// selections done with bit masks rather than branches, and every
// intermediate in the narrowest type that holds it exactly. Vector lanes do
// the same IEEE single or double operation as the scalar code, so results
// are bit for bit those of the kernels in kernels.h; the tests compare every
// loop with a plain per-pixel reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel_pixel {

// Channel (or any lane type) i of a row. Byte copies, because a row stride
// need not keep channels aligned; the compiler turns them into plain
// (unaligned) vector loads and stores.
template <class T>
inline T LoadLane(const unsigned char* row, size_t i)
{
    T value;
    std::memcpy(&value, row + i * sizeof(T), sizeof(T));
    return value;
}

template <class T>
inline void StoreLane(unsigned char* row, size_t i, T value)
{
    std::memcpy(row + i * sizeof(T), &value, sizeof(T));
}

template <class To, class From>
inline To BitCast(From from)
{
    static_assert(sizeof(To) == sizeof(From), "same size only");
    To to;
    std::memcpy(&to, &from, sizeof(To));
    return to;
}

// Channels handled per step of a colour row: a whole number of pixels, and
// a constant alpha mask per step, which keeps the alpha selection to two
// bit operations. (Testing i % 4 per channel instead stops GCC from
// vectorising the loop at all, and a branch on alpha lets it sink the
// arithmetic into the branch, which it then cannot vectorise either.)
constexpr size_t kRowStep = 64;

// Per channel of a pixel (0 alpha, 1 red, 2 green, 3 blue, in memory
// order), a mask over one step of a row: all ones on that channel's lanes.
template <class Bits, int Channel>
struct ChannelLanes {
    static constexpr Bits kOn = static_cast<Bits>(~Bits{0});
    static constexpr Bits Lane(size_t j) { return j % 4 == Channel ? kOn : Bits{0}; }
    static constexpr Bits kMask[kRowStep] = {
        Lane(0),  Lane(1),  Lane(2),  Lane(3),  Lane(4),  Lane(5),  Lane(6),  Lane(7),
        Lane(8),  Lane(9),  Lane(10), Lane(11), Lane(12), Lane(13), Lane(14), Lane(15),
        Lane(16), Lane(17), Lane(18), Lane(19), Lane(20), Lane(21), Lane(22), Lane(23),
        Lane(24), Lane(25), Lane(26), Lane(27), Lane(28), Lane(29), Lane(30), Lane(31),
        Lane(32), Lane(33), Lane(34), Lane(35), Lane(36), Lane(37), Lane(38), Lane(39),
        Lane(40), Lane(41), Lane(42), Lane(43), Lane(44), Lane(45), Lane(46), Lane(47),
        Lane(48), Lane(49), Lane(50), Lane(51), Lane(52), Lane(53), Lane(54), Lane(55),
        Lane(56), Lane(57), Lane(58), Lane(59), Lane(60), Lane(61), Lane(62), Lane(63),
    };
};

// out[i] = colour(a[i], b[i]) on the red, green and blue channels and a[i]
// on alpha, for the first `channels` channels (4 per pixel) of three rows.
// `colour` is computed on the alpha channels too and thrown away there,
// which costs less than skipping them. Depth gives Channel and Bits, an
// unsigned integer of the channel's size. out may be a or b itself.
template <class Depth, class Colour>
inline void ColourRow(const unsigned char* a, const unsigned char* b, unsigned char* out,
                      size_t channels, Colour colour)
{
    using Channel = typename Depth::Channel;
    using Bits = typename Depth::Bits;
    size_t i = 0;
    for (; i + kRowStep <= channels; i += kRowStep) {
        for (size_t j = 0; j < kRowStep; ++j) {
            const Channel from_a = LoadLane<Channel>(a, i + j);
            const Channel mixed = colour(from_a, LoadLane<Channel>(b, i + j));
            const Bits keep = ChannelLanes<Bits, 0>::kMask[j];
            StoreLane(out, i + j,
                      static_cast<Bits>((BitCast<Bits>(from_a) & keep) |
                                        (BitCast<Bits>(mixed) & static_cast<Bits>(~keep))));
        }
    }
    // The last pixels of a row that is not a whole number of steps.
    for (; i < channels; ++i) {
        const Channel from_a = LoadLane<Channel>(a, i);
        StoreLane(out, i, i % 4 == 0 ? from_a : colour(from_a, LoadLane<Channel>(b, i)));
    }
}

}  // namespace quorvel_pixel

namespace quorvel_pixel {

// The channel shift's middle part: for the channels i in [begin, end) of a
// row (begin a whole pixel), to[i] = from[i - lanes] on red, from[i + lanes]
// on blue, and from[i] on alpha and green. Channels are moved as raw bits
// (Bits: an unsigned integer of the channel's size), never converted. The
// caller keeps i - lanes and i + lanes within the row.
template <class Bits>
inline void ShiftRedBlue(const unsigned char* from, unsigned char* to, size_t begin, size_t end,
                         size_t lanes)
{
    size_t i = begin;
    for (; i + kRowStep <= end; i += kRowStep) {
        for (size_t j = 0; j < kRowStep; ++j) {
            const Bits red = ChannelLanes<Bits, 1>::kMask[j];
            const Bits blue = ChannelLanes<Bits, 3>::kMask[j];
            const Bits own = static_cast<Bits>(~(red | blue));
            StoreLane(to, i + j,
                      static_cast<Bits>((LoadLane<Bits>(from, i + j - lanes) & red) |
                                        (LoadLane<Bits>(from, i + j) & own) |
                                        (LoadLane<Bits>(from, i + j + lanes) & blue)));
        }
    }
    for (; i < end; ++i) {
        const size_t channel = i % 4;
        StoreLane(to, i,
                  channel == 1   ? LoadLane<Bits>(from, i - lanes)
                  : channel == 3 ? LoadLane<Bits>(from, i + lanes)
                                 : LoadLane<Bits>(from, i));
    }
}

}  // namespace quorvel_pixel
