// How footage is turned for display: phones store the picture as the sensor
// reads it and say in a display matrix how a player turns it upright.
#pragma once

#include <cstdint>

#include "offline/host.h"

namespace quorvel {

// A quarter turn, possibly mirrored, from stored pixels to the picture shown.
struct Orientation {
    bool swap = false;    // the shown picture's rows run down the stored columns
    bool flip_x = false;  // shown x counts from the far end of its stored line
    bool flip_y = false;  // likewise shown y
    bool Identity() const { return !swap && !flip_x && !flip_y; }
};

// The orientation a display matrix (nine 32-bit values in FFmpeg's layout:
// 16.16 fixed point, the last column 2.30) says. False when it turns by
// other than quarter turns; `clockwise` then holds the turn in degrees.
bool OrientationOf(const int32_t matrix[9], Orientation* out, double* clockwise);

// The shown size of a stored picture of width x height.
void ShownSize(Orientation o, A_long width, A_long height, A_long* shown_w, A_long* shown_h);

// Copies `stored` into `shown` (of the shown size, the same depth), turned.
void Orient(const ohost::World& stored, Orientation o, ohost::World* shown);

}  // namespace quorvel
