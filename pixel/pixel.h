// Pixel processing: channel clamps, blend and scanline kernels, and the four
// image passes, each in an 8-bit, a 16-bit and a float variant. Everything
// here works on plain image buffers; the only host services used are the four
// handle operations of in_data->utils (channel shift and vertical jitter).
#pragma once

#include "api/effect_api.h"

// ---- Clamps -------------------------------------------------------------
A_u_char ClampByte(A_long v);
A_u_short Clamp16(A_long v);
PF_FpShort ClampFloat(PF_FpShort v);

// ---- Blend kernels (mode 2 Add, 3 Screen; anything else copies base) ----
void ApplyBlendMode(const PF_Pixel* base, const PF_Pixel* blend, A_long mode, PF_Pixel* result);
void ApplyBlendMode16(const PF_Pixel16* base, const PF_Pixel16* blend, A_long mode,
                      PF_Pixel16* result);
void ApplyBlendModeFloat(const PF_PixelFloat* base, const PF_PixelFloat* blend, A_long mode,
                         PF_PixelFloat* result);

// ---- Scanline kernels: darken rows 0-3 of every 8 by opacity percent ----
void ApplyScanline(PF_Pixel* pixel, A_long row, double opacity);
void ApplyScanline16(PF_Pixel16* pixel, A_long row, double opacity);
void ApplyScanlineFloat(PF_PixelFloat* pixel, A_long row, double opacity);

// ---- Interlaced composite ----------------------------------------------
void ComposeInterlaced(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                       PF_EffectWorld* output, A_long blendMode, double scanlineOpacity);
void ComposeInterlaced16(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                         PF_EffectWorld* output, A_long blendMode, double scanlineOpacity);
void ComposeInterlacedFloat(const PF_EffectWorld* current, const PF_EffectWorld* delayed,
                            PF_EffectWorld* output, A_long blendMode, double scanlineOpacity);

// ---- RGB channel shift (in place; silently skipped without memory) ------
void ApplyRGBShift(const PF_InData* in_data, PF_EffectWorld* output, double rgbShift);
void ApplyRGBShift16(const PF_InData* in_data, PF_EffectWorld* output, double rgbShift);
void ApplyRGBShiftFloat(const PF_InData* in_data, PF_EffectWorld* output, double rgbShift);

// ---- Pixelate (in place; always PF_Err_NONE) -----------------------------
PF_Err ApplyPixelate(PF_EffectWorld* output, double pixelSize);
PF_Err ApplyPixelate16(PF_EffectWorld* output, double pixelSize);
PF_Err ApplyPixelateFloat(PF_EffectWorld* output, double pixelSize);

// ---- Composite, channel shift and pixelate in one sweep -----------------
// The same output, the same host calls and the same outcome without scratch
// memory as ComposeInterlaced, then ApplyRGBShift, then (for pixelSize above
// 1.01) ApplyPixelate; the render's sequence runs this when the jitter
// does not run.
void ComposeShiftPixelate(const PF_InData* in_data, const PF_EffectWorld* current,
                          const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long blendMode,
                          double scanlineOpacity, double rgbShift, double pixelSize);
void ComposeShiftPixelate16(const PF_InData* in_data, const PF_EffectWorld* current,
                            const PF_EffectWorld* delayed, PF_EffectWorld* output, A_long blendMode,
                            double scanlineOpacity, double rgbShift, double pixelSize);
void ComposeShiftPixelateFloat(const PF_InData* in_data, const PF_EffectWorld* current,
                               const PF_EffectWorld* delayed, PF_EffectWorld* output,
                               A_long blendMode, double scanlineOpacity, double rgbShift,
                               double pixelSize);

// ---- All four passes in one sweep ----------------------------------------
// The same output, the same host calls, the same generator state and the
// same result as the four passes called one by one (ComposeInterlaced,
// ApplyRGBShift, ApplyPixelate above 1.01, ApplyVerticalJitter): without the
// jitter's scratch memory the frame keeps the first three passes and the
// result is PF_Err_OUT_OF_MEMORY. The render's sequence runs this when the
// jitter runs; each output row is written once.
PF_Err ComposeShiftPixelateJitter(const PF_InData* in_data, const PF_EffectWorld* current,
                                  const PF_EffectWorld* delayed, PF_EffectWorld* output,
                                  A_long blendMode, double scanlineOpacity, double rgbShift,
                                  double pixelSize, A_u_long* state, double verticalJitter);
PF_Err ComposeShiftPixelateJitter16(const PF_InData* in_data, const PF_EffectWorld* current,
                                    const PF_EffectWorld* delayed, PF_EffectWorld* output,
                                    A_long blendMode, double scanlineOpacity, double rgbShift,
                                    double pixelSize, A_u_long* state, double verticalJitter);
PF_Err ComposeShiftPixelateJitterFloat(const PF_InData* in_data, const PF_EffectWorld* current,
                                       const PF_EffectWorld* delayed, PF_EffectWorld* output,
                                       A_long blendMode, double scanlineOpacity, double rgbShift,
                                       double pixelSize, A_u_long* state, double verticalJitter);

// ---- Vertical jitter (in place; PF_Err_OUT_OF_MEMORY without scratch) ---
// One linear congruential step on the caller's state; returns the new state.
A_long thread_safe_rand(A_u_long* state);
PF_Err ApplyVerticalJitter(const PF_InData* in_data, PF_EffectWorld* output, A_u_long* state,
                           double verticalJitter);
PF_Err ApplyVerticalJitter16(const PF_InData* in_data, PF_EffectWorld* output, A_u_long* state,
                             double verticalJitter);
PF_Err ApplyVerticalJitterFloat(const PF_InData* in_data, PF_EffectWorld* output, A_u_long* state,
                                double verticalJitter);
