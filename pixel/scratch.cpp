#include "pixel/scratch.h"

// A block the size of the whole image is asked for with one 64-bit count and
// addressed with size_t; the effect ships only for 64-bit hosts.
static_assert(sizeof(size_t) >= sizeof(uint64_t), "image byte counts need a 64-bit size_t");

namespace quorvel_pixel {

bool TakeScratchBlock(const PF_InData* in_data, const Extent& image, ScratchBlock* block)
{
    if (in_data == nullptr || in_data->utils == nullptr) return false;
    const PF_UtilCallbacks& utils = *in_data->utils;
    if (utils.host_new_handle == nullptr || utils.host_lock_handle == nullptr ||
        utils.host_unlock_handle == nullptr || utils.host_dispose_handle == nullptr) {
        return false;
    }

    const uint64_t bytes = ImageBytes(image);
    const PF_Handle handle = utils.host_new_handle(bytes);
    if (handle == nullptr) return false;
    // Some hosts report failure by throwing from a callback; the handle is
    // still released before the exception goes on to the caller.
    void* data = nullptr;
    try {
        data = utils.host_lock_handle(handle);
    } catch (...) {
        utils.host_dispose_handle(handle);
        throw;
    }
    if (data == nullptr) {
        // A handle that cannot be locked is as good as no memory.
        utils.host_dispose_handle(handle);
        return false;
    }
    block->handle = handle;
    block->data = static_cast<unsigned char*>(data);
    return true;
}

void ReleaseScratchBlock(const PF_InData* in_data, const ScratchBlock& block)
{
    const PF_UtilCallbacks& utils = *in_data->utils;
    try {
        utils.host_unlock_handle(block.handle);
    } catch (...) {
        utils.host_dispose_handle(block.handle);
        throw;
    }
    utils.host_dispose_handle(block.handle);
}

}  // namespace quorvel_pixel
