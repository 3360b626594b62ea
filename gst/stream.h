// One GStreamer element's stream, without GStreamer: the frames that passed
// in order (the history the Frame Delay and FPS Override reach back to),
// the clock of the caps' rate, and one frame's render from them. The
// element holds one per instance, used only from its streaming thread.
#pragma once

#include <cstdint>
#include <vector>

#include "api/effect_api.h"
#include "embed/pixel_order.h"
#include "embed/time_base.h"
#include "host/params.h"

namespace quorvel_gst {

// What the negotiated caps say of the pixels.
struct Layout {
    A_long width = 0, height = 0;
    bool deep = false;  // 16-bit samples, else 8-bit
    quorvel_embed::ChannelOrder order;
};

// One row of a buffer's plane: `count` pixels in the layout's order.
struct Plane {
    unsigned char* data = nullptr;
    int64_t stride = 0;  // bytes from one row to the next
};

// The controls of one render: entries 1..7 of `controls` hold the values.
struct Controls {
    PF_ParamDef controls[PARAM_COUNT];
    A_u_long seed = 0;
};

class Stream {
public:
    // False when the size cannot be addressed by the module's rows. Starts
    // a new history.
    bool Configure(const Layout& layout, quorvel_embed::Rate rate);
    // A flush or a seek: the next frame starts the history again.
    void Reset();

    // Renders frame `number` from the plane in place. Frames count up: a
    // number after the latest extends the history (the frames between, if
    // any, were dropped and the latest before stands in for them), the
    // same number again replaces it, and an earlier one starts it afresh.
    // Numbers past an hour of the module's 32-bit clock count again from 0
    // (a new history). Without memory the frame passes unchanged and the
    // history restarts.
    void Render(int64_t number, const Controls& controls, Plane plane);

    size_t HeldFrames() const { return history_.size(); }

private:
    struct Frame {
        int64_t number = 0;
        std::vector<PF_Pixel> pixels;
        std::vector<PF_Pixel16> pixels16;
    };
    void Place(int64_t number, Frame* frame);
    const Frame& Pick(int64_t number) const;
    void RenderFrame(int64_t number, const Controls& controls, Plane plane);
    PF_EffectWorld WorldOf(const Frame& frame) const;

    Layout layout_;
    quorvel_embed::Rate rate_;
    quorvel_embed::TimeBase time_base_;
    std::vector<Frame> history_;  // increasing numbers, oldest first
    Frame spare_;                 // a pruned frame's memory, for the next
    Frame output_;
    PF_UtilCallbacks utils_{};
};

}  // namespace quorvel_gst
