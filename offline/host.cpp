/*
 * Routes the effect's callbacks to the host whose command is running. The effect is handed plain C
 * functions that take no host argument, so Send binds the calling thread to its host for the
 * length of the command, and each trampoline looks that binding up and forwards to the host's
 * method or its handle allocator. A Host's constructor puts the trampolines into the tables its
 * records carry. Parameter definitions arrive the same way during a command and are kept in order
 * under a lock.
 */
#include "offline/host.h"

#include "offline/foreign_layout.h"

#include <cstdarg>
#include <cstdio>

namespace ohost {

namespace {

// One binding per thread, so renders on several threads do not disturb each other. A new thread
// starts with null and its callbacks fail until a Bind is made on it.
thread_local Host* t_bound_host = nullptr;

int64_t Addr(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

// ---- C trampolines: each finds the host bound to the calling thread ----

PF_Err AddParamCB(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def)
{
    // No Enter here: AddParam records the call itself, and a second record would make an armed
    // k-th failure fire early.
    Host* host = Bind::Current();
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    return host->AddParam(effect_ref, index, def);
}

// Formats even when no host is bound; only the recording is skipped. The buffer must hold
// PF_MAX_EFFECT_MSG_LEN + 1 bytes. The result is the length of the full text, so it can exceed
// what was stored when the text was cut.
int SprintfCB(char* buffer, const char* format, ...)
{
    Host* host = Bind::Current();
    if (host && host->instrumentation().Enter("sprintf", {Addr(buffer)}) != PF_Err_NONE) return -1;
    va_list args;
    va_start(args, format);
    // The host's messages are at most PF_MAX_EFFECT_MSG_LEN characters.
    int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
    va_end(args);
    return n;
}

PF_Handle NewHandleCB(A_u_longlong size)
{
    Host* host = Bind::Current();
    if (!host) return nullptr;
    // An injected failure becomes a null handle, and since New is not reached no block is counted
    // as live.
    if (host->instrumentation().Enter("host_new_handle", {static_cast<int64_t>(size)})) {
        return nullptr;
    }
    return host->handles().New(size);
}

void* LockHandleCB(PF_Handle handle)
{
    Host* host = Bind::Current();
    if (!host) return nullptr;
    if (host->instrumentation().Enter("host_lock_handle", {Addr(handle)})) return nullptr;
    return host->handles().Lock(handle);
}

void UnlockHandleCB(PF_Handle handle)
{
    Host* host = Bind::Current();
    if (!host) return;
    // The returned error is dropped on purpose: an injected failure must not leave the block
    // locked.
    host->instrumentation().Enter("host_unlock_handle", {Addr(handle)});
    host->handles().Unlock(handle);
}

void DisposeHandleCB(PF_Handle handle)
{
    Host* host = Bind::Current();
    if (!host) return;
    host->instrumentation().Enter("host_dispose_handle", {Addr(handle)});
    host->handles().Dispose(handle);
}

// ---- Callbacks of the render commands ----

PF_Err CheckoutParamCB(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                       A_long time_step, A_u_long time_scale, PF_ParamDef* param)
{
    Host* host = Bind::Current();
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    return host->CheckoutParam(effect_ref, index, what_time, time_step, time_scale, param);
}

PF_Err CheckinParamCB(PF_ProgPtr effect_ref, PF_ParamDef* param)
{
    Host* host = Bind::Current();
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    return host->CheckinParam(effect_ref, param);
}

PF_Err CopyCB(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_rect,
              PF_Rect* dst_rect)
{
    Host* host = Bind::Current();
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    return host->Copy(effect_ref, src, dst, src_rect, dst_rect);
}

PF_Err GetPixelData16CB(PF_EffectWorld* world, PF_PixelPtr pixels, PF_Pixel16** pixel_out)
{
    Host* host = Bind::Current();
    if (!host) {
        // The effect goes by the pointer rather than the error, so it must not be left holding an
        // old value.
        if (pixel_out) *pixel_out = nullptr;
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    return host->GetPixelData16(world, pixels, pixel_out);
}

PF_Err CheckoutLayerCB(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                       const PF_RenderRequest* request, A_long what_time, A_long time_step,
                       A_u_long time_scale, PF_CheckoutResult* result)
{
    Host* host = Bind::Current();
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    return host->CheckoutLayer(effect_ref, index, checkout_id, request, what_time, time_step,
                               time_scale, result);
}

PF_Err CheckoutLayerPixelsCB(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels)
{
    Host* host = Bind::Current();
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    return host->CheckoutLayerPixels(effect_ref, checkout_id, pixels);
}

PF_Err CheckoutOutputCB(PF_ProgPtr effect_ref, PF_EffectWorld** output)
{
    Host* host = Bind::Current();
    if (!host) return PF_Err_BAD_CALLBACK_PARAM;
    return host->CheckoutOutput(effect_ref, output);
}

}  // namespace

// Keeping the previous host lets bindings nest: with A bound, a Bind to B gives B until it ends,
// then A again. Bindings must therefore end in reverse order, on the thread that made them.
Bind::Bind(Host& host) : previous_(t_bound_host) { t_bound_host = &host; }
Bind::~Bind() { t_bound_host = previous_; }
Host* Bind::Current() { return t_bound_host; }

Host::Host(PF_EffectMainFunc effect_main) : effect_main_(effect_main)
{
    utils_.host_new_handle = &NewHandleCB;
    utils_.host_lock_handle = &LockHandleCB;
    utils_.host_unlock_handle = &UnlockHandleCB;
    utils_.host_dispose_handle = &DisposeHandleCB;
    utils_.ansi.sprintf = &SprintfCB;
    utils_.copy = &CopyCB;
    utils_.get_pixel_data16 = &GetPixelData16CB;

    in_data_.inter.add_param = &AddParamCB;
    in_data_.inter.checkout_param = &CheckoutParamCB;
    in_data_.inter.checkin_param = &CheckinParamCB;
    pre_render_callbacks_.checkout_layer = &CheckoutLayerCB;
    smart_render_callbacks_.checkout_layer_pixels = &CheckoutLayerPixelsCB;
    smart_render_callbacks_.checkout_output = &CheckoutOutputCB;
    // Points into this Host, so any copy of in_data_ shares this table and is valid only while the
    // Host lives.
    in_data_.utils = &utils_;
    in_data_.appl_id = kApplIdAfterEffects;
    // 24 fps timeline: frame n at 100 n in units of 1/2400 s.
    in_data_.time_scale = 2400;
    in_data_.time_step = 100;
    MarkUnused(&in_data_);
    MarkUnused(&out_data_);
}

Host::~Host() = default;

void Host::SetEffectRef(uint64_t ref)
{
    // The number travels as a pointer value and is never an address to follow.
    in_data_.effect_ref = reinterpret_cast<PF_ProgPtr>(static_cast<uintptr_t>(ref));
}

PF_Err Host::Send(PF_Cmd cmd, PF_ParamDef* params[], PF_EffectWorld* output, void* extra)
{
    return Send(cmd, &in_data_, &out_data_, params, output, extra);
}

PF_Err Host::Send(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                  PF_EffectWorld* output, void* extra)
{
    Bind bind(*this);
    // Records that carry the host's own values in their unused fields (the
    // host's, unless a caller replaced them whole) must still carry them.
    const bool in_marked = in_data && UnusedIntact(*in_data);
    // Sampled before the call, so a null record or one without the marks is not checked
    // afterwards.
    const bool out_marked = out_data && UnusedIntact(*out_data);
    const PF_Err err = effect_main_(cmd, in_data, out_data, params, output, extra);
    // A damaged record throws even when the command returned an error, and that error is then
    // lost.
    if (in_marked) RequireUnusedIntact(*in_data, "PF_InData");
    if (out_marked) RequireUnusedIntact(*out_data, "PF_OutData");
    return err;
}

PF_Err Host::AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def)
{
    // A null def is recorded with id -1, so the faulty call still shows in the log before it is
    // rejected below.
    if (PF_Err err = instrumentation_.Enter(
            "add_param", {Addr(effect_ref), index, def ? def->uu.id : -1})) {
        return err;
    }
    // Only -1, meaning append, is accepted as a position.
    if (!def || index != -1) return PF_Err_BAD_CALLBACK_PARAM;
    std::lock_guard<std::mutex> lock(params_mutex_);
    param_defs_.push_back(*def);
    return PF_Err_NONE;
}

std::vector<PF_ParamDef> Host::ParamDefs() const
{
    std::lock_guard<std::mutex> lock(params_mutex_);
    // Returns a copy made under the lock, so the caller can walk it while definitions are added.
    return param_defs_;
}

void Host::ClearParamDefs()
{
    std::lock_guard<std::mutex> lock(params_mutex_);
    // AddParam only appends, so running the parameter setup again without this would leave the old
    // definitions in front and the new ones at shifted indexes.
    param_defs_.clear();
}

}  // namespace ohost
