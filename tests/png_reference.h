// PNG streams read by libpng as a viewer reads them: libpng's own defaults,
// every chunk handled by libpng, and the pixels expanded to RGBA, 8 bits a
// sample (16-bit samples keep their high byte; a colour key becomes alpha),
// turned by an eXIf chunk's Orientation as browsers turn it.
// The reference that the programs' decoder is held to, pixel for pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ReferencePicture {
    bool decoded;
    uint32_t width, height;
    std::vector<uint8_t> rgba;  // row by row, 4 bytes a pixel
    std::string message;        // libpng's words when it refused the stream
};

ReferencePicture DecodeWithLibpng(const uint8_t* bytes, size_t size);
