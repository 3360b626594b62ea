// Scratch blocks in host memory, for the passes that must read rows as they
// were while they rewrite them (channel shift, vertical jitter). A block is
// always asked for at the size of the whole image, rows and padding: that is
// what hosts have been asked for from the start. The passes use it as a
// window of a few rows, each copied in just before it is needed, so that
// their working set stays in the cache at any image size; the rest of the
// block is never touched.
#pragma once

#include "api/effect_api.h"
#include "pixel/image.h"

namespace quorvel_pixel {

// A locked host handle and its address.
struct ScratchBlock {
    PF_Handle handle;
    unsigned char* data;
};

// Asks the host for exactly ImageBytes(image) bytes and locks them; the
// contents are whatever the host gives. Returns false when the memory
// cannot be had: the host refused the handle (no other handle operation is
// then called), the handle could not be locked (it is disposed again), or
// in_data lacks one of the four handle operations (nothing is called). An
// exception thrown by a callback goes on to the caller, with the handle
// disposed.
bool TakeScratchBlock(const PF_InData* in_data, const Extent& image, ScratchBlock* block);

// Unlocks and disposes a block taken by TakeScratchBlock; disposes it also
// when unlocking throws.
void ReleaseScratchBlock(const PF_InData* in_data, const ScratchBlock& block);

// Address of row slot k of the block, rows as far apart as the image's
// (k * rowbytes + the row's pixels lie within the block for k < rows).
inline unsigned char* SlotAt(const ScratchBlock& block, const Extent& image, int64_t k)
{
    return block.data + k * image.rowbytes;
}

}  // namespace quorvel_pixel
