// Host-owned images and the in-memory clip.
#include <cstring>
#include <limits>
#include <stdexcept>

#include "offline/foreign_layout.h"
#include "offline/host.h"

namespace ohost {

// Allocates zero-filled pixel buffers described by a PF_EffectWorld, compares them, tests whether
// another header stays inside one, and keeps shared frames in an indexed list. The constructor
// fixes the row stride and stores the buffer's address in the header, so resizing the storage
// later would leave that pointer stale. Row addressing steps by the stride, while the two checks
// use PixelBytes to leave out row padding.
int PixelBytes(Depth depth)
{
    switch (depth) {
        case Depth::k8: return static_cast<int>(sizeof(PF_Pixel));
        case Depth::k16: return static_cast<int>(sizeof(PF_Pixel16));
        case Depth::kFloat: return static_cast<int>(sizeof(PF_PixelFloat));
    }
    return 0;
}

World::World(Depth depth, A_long width, A_long height, A_long row_padding_bytes) : depth_(depth)
{
    if (width < 0 || height < 0 || row_padding_bytes < 0) {
        throw std::invalid_argument("a world's size and row padding cannot be negative");
    }
    // Formed in 64 bits so that the range test sees the true size before it is narrowed to A_long.
    const int64_t rowbytes = int64_t{width} * PixelBytes(depth) + row_padding_bytes;
    if (rowbytes > std::numeric_limits<A_long>::max()) {
        throw std::invalid_argument("a world's rows must fit in A_long rowbytes");
    }
    storage_.assign(static_cast<size_t>(rowbytes) * static_cast<size_t>(height), 0);
    world_.data = storage_.empty() ? nullptr : storage_.data();
    world_.rowbytes = static_cast<A_long>(rowbytes);
    world_.width = width;
    world_.height = height;
    MarkUnused(&world_);
}

World::~World() = default;

uint8_t* World::row(A_long y)
{
    return storage_.data() + int64_t{y} * world_.rowbytes;
}

const uint8_t* World::row(A_long y) const
{
    return storage_.data() + int64_t{y} * world_.rowbytes;
}

bool World::SamePixels(const World& other) const
{
    if (depth_ != other.depth_ || width() != other.width() || height() != other.height()) {
        return false;
    }
    // Padding is left out, so worlds with different strides can match. The comparison is bitwise:
    // float 0.0 and -0.0 differ, identical NaNs match.
    const size_t n = static_cast<size_t>(width()) * static_cast<size_t>(PixelBytes(depth_));
    for (A_long y = 0; y < height(); ++y) {
        if (n > 0 && std::memcmp(row(y), other.row(y), n) != 0) return false;
    }
    return true;
}

bool World::Contains(const PF_EffectWorld& view) const
{
    if (view.data != world_.data || view.width < 0 || view.height < 0) return false;
    if (view.width == 0 || view.height == 0) return true;
    const int64_t row_bytes = int64_t{view.width} * PixelBytes(depth_);
    if (view.rowbytes < row_bytes) return false;
    // The last row needs its pixels but not its padding: two rows of three 8-bit pixels at stride
    // 16 end at 16 + 12 = 28.
    const int64_t last_byte = int64_t{view.height - 1} * view.rowbytes + row_bytes;
    return last_byte <= static_cast<int64_t>(storage_.size());
}

FrameList::FrameList(std::vector<std::shared_ptr<const World>> frames) : frames_(std::move(frames))
{
}

void FrameList::Add(std::shared_ptr<const World> frame)
{
    frames_.push_back(std::move(frame));
}

A_long FrameList::FrameCount() const
{
    return static_cast<A_long>(frames_.size());
}

std::shared_ptr<const World> FrameList::Frame(A_long index)
{
    // An empty list gives null for every index.
    if (index < 0 || index >= FrameCount()) return nullptr;
    return frames_[static_cast<size_t>(index)];
}

}  // namespace ohost
