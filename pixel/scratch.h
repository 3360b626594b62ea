// Whole-image scratch copies in host memory, for the passes that must read
// the image as it was while they rewrite it (channel shift, vertical jitter).
#pragma once

#include "api/effect_api.h"
#include "pixel/image.h"

namespace quorvel_pixel {

// A locked host handle holding a byte-for-byte copy of an image, laid out
// like it (rows rowbytes apart, padding included).
struct ScratchCopy {
    PF_Handle handle;
    unsigned char* data;
};

// Asks the host for exactly ImageBytes(image) bytes, locks them and copies
// the image in. Returns false when the memory cannot be had: the host
// refused the handle (no other handle operation is then called), the handle
// could not be locked (it is disposed again), or in_data lacks one of the
// four handle operations (nothing is called). An exception thrown by a
// callback goes on to the caller, with the handle disposed.
bool TakeScratchCopy(const PF_InData* in_data, const Extent& image, ScratchCopy* copy);

// Unlocks and disposes a copy taken by TakeScratchCopy; disposes it also
// when unlocking throws.
void ReleaseScratchCopy(const PF_InData* in_data, const ScratchCopy& copy);

// The copy seen as an image of the same geometry.
inline Extent ExtentOfCopy(const ScratchCopy& copy, const Extent& image)
{
    return Extent{copy.data, image.rowbytes, image.rows, image.cols};
}

}  // namespace quorvel_pixel
