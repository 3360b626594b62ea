/*
 * Keeps one growable byte buffer per thread, lent by reference.
 */
#include "tools/quorvel/ffmpeg/swscale_pool.h"

namespace quorvel {

namespace {

thread_local std::vector<uint8_t> t_scratch;

}  // namespace

std::vector<uint8_t>& ScratchRows()
{
    return t_scratch;
}

}  // namespace quorvel
