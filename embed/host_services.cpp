#include "embed/host_services.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quorvel_embed {

// A handle is a malloc'd cell holding the address of a second, uninitialized block. A size of 0
// still gets one byte, since malloc(0) may return null and would look like a failure.
PF_Handle NewHandle(A_u_longlong size)
{
    // Where size_t is narrower than the 64-bit size, the cast below would cut the size down and
    // allocate too little.
    if (size > std::numeric_limits<size_t>::max()) return nullptr;
    void** handle = static_cast<void**>(std::malloc(sizeof(void*)));
    if (handle == nullptr) return nullptr;
    *handle = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (*handle == nullptr) {
        std::free(handle);
        return nullptr;
    }
    return handle;
}

void* LockHandle(PF_Handle handle)
{
    return handle != nullptr ? *handle : nullptr;
}

void UnlockHandle(PF_Handle) {}

void DisposeHandle(PF_Handle handle)
{
    if (handle == nullptr) return;
    // The data block goes first, because its address is stored in the cell freed next.
    std::free(*handle);
    std::free(handle);
}

namespace {

// Rows are packed, so a pixel's size is the row's over its width.
size_t PixelBytes(const PF_EffectWorld& world)
{
    return world.width > 0 ? static_cast<size_t>(world.rowbytes / world.width) : 0;
}

}  // namespace

// The copy is rows of pixels, the two worlds of one depth.
PF_Err CopyWorld(PF_ProgPtr, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect*, PF_Rect*)
{
    const A_long rows = std::min(src->height, dst->height);
    const size_t bytes =
        PixelBytes(*src) * static_cast<size_t>(std::min(src->width, dst->width));
    for (A_long y = 0; y < rows; ++y) {
        std::memcpy(static_cast<char*>(dst->data) + int64_t{y} * dst->rowbytes,
                    static_cast<const char*>(src->data) + int64_t{y} * src->rowbytes, bytes);
    }
    return PF_Err_NONE;
}

PF_Err PixelData16(PF_EffectWorld* world, PF_PixelPtr, PF_Pixel16** pixel_out)
{
    *pixel_out = PixelBytes(*world) == sizeof(PF_Pixel16) ? static_cast<PF_Pixel16*>(world->data)
                                                          : nullptr;
    return PF_Err_NONE;
}

void InitUtils(PF_UtilCallbacks* utils)
{
    std::memset(utils, 0, sizeof(*utils));
    utils->copy = &CopyWorld;
    utils->get_pixel_data16 = &PixelData16;
    utils->host_new_handle = &NewHandle;
    utils->host_lock_handle = &LockHandle;
    utils->host_unlock_handle = &UnlockHandle;
    utils->host_dispose_handle = &DisposeHandle;
}

namespace {

// The set-up's add_param: keeps each definition at its parameter ID.
PF_Err CollectParam(PF_ProgPtr ref, PF_ParamIndex, PF_ParamDefPtr def)
{
    // ReadDefinitions passes its array through effect_ref, the one value handed back to add_param.
    PF_ParamDef* defs = reinterpret_cast<PF_ParamDef*>(ref);
    // The ID indexes the array directly, so one outside the controls is refused before the write.
    if (def->uu.id < PARAM_FRAME_DELAY || def->uu.id >= PARAM_COUNT) return PF_Err_INVALID_INDEX;
    defs[def->uu.id] = *def;
    return PF_Err_NONE;
}

}  // namespace

void ReadDefinitions(PF_ParamDef defs[PARAM_COUNT])
{
    std::memset(defs, 0, sizeof(PF_ParamDef) * PARAM_COUNT);
    PF_InData in_data;
    std::memset(&in_data, 0, sizeof(in_data));
    in_data.inter.add_param = &CollectParam;
    in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(defs);
    PF_OutData out_data;
    std::memset(&out_data, 0, sizeof(out_data));
    (void)ParamsSetup(&in_data, &out_data);
}

void Range(const PF_ParamDef& def, double* lo, double* hi)
{
    // The type decides which union member holds the limits; reading another member would give
    // meaningless numbers.
    switch (def.param_type) {
        case PF_Param_SLIDER:
            *lo = def.u.sd.valid_min;
            *hi = def.u.sd.valid_max;
            return;
        case PF_Param_POPUP:
            *lo = 1;
            *hi = def.u.pd.num_choices;
            return;
        default:
            *lo = def.u.fs_d.valid_min;
            *hi = def.u.fs_d.valid_max;
            return;
    }
}

int64_t FrameAt(A_long time, A_long time_step)
{
    const int64_t q = time / time_step;
    return (time % time_step != 0 && time < 0) ? q - 1 : q;
}

int64_t FramesReached(const RenderSettings& settings, A_u_long time_scale, A_long time_step)
{
    double step = 0;
    if (settings.fpsOverride > 0) {
        step = double(time_scale) / settings.fpsOverride / double(time_step);
    }
    return static_cast<int64_t>(std::ceil(settings.frameDelay + step)) + 2;
}

PF_EffectWorld WorldOf(PF_Pixel* pixels, A_long width, A_long height)
{
    PF_EffectWorld world{};
    world.data = pixels;
    world.rowbytes = width * A_long{sizeof(PF_Pixel)};
    world.width = width;
    world.height = height;
    return world;
}

PF_EffectWorld WorldOf16(PF_Pixel16* pixels, A_long width, A_long height)
{
    PF_EffectWorld world{};
    world.data = pixels;
    world.rowbytes = width * A_long{sizeof(PF_Pixel16)};
    world.width = width;
    world.height = height;
    return world;
}

}  // namespace quorvel_embed
