// One frame of a WebP file drawn on its canvas, for the still and animated
// readers.
#pragma once

#include <webp/demux.h>

#include "picture.h"

// Decodes the frame into its rectangle of the canvas, replacing what was
// there (no blending); false when the frame does not fit or is damaged.
bool ComposeWebpFrame(const WebPIterator& frame, Picture* canvas);
