#include "gst/stream.h"

#include <cstring>
#include <limits>
#include <new>

#include "embed/host_services.h"
#include "render/render_frame.h"

namespace quorvel_gst {

namespace {

// Rows must be addressable in the module's 32-bit row bytes.
constexpr A_long kMaxWidth = std::numeric_limits<A_long>::max() / A_long{sizeof(PF_Pixel16)};

}  // namespace

bool Stream::Configure(const Layout& layout, quorvel_embed::Rate rate)
{
    if (layout.width <= 0 || layout.height <= 0 || layout.width > kMaxWidth) return false;
    layout_ = layout;
    rate_ = quorvel_embed::Simplified(rate);
    time_base_ = quorvel_embed::TimeBaseFor(rate);
    quorvel_embed::InitUtils(&utils_);
    Reset();
    spare_ = Frame{};
    output_ = Frame{};
    return true;
}

void Stream::Reset()
{
    history_.clear();
}

PF_EffectWorld Stream::WorldOf(const Frame& frame) const
{
    // The passes only read the sources.
    if (layout_.deep) {
        return quorvel_embed::WorldOf16(const_cast<PF_Pixel16*>(frame.pixels16.data()),
                                        layout_.width, layout_.height);
    }
    return quorvel_embed::WorldOf(const_cast<PF_Pixel*>(frame.pixels.data()), layout_.width,
                                  layout_.height);
}

void Stream::Place(int64_t number, Frame* frame)
{
    frame->number = number;
    if (!history_.empty() && number == history_.back().number) {
        std::swap(history_.back(), *frame);
        spare_ = std::move(*frame);
        return;
    }
    if (!history_.empty() && number < history_.back().number) Reset();
    history_.push_back(std::move(*frame));
}

const Stream::Frame& Stream::Pick(int64_t number) const
{
    // The latest held at or before the number, else the earliest held.
    for (size_t i = history_.size(); i-- > 1;) {
        if (history_[i].number <= number) return history_[i];
    }
    return history_.front();
}

void Stream::RenderFrame(int64_t number, const Controls& controls, Plane plane)
{
    const size_t width = static_cast<size_t>(layout_.width);
    const size_t count = width * static_cast<size_t>(layout_.height);
    Frame frame = std::move(spare_);
    spare_ = Frame{};
    if (layout_.deep) {
        frame.pixels16.resize(count);
        output_.pixels16.resize(count);
    } else {
        frame.pixels.resize(count);
        output_.pixels.resize(count);
    }
    for (A_long y = 0; y < layout_.height; ++y) {
        const unsigned char* row = plane.data + y * plane.stride;
        const size_t at = static_cast<size_t>(y) * width;
        if (layout_.deep) {
            quorvel_embed::ToAlphaFirst16(row, width, layout_.order, frame.pixels16.data() + at);
        } else {
            quorvel_embed::ToAlphaFirst(row, width, layout_.order, frame.pixels.data() + at);
        }
    }
    const int64_t last = std::numeric_limits<A_long>::max() / time_base_.time_step;
    if (number < 0 || number > last) number = number < 0 ? 0 : number % (last + 1);
    Place(number, &frame);

    PF_ParamDef params_copy[PARAM_COUNT];
    std::memcpy(params_copy, controls.controls, sizeof(params_copy));
    PF_ParamDef* params[PARAM_COUNT];
    for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &params_copy[i];
    const RenderSettings settings = ReadRenderSettings(params);

    PF_InData in_data;
    std::memset(&in_data, 0, sizeof(in_data));
    in_data.utils = &utils_;
    in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(static_cast<uintptr_t>(controls.seed));
    in_data.time_scale = time_base_.time_scale;
    in_data.time_step = time_base_.time_step;
    in_data.current_time = static_cast<A_long>(number * time_base_.time_step);
    const SourceTimes times =
        FrameSourceTimes(in_data.current_time, in_data.time_step, in_data.time_scale, settings);
    PF_EffectWorld current =
        WorldOf(Pick(quorvel_embed::FrameAt(times.current, in_data.time_step)));
    const PF_EffectWorld delayed =
        WorldOf(Pick(quorvel_embed::FrameAt(times.delayed, in_data.time_step)));
    PF_EffectWorld output = WorldOf(output_);
    // Without memory for the jitter the frame keeps the passes before it,
    // as in the module.
    (void)RenderSources(&in_data, settings, &current, &delayed, &output);

    for (A_long y = 0; y < layout_.height; ++y) {
        unsigned char* row = plane.data + y * plane.stride;
        const size_t at = static_cast<size_t>(y) * width;
        if (layout_.deep) {
            quorvel_embed::FromAlphaFirst16(output_.pixels16.data() + at, width, layout_.order,
                                            row);
        } else {
            quorvel_embed::FromAlphaFirst(output_.pixels.data() + at, width, layout_.order, row);
        }
    }

    // The frames no later frame can take go; the latest before the reach
    // stays, as it stands in for the dropped frames after it.
    const int64_t oldest =
        number - quorvel_embed::FramesReached(settings, time_base_.time_scale,
                                              time_base_.time_step) + 1;
    size_t gone = 0;
    while (gone + 1 < history_.size() && history_[gone + 1].number <= oldest) ++gone;
    if (gone > 0) {
        spare_ = std::move(history_.front());
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(gone));
    }
}

void Stream::Render(int64_t number, const Controls& controls, Plane plane)
{
    if (layout_.width <= 0) return;
    try {
        RenderFrame(number, controls, plane);
    } catch (const std::bad_alloc&) {
        // The plane is written only once the render is done, so the frame
        // goes through as it came.
        Reset();
        spare_ = Frame{};
    }
}

}  // namespace quorvel_gst
