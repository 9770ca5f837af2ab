// Pictures stored turned or mirrored, as cameras store them, set upright
// by their Orientation tag (EXIF's, TIFF's own), as viewers show them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture.h"

// The Orientation (1 to 8) of an EXIF block: a TIFF header and its first
// directory, after an "Exif\0\0" prefix or not. 1 (upright) when the block
// has none, or a value outside 1 to 8.
int ExifOrientation(const uint8_t* bytes, size_t size);

// The picture as the orientation says to show it: 2 mirrored, 3 turned
// half round, 4 flipped, 5 transposed, 6 turned a quarter clockwise, 7
// transposed the other way, 8 turned a quarter anticlockwise; any other
// value leaves it. The turns of 5 to 8 swap width and height and need a
// second picture's memory for a moment: false when it cannot be had.
bool Orient(Picture* picture, int orientation);
