// The host's side of rendering: the instance lifecycle, the layer and
// control checkouts, the utility callbacks the render uses, and the SmartFX
// pre-render / render pair.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include "offline/foreign_layout.h"
#include "offline/host.h"

namespace ohost {

namespace {

int64_t Addr(const void* p)
{
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
}

bool IsZeroed(const PF_ParamDef& def)
{
    static const PF_ParamDef kZero{};
    return std::memcmp(&def, &kZero, sizeof(def)) == 0;
}

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// A control value as an integer field holds it: nearest, halves up,
// saturated, NaN 0. A slider or popup carries whole values only, so a value
// between keys is rounded here, once, and by the effect's own rule: it snaps
// source times to its FPS Override grid with floor(x + 0.5) too.
A_long ToLong(double v)
{
    if (std::isnan(v)) return 0;
    const double r = std::floor(v + 0.5);
    if (r >= 2147483647.0) return std::numeric_limits<A_long>::max();
    if (r <= -2147483648.0) return std::numeric_limits<A_long>::min();
    return static_cast<A_long>(r);
}

// The value a control's definition holds, as a double.
double ControlValue(const PF_ParamDef& def)
{
    switch (def.param_type) {
        case PF_Param_SLIDER: return def.u.sd.value;
        case PF_Param_POPUP: return def.u.pd.value;
        case PF_Param_FLOAT_SLIDER: return def.u.fs_d.value;
        default: return std::numeric_limits<double>::quiet_NaN();
    }
}

PF_LRect Rect(A_long left, A_long top, A_long right, A_long bottom)
{
    PF_LRect r{};
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    return r;
}

PF_LRect Intersect(const PF_LRect& a, const PF_LRect& b)
{
    const PF_LRect r = Rect(std::max(a.left, b.left), std::max(a.top, b.top),
                            std::min(a.right, b.right), std::min(a.bottom, b.bottom));
    if (r.left >= r.right || r.top >= r.bottom) return Rect(0, 0, 0, 0);
    return r;
}

}  // namespace

struct Host::RenderCall {
    enum class Phase { kClassic, kPreRender, kSmartRender };

    RenderCall(Host& host, A_long current_time, World* output_world, Phase first_phase)
        : in_data(host.in_data_), output(output_world), phase(first_phase), previous(current)
    {
        in_data.current_time = current_time;
        std::memset(&out_data, 0, sizeof(out_data));
        MarkUnused(&out_data);
        {
            std::lock_guard<std::mutex> lock(host.render_mutex_);
            source = host.input_;
        }
        current = this;
    }
    ~RenderCall() { current = previous; }
    RenderCall(const RenderCall&) = delete;
    RenderCall& operator=(const RenderCall&) = delete;

    PF_InData in_data;
    PF_OutData out_data;
    World* output;
    Phase phase;
    std::shared_ptr<FrameSource> source;  // as it was when the render began
    // What the pre-render announced under each checkout ID.
    std::map<A_long, std::shared_ptr<const World>> announced;
    // Every frame handed out in this call, so the utility callbacks can
    // recognise the host's own worlds in the records the effect passes.
    std::vector<std::shared_ptr<const World>> held;
    // Layer pixels of the smart render; released when the call ends.
    std::deque<PF_EffectWorld> layer_pixels;
    RenderCall* previous;

    static thread_local RenderCall* current;
};

thread_local Host::RenderCall* Host::RenderCall::current = nullptr;

// ---- Instance lifecycle -------------------------------------------------

PF_Err Host::Start()
{
    PF_Err err = Send(PF_Cmd_GLOBAL_SETUP);
    if (err == PF_Err_NONE) {
        ClearParamDefs();
        err = Send(PF_Cmd_PARAMS_SETUP);
    }
    if (err == PF_Err_NONE) {
        err = Send(PF_Cmd_SEQUENCE_SETUP);
        in_data_.sequence_data = out_data_.sequence_data;
    }
    return err;
}

PF_Err Host::Finish()
{
    const PF_Err err = Send(PF_Cmd_SEQUENCE_SETDOWN);
    // The effect disposed of the record (or there was none).
    in_data_.sequence_data = nullptr;
    return err;
}

// ---- Rendering ----------------------------------------------------------

void Host::SetInput(std::shared_ptr<FrameSource> source)
{
    std::lock_guard<std::mutex> lock(render_mutex_);
    input_ = std::move(source);
}

void Host::SetParamValue(PF_ParamIndex index, double value)
{
    SetParamKeys(index, Keyframes(value));
}

void Host::SetParamKeys(PF_ParamIndex index, Keyframes keys)
{
    std::lock_guard<std::mutex> lock(render_mutex_);
    values_.insert_or_assign(index, std::move(keys));
}

size_t Host::OpenCheckouts() const
{
    std::lock_guard<std::mutex> lock(render_mutex_);
    return open_.size();
}

size_t Host::ZeroedCheckins() const
{
    std::lock_guard<std::mutex> lock(render_mutex_);
    return zeroed_checkins_;
}

size_t Host::UnmatchedCheckins() const
{
    std::lock_guard<std::mutex> lock(render_mutex_);
    return unmatched_checkins_;
}

PF_Err Host::ControlDef(PF_ParamIndex index, double time, PF_ParamDef* def) const
{
    {
        std::lock_guard<std::mutex> lock(params_mutex_);
        if (index < 1 || static_cast<size_t>(index) > param_defs_.size()) {
            return PF_Err_INVALID_INDEX;
        }
        *def = param_defs_[static_cast<size_t>(index) - 1];
    }
    std::lock_guard<std::mutex> lock(render_mutex_);
    auto it = values_.find(index);
    if (it == values_.end()) return PF_Err_NONE;
    const double value = it->second.At(time);
    switch (def->param_type) {
        case PF_Param_SLIDER: def->u.sd.value = ToLong(value); break;
        case PF_Param_POPUP: def->u.pd.value = ToLong(value); break;
        case PF_Param_FLOAT_SLIDER: def->u.fs_d.value = value; break;
        default: break;
    }
    return PF_Err_NONE;
}

PF_Err Host::FrameAt(const RenderCall* call, A_long time, std::shared_ptr<const World>* frame)
{
    std::shared_ptr<FrameSource> source;
    if (call) {
        source = call->source;
    } else {
        std::lock_guard<std::mutex> lock(render_mutex_);
        source = input_;
    }
    const A_long step = call ? call->in_data.time_step : in_data_.time_step;
    // Without a clip, or without a timeline to place its frames on, there
    // is no layer to hand out.
    if (!source || step <= 0) return PF_Err_BAD_CALLBACK_PARAM;
    const A_long count = source->FrameCount();
    if (count <= 0) return PF_Err_BAD_CALLBACK_PARAM;
    int64_t index = FloorDiv(time, step);
    if (index < 0) index = 0;
    if (index >= count) index = count - 1;
    *frame = source->Frame(static_cast<A_long>(index));
    return *frame ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

const World* Host::FindWorld(const RenderCall* call, const PF_EffectWorld* view) const
{
    if (!call || !view) return nullptr;
    // Only the host's own records (or whole copies of them), as a host that
    // keeps its own data in a world record would: not one the effect made up.
    if (!UnusedIntact(*view)) return nullptr;
    if (call->output && call->output->Contains(*view)) return call->output;
    for (const auto& frame : call->held) {
        if (frame->Contains(*view)) return frame.get();
    }
    return nullptr;
}

PF_Err Host::RenderClassic(A_long current_time, World* output)
{
    // The parameter array the effect asked for in PARAMS_SETUP: the layer
    // and the controls it added.
    const size_t count = ParamDefs().size() + 1;
    if (!output || out_data_.num_params < 2 || static_cast<size_t>(out_data_.num_params) != count) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    RenderCall call(*this, current_time, output, RenderCall::Phase::kClassic);

    std::vector<PF_ParamDef> defs(count);
    std::vector<PF_ParamDef*> params(count);
    std::memset(defs.data(), 0, count * sizeof(PF_ParamDef));
    // params[0]: the layer at the current time, as a host passes it.
    defs[0].param_type = PF_Param_LAYER;
    std::shared_ptr<const World> layer;
    if (FrameAt(&call, current_time, &layer) == PF_Err_NONE) {
        defs[0].u.ld = *layer->get();
        call.held.push_back(layer);
    }
    for (size_t i = 1; i < count; ++i) {
        if (PF_Err err = ControlDef(static_cast<PF_ParamIndex>(i), current_time, &defs[i])) {
            return err;
        }
    }
    for (size_t i = 0; i < count; ++i) params[i] = &defs[i];
    return Send(PF_Cmd_RENDER, &call.in_data, &call.out_data, params.data(), output->get(),
                nullptr);
}

PF_Err Host::RenderSmart(A_long current_time, World* output, PF_PreRenderOutput* pre_render)
{
    if (!output || out_data_.num_params < 2 ||
        static_cast<size_t>(out_data_.num_params) != ParamDefs().size() + 1) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    RenderCall call(*this, current_time, output, RenderCall::Phase::kPreRender);

    PF_PreRenderInput input{};
    input.output_request.rect = Rect(0, 0, output->width(), output->height());
    PF_PreRenderOutput pre_output{};
    MarkUnused(&pre_output);
    PF_PreRenderExtra pre_extra{};
    pre_extra.input = &input;
    pre_extra.output = &pre_output;
    pre_extra.cb = &pre_render_callbacks_;
    PF_Err err =
        Send(PF_Cmd_SMART_PRE_RENDER, &call.in_data, &call.out_data, nullptr, nullptr, &pre_extra);
    RequireUnusedIntact(pre_output, "PF_PreRenderOutput");
    if (pre_render) *pre_render = pre_output;
    if (err != PF_Err_NONE) return err;

    call.phase = RenderCall::Phase::kSmartRender;
    PF_SmartRenderExtra extra{};
    extra.cb = &smart_render_callbacks_;
    return Send(PF_Cmd_SMART_RENDER, &call.in_data, &call.out_data, nullptr, nullptr, &extra);
}

// ---- Callbacks ----------------------------------------------------------

PF_Err Host::CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param)
{
    // A control's definition at the time asked for is worked out first (it
    // has no effect on anything), so the call's record can show its value.
    PF_ParamDef def;
    std::memset(&def, 0, sizeof(def));
    const PF_Err control_err = index == 0 ? PF_Err_NONE : ControlDef(index, what_time, &def);
    const double value = index == 0 || control_err ? std::numeric_limits<double>::quiet_NaN()
                                                   : ControlValue(def);
    if (PF_Err err = instrumentation_.Enter("checkout_param",
                                            {Addr(effect_ref), index, what_time, time_step,
                                             static_cast<int64_t>(time_scale), Addr(param)},
                                            value)) {
        return err;
    }
    if (!param) return PF_Err_BAD_CALLBACK_PARAM;
    RenderCall* call = RenderCall::current;
    OpenCheckout open{index, what_time, nullptr};
    if (index == 0) {
        if (PF_Err err = FrameAt(call, what_time, &open.frame)) return err;
        // The effect takes its sources to have the output's depth.
        if (call && call->output && open.frame->depth() != call->output->depth()) {
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        def.param_type = PF_Param_LAYER;
        def.u.ld = *open.frame->get();
        if (call) call->held.push_back(open.frame);
    } else if (control_err) {
        return control_err;
    }
    *param = def;
    std::lock_guard<std::mutex> lock(render_mutex_);
    open_.emplace(param, std::move(open));
    return PF_Err_NONE;
}

PF_Err Host::CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef* param)
{
    const PF_Err injected =
        instrumentation_.Enter("checkin_param", {Addr(effect_ref), Addr(param)});
    if (!param) return PF_Err_BAD_CALLBACK_PARAM;
    std::lock_guard<std::mutex> lock(render_mutex_);
    auto it = open_.find(param);
    if (it != open_.end()) {
        open_.erase(it);
        return injected;
    }
    if (IsZeroed(*param)) {
        ++zeroed_checkins_;
        return injected;
    }
    ++unmatched_checkins_;
    return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err Host::Copy(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                  PF_Rect* src_rect, PF_Rect* dst_rect)
{
    if (PF_Err err = instrumentation_.Enter(
            "copy", {Addr(effect_ref), Addr(src), Addr(dst), Addr(src_rect), Addr(dst_rect)})) {
        return err;
    }
    // Whole worlds only, of the same size and depth, each addressing only
    // its own memory: anything else is refused rather than overflowed.
    if (!src || !dst || src_rect || dst_rect) return PF_Err_BAD_CALLBACK_PARAM;
    if (src->width != dst->width || src->height != dst->height) return PF_Err_BAD_CALLBACK_PARAM;
    if (src->width == 0 || src->height == 0) return PF_Err_NONE;
    const RenderCall* call = RenderCall::current;
    const World* from = FindWorld(call, src);
    const World* to = FindWorld(call, dst);
    if (!from || !to || from->depth() != to->depth()) return PF_Err_BAD_CALLBACK_PARAM;
    const size_t row_bytes =
        static_cast<size_t>(src->width) * static_cast<size_t>(PixelBytes(to->depth()));
    for (A_long y = 0; y < src->height; ++y) {
        std::memmove(static_cast<uint8_t*>(dst->data) + int64_t{y} * dst->rowbytes,
                     static_cast<const uint8_t*>(src->data) + int64_t{y} * src->rowbytes,
                     row_bytes);
    }
    return PF_Err_NONE;
}

PF_Err Host::GetPixelData16(PF_EffectWorld* world, PF_PixelPtr pixels, PF_Pixel16** pixel_out)
{
    const PF_Err injected =
        instrumentation_.Enter("get_pixel_data16", {Addr(world), Addr(pixels), Addr(pixel_out)});
    if (!pixel_out) return PF_Err_BAD_CALLBACK_PARAM;
    *pixel_out = nullptr;
    const World* known = FindWorld(RenderCall::current, world);
    if (known && known->depth() == Depth::k16) *pixel_out = static_cast<PF_Pixel16*>(world->data);
    return injected;
}

PF_Err Host::CheckoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                           const PF_RenderRequest* request, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_CheckoutResult* result)
{
    const PF_LRect asked = request ? request->rect : Rect(0, 0, 0, 0);
    if (PF_Err err = instrumentation_.Enter(
            "checkout_layer",
            {Addr(effect_ref), index, checkout_id, asked.left, asked.top, asked.right, asked.bottom,
             what_time, time_step, static_cast<int64_t>(time_scale), Addr(result)})) {
        return err;
    }
    if (index != 0) return PF_Err_INVALID_INDEX;
    RenderCall* call = RenderCall::current;
    if (!request || !result) return PF_Err_BAD_CALLBACK_PARAM;
    if (call && call->phase != RenderCall::Phase::kPreRender) return PF_Err_BAD_CALLBACK_PARAM;
    std::shared_ptr<const World> frame;
    if (PF_Err err = FrameAt(call, what_time, &frame)) return err;
    // The layer can give what was asked of it within its own bounds.
    const PF_LRect bounds = Rect(0, 0, frame->width(), frame->height());
    result->result_rect = Intersect(asked, bounds);
    result->max_result_rect = bounds;
    if (call) {
        call->announced[checkout_id] = frame;
        call->held.push_back(frame);
    }
    return PF_Err_NONE;
}

PF_Err Host::CheckoutLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels)
{
    if (PF_Err err = instrumentation_.Enter("checkout_layer_pixels",
                                            {Addr(effect_ref), checkout_id, Addr(pixels)})) {
        return err;
    }
    RenderCall* call = RenderCall::current;
    if (!pixels || !call || call->phase != RenderCall::Phase::kSmartRender) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Only what the pre-render of this frame announced.
    auto it = call->announced.find(checkout_id);
    if (it == call->announced.end()) return PF_Err_BAD_CALLBACK_PARAM;
    if (call->output && it->second->depth() != call->output->depth()) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    call->layer_pixels.push_back(*it->second->get());
    *pixels = &call->layer_pixels.back();
    return PF_Err_NONE;
}

PF_Err Host::CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output)
{
    if (PF_Err err = instrumentation_.Enter("checkout_output", {Addr(effect_ref), Addr(output)})) {
        return err;
    }
    RenderCall* call = RenderCall::current;
    if (!output || !call || call->phase != RenderCall::Phase::kSmartRender || !call->output) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *output = call->output->get();
    return PF_Err_NONE;
}

}  // namespace ohost
