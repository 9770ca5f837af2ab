// The one row loop: every pixel of an image through a strategy.
#pragma once

#include <gd.h>

#include "palette.h"
#include "strategy.h"

// A palette image of the source's size holding the palette's colours in
// order, every pixel dithered. Null only when libgd cannot allocate the image.
gdImagePtr DitherImage(gdImagePtr source, const Palette& palette, const Strategy& strategy);
