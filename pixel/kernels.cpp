// The public clamps and single-pixel kernels: one-line wrappers over the
// per-depth traits that the passes inline.
#include "pixel/kernels.h"

#include "pixel/pixel.h"

using quorvel_pixel::BlendPixels;
using quorvel_pixel::Depth16;
using quorvel_pixel::Depth8;
using quorvel_pixel::DepthFloat;
using quorvel_pixel::ScanlinePixel;

A_u_char ClampByte(A_long v) { return Depth8::Clamp(v); }
A_u_short Clamp16(A_long v) { return Depth16::Clamp(v); }
PF_FpShort ClampFloat(PF_FpShort v) { return DepthFloat::Clamp(v); }

// The result is formed whole before it is stored, so it may alias either input.
void ApplyBlendMode(const PF_Pixel* base, const PF_Pixel* blend, A_long mode, PF_Pixel* result)
{
    *result = BlendPixels<Depth8>(*base, *blend, mode);
}

void ApplyBlendMode16(const PF_Pixel16* base, const PF_Pixel16* blend, A_long mode,
                      PF_Pixel16* result)
{
    *result = BlendPixels<Depth16>(*base, *blend, mode);
}

void ApplyBlendModeFloat(const PF_PixelFloat* base, const PF_PixelFloat* blend, A_long mode,
                         PF_PixelFloat* result)
{
    *result = BlendPixels<DepthFloat>(*base, *blend, mode);
}

void ApplyScanline(PF_Pixel* pixel, A_long row, double opacity)
{
    ScanlinePixel<Depth8>(*pixel, row, opacity);
}

void ApplyScanline16(PF_Pixel16* pixel, A_long row, double opacity)
{
    ScanlinePixel<Depth16>(*pixel, row, opacity);
}

void ApplyScanlineFloat(PF_PixelFloat* pixel, A_long row, double opacity)
{
    ScanlinePixel<DepthFloat>(*pixel, row, opacity);
}
