// A palette image encoded as PNG with one entry marked transparent in place:
// libgd's own encoder moves such entries to the front of the palette, which
// would change every other colour's index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gd.h>

// The PNG of a libgd palette image whose entry `transparent` alone the tRNS
// chunk marks; false with a one-line reason when libpng fails.
bool EncodePngWithTransparentEntry(gdImagePtr image, int transparent, std::vector<uint8_t>* png,
                                   std::string* reason);
