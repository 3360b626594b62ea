// The effect applied as a host applies it, for every command that renders:
// the module loaded, one instance set up on the clip's clock, its controls
// checked against the command's names and set from their values (plain or
// keyed), and the source window the render's frame cache needs.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "offline/host.h"
#include "offline/keyframes.h"
#include "tools/quorvel/control_keys.h"
#include "tools/quorvel/frame_io.h"
#include "tools/quorvel/look_file.h"

namespace quorvel {

// Parameter index (1..7) -> the control's value over time.
using ControlCurves = std::map<int, ohost::Keyframes>;

class EffectInstance {
public:
    EffectInstance() = default;
    ~EffectInstance();  // sets the instance down
    EffectInstance(const EffectInstance&) = delete;
    EffectInstance& operator=(const EffectInstance&) = delete;

    // Loads `module_path` ("" for the module beside the executable) and sets
    // up an instance on `clock`, whose effect_ref has low 32 bits exactly
    // `seed` (they feed the jitter). False with a one-line reason.
    bool Start(const std::string& module_path, TimeBase clock, uint32_t seed, std::string* error);

    ohost::Host& host() { return *host_; }
    // The module's definitions of the seven controls, in parameter order.
    const std::vector<PF_ParamDef>& defs() const { return defs_; }

    // Every control's curve: those of `texts` on `clock`, the rest at the
    // module's defaults. `warnings` gets a line for each value that lies
    // outside its control's range (passed on all the same: the effect
    // clamps it). False with a one-line reason when a value is malformed or
    // its keys are out of order on this clock.
    bool Curves(const ControlTexts& texts, const KeyClock& clock, ControlCurves* curves,
                std::vector<std::string>* warnings, std::string* error) const;
    // Hands the host every control's curve.
    void Apply(const ControlCurves& curves);

private:
    std::unique_ptr<ohost::Module> module_;
    std::unique_ptr<ohost::Host> host_;
    bool started_ = false;
    std::vector<PF_ParamDef> defs_;
};

// How many source frames before (`back`) and after (`ahead`) a frame a render
// may need, for Frame Delay and FPS Override values (clamped to their
// definitions' ranges) at time base `tb`.
void SourceWindow(double delay, double fps, const PF_ParamDef& delay_def,
                  const PF_ParamDef& fps_def, TimeBase tb, A_long* back, A_long* ahead);
// The same for controls that move: the window of the longest delay and the
// slowest FPS Override the curves reach (any frame's needs lie within it).
void SourceWindow(const ControlCurves& curves, const std::vector<PF_ParamDef>& defs, TimeBase tb,
                  A_long* back, A_long* ahead);

}  // namespace quorvel
