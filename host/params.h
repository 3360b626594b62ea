// The effect's controls: their definitions for the host, and their clamped
// values for one render.
#pragma once

#include "api/effect_api.h"

// Positions in the host's parameter array; for the seven controls the
// parameter ID equals the index. The input layer is supplied by the host.
enum {
    PARAM_INPUT = 0,
    PARAM_FRAME_DELAY = 1,
    PARAM_BLEND_MODE = 2,
    PARAM_PIXEL_SIZE = 3,
    PARAM_FPS_OVERRIDE = 4,
    PARAM_RGB_SHIFT = 5,
    PARAM_VERTICAL_JITTER = 6,
    PARAM_SCANLINE_OPACITY = 7,
    PARAM_COUNT = 8,
};

// Blend Mode popup choices, numbered from 1 as the host numbers them.
enum {
    BLEND_NORMAL = 1,
    BLEND_ADD = 2,
    BLEND_SCREEN = 3,
};

// The seven control values of one render, each clamped to its range.
struct RenderSettings {
    A_long frameDelay;       // timeline frames, 0 to 15
    A_long blendMode;        // BLEND_*, 1 to 3
    double pixelSize;        // block edge in pixels, 1 to 10
    double fpsOverride;      // frames per second, 1 to 60; 24 means none
    double rgbShift;         // pixels, 0 to 50
    double verticalJitter;   // rows, 0 to 50
    double scanlineOpacity;  // percent, 0 to 100
};

// Bounds shared by the render and the smart pre-render.
constexpr A_long kFrameDelayMin = 0, kFrameDelayMax = 15;
constexpr double kFpsOverrideMin = 1.0, kFpsOverrideMax = 60.0;

// Strict comparisons: a bound comes back unchanged, and so does a NaN.
A_long ClampInt(A_long v, A_long lo, A_long hi);
double ClampDouble(double v, double lo, double hi);

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);

// params[1..7] hold current values; params[0] (the input layer) is not read.
RenderSettings ReadRenderSettings(PF_ParamDef* const params[]);
