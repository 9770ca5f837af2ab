// The whole job of a program on a clip: every frame of the inputs dithered
// with one palette into an animated output, written safely in one piece.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "animation_read.h"
#include "animation_write.h"
#include "image_file.h"
#include "palette.h"
#include "strategy.h"

// The format an output path asks for: GIF for a name ending in .gif (any
// case), APNG for any other.
AnimationFormat FormatOfPath(const char* path);

// The bytes of the file at path ("-" for standard input), or false with
// error filled in.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes, FileError* error);

// A numbered sequence of stills named by a pattern such as frame_%04d.png
// (one %d, %Nd or %0Nd): the names that exist, counting from 0 or from 1
// up to the first missing. True with no names for an argument that is no
// pattern or names an existing file itself; false with a one-line reason
// for a pattern that names no file.
bool ExpandFramePattern(const char* argument, std::vector<std::string>* names, std::string* reason);

// The frames of the inputs, one clip: an animation gives all its frames, a
// still image one (shown 100 ms); the inputs must share one canvas size.
// Options as ConvertFile takes them; with auto_colours above 0 the palette is that many colours chosen from
// every frame together (a first pass gathers them; the second dithers), and
// palette is not read. The clip plays as its first input says; a sequence
// of several inputs plays for ever. False with the error naming the file
// at fault; nothing is written then.
bool ConvertAnimation(const std::vector<const char*>& inputs, const char* output_path, const Palette& palette,
                      const Strategy& strategy, const od_options& options, FileError* error);
