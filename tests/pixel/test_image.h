// Test images for the pixel passes: a buffer with guard bytes before and
// after the image and patterned row padding, so that a whole-buffer
// comparison catches any write outside the pixels a pass may touch.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "api/effect_api.h"

namespace pxtest {

// Per-depth test helpers. Level(v) maps a small integer 0..255 to a distinct
// channel value of the depth (16-bit values use the upper byte, float values
// run from -8 to about 56, outside 0..1); LevelOf inverts it, so pictures
// can be compared across depths.
struct Test8 {
    using Pixel = PF_Pixel;
    using Channel = A_u_char;
    static Channel Level(int v) { return static_cast<Channel>(v); }
    static int LevelOf(Channel c) { return c; }
};

struct Test16 {
    using Pixel = PF_Pixel16;
    using Channel = A_u_short;
    static Channel Level(int v) { return static_cast<Channel>(v * 128 + 1); }
    static int LevelOf(Channel c) { return (c - 1) / 128; }
};

struct TestFloat {
    using Pixel = PF_PixelFloat;
    using Channel = PF_FpShort;
    static Channel Level(int v) { return static_cast<float>(v) * 0.25f - 8.0f; }
    static int LevelOf(Channel c) { return static_cast<int>((c + 8.0f) * 4.0f); }
};

using AllDepths = ::testing::Types<Test8, Test16, TestFloat>;

// A pixel whose four channels all differ from each other and, for ids below
// 64, from those of every other id.
template <class D>
typename D::Pixel Unique(int id)
{
    const int k = id % 64;
    typename D::Pixel p;
    p.alpha = D::Level(k);
    p.red = D::Level(64 + k);
    p.green = D::Level(128 + k);
    p.blue = D::Level(192 + k);
    return p;
}

// An image record, its fields set by name (the record may hold more).
inline PF_EffectWorld MakeWorld(void* data, A_long rowbytes, A_long width, A_long height)
{
    PF_EffectWorld world{};
    world.data = data;
    world.rowbytes = rowbytes;
    world.width = width;
    world.height = height;
    return world;
}

template <class Pixel>
class TestImage {
public:
    static constexpr size_t kGuard = 32;

    // Rows of width pixels followed by `padding` bytes.
    TestImage(A_long width, A_long height, A_long padding = 12)
        : TestImage(width, height, width * static_cast<A_long>(sizeof(Pixel)) + padding, 0)
    {
    }

    // Any geometry, hostile ones included: the buffer holds max(height, 0)
    // rows of max(rowbytes, 0) bytes, with a trailing guard long enough to
    // catch a last row written at full width past the end of the image.
    static TestImage Exact(A_long width, A_long height, A_long rowbytes)
    {
        return TestImage(width, height, rowbytes, 0);
    }

    PF_EffectWorld* world()
    {
        world_ = MakeWorld(bytes.data() + kGuard, rowbytes_, width_, height_);
        return &world_;
    }

    A_long width() const { return width_; }
    A_long height() const { return height_; }
    A_long rowbytes() const { return rowbytes_; }

    Pixel Get(A_long x, A_long y) const
    {
        Pixel p;
        std::memcpy(&p, bytes.data() + Offset(x, y), sizeof p);
        return p;
    }
    void Set(A_long x, A_long y, const Pixel& p)
    {
        std::memcpy(bytes.data() + Offset(x, y), &p, sizeof p);
    }

    // Every pixel (x, y) set to Unique(first_id + y * width + x).
    template <class D>
    void FillUnique(int first_id = 0)
    {
        for (A_long y = 0; y < height_; ++y) {
            for (A_long x = 0; x < width_; ++x) Set(x, y, Unique<D>(first_id + y * width_ + x));
        }
    }
    void Fill(const Pixel& p)
    {
        for (A_long y = 0; y < height_; ++y) {
            for (A_long x = 0; x < width_; ++x) Set(x, y, p);
        }
    }

    std::vector<unsigned char> bytes;  // guards, rows and padding

private:
    TestImage(A_long width, A_long height, A_long rowbytes, int)
        : width_(width), height_(height), rowbytes_(rowbytes)
    {
        const size_t rows = height > 0 ? static_cast<size_t>(height) : 0;
        const size_t stride = rowbytes > 0 ? static_cast<size_t>(rowbytes) : 0;
        const size_t tail = kGuard + (width > 0 ? static_cast<size_t>(width) * sizeof(Pixel) : 0);
        bytes.resize(kGuard + rows * stride + tail);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<unsigned char>((i * 37 + 11) & 0xFF);
        }
    }

    size_t Offset(A_long x, A_long y) const
    {
        return kGuard + static_cast<size_t>(y) * static_cast<size_t>(rowbytes_) +
               static_cast<size_t>(x) * sizeof(Pixel);
    }

    A_long width_, height_, rowbytes_;
    PF_EffectWorld world_{};
};

// Whole-buffer equality, naming the first differing byte by row and offset.
template <class Pixel>
::testing::AssertionResult SameBytes(const TestImage<Pixel>& actual,
                                     const TestImage<Pixel>& expected)
{
    if (actual.bytes.size() != expected.bytes.size()) {
        return ::testing::AssertionFailure() << "buffer sizes differ";
    }
    for (size_t i = 0; i < actual.bytes.size(); ++i) {
        if (actual.bytes[i] == expected.bytes[i]) continue;
        std::ostringstream where;
        const size_t guard = TestImage<Pixel>::kGuard;
        const A_long rb = expected.rowbytes();
        if (i < guard) {
            where << "leading guard byte " << i;
        } else if (rb > 0 && expected.height() > 0 &&
                   i - guard < static_cast<size_t>(rb) * static_cast<size_t>(expected.height())) {
            const size_t off = i - guard;
            where << "row " << off / static_cast<size_t>(rb) << " byte "
                  << off % static_cast<size_t>(rb) << " (pixel "
                  << off % static_cast<size_t>(rb) / sizeof(Pixel) << ")";
        } else {
            where << "trailing guard, buffer byte " << i;
        }
        return ::testing::AssertionFailure()
               << "first difference at " << where.str() << ": got "
               << int{actual.bytes[i]} << ", expected " << int{expected.bytes[i]};
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pxtest
