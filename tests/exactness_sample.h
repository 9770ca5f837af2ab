// The colours on which a sped-up plan is compared with its straightforward
// reference: the same list on every machine.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "colour_model.h"

// Every palette colour and its neighbours within 2 per channel, all 256
// greys, the cube of every 15th value per channel, then `random` colours
// from a fixed-seed generator (mt19937's output is fixed by the standard).
inline std::vector<uint32_t> ExactnessColours(int random = 40000) {
    std::vector<uint32_t> colours;
    auto add = [&](int r, int g, int b) {
        if (r >= 0 && r < 256 && g >= 0 && g < 256 && b >= 0 && b < 256)
            colours.push_back((uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b));
    };
    for (uint32_t p : pal) {
        for (int dr = -2; dr <= 2; ++dr)
            for (int dg = -2; dg <= 2; ++dg)
                for (int db = -2; db <= 2; ++db) add(Red(p) + dr, Green(p) + dg, Blue(p) + db);
    }
    for (int v = 0; v < 256; ++v) add(v, v, v);
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) add(r, g, b);
    std::mt19937 generator(20240607);
    for (int n = 0; n < random; ++n) colours.push_back(generator() & 0xFFFFFF);
    return colours;
}
