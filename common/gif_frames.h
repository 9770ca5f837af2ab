// GIF frames through giflib, read from memory, for the still and animated
// readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <gif_lib.h>

#include "picture.h"

struct GifInput {
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

// giflib's reader of a GifInput (DGifOpen's input function).
int ReadGifInput(GifFileType* gif, GifByteType* out, int length);

// Reads the records up to the next image descriptor, keeping the graphic
// control block that precedes it (transparent colour NO_TRANSPARENT_COLOR
// when none); false at the end of the file, or with *reason when damaged.
bool NextGifFrame(GifFileType* gif, GraphicsControlBlock* control, std::string* reason);

// Draws the pixels of the frame whose descriptor was just read onto the
// canvas at its place, through its colour table (or the global one):
// pixels of the transparent colour keep the canvas's pixel when
// keep_transparent is set, else take the colour of their entry with alpha
// 0. The frame must lie on the canvas. False with *reason when its data is
// damaged or ends early.
bool DrawGifFrame(GifFileType* gif, int transparent, bool keep_transparent, Picture* canvas, std::string* reason);
