#include "orientation.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

int ExifOrientation(const uint8_t* b, size_t n) {
    if (n >= 6 && std::memcmp(b, "Exif\0\0", 6) == 0) b += 6, n -= 6;
    if (n < 8) return 1;
    const bool little = b[0] == 'I' && b[1] == 'I';
    if (!little && !(b[0] == 'M' && b[1] == 'M')) return 1;
    auto u16 = [&](size_t at) { return little ? b[at] | b[at + 1] << 8 : b[at] << 8 | b[at + 1]; };
    auto u32 = [&](size_t at) {
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : uint32_t(u16(at)) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return 1;
    const uint64_t directory = u32(4);
    if (directory + 2 > n) return 1;
    const uint32_t entries = u16(directory);
    for (uint32_t e = 0; e < entries; ++e) {
        const uint64_t at = directory + 2 + 12ull * e;
        if (at + 12 > n) return 1;
        // Orientation: tag 274, one SHORT.
        if (u16(at) == 274 && u16(at + 2) == 3) {
            const int value = u16(at + 8);
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

namespace {

void Swap(uint8_t* a, uint8_t* b) {
    uint8_t t[4];
    std::memcpy(t, a, 4);
    std::memcpy(a, b, 4);
    std::memcpy(b, t, 4);
}

void Mirror(Picture* p) {
    for (uint32_t y = 0; y < p->height; ++y)
        for (uint32_t x = 0; x < p->width / 2; ++x) Swap(p->Row(y) + 4 * size_t{x}, p->Row(y) + 4 * size_t{p->width - 1 - x});
}

void Flip(Picture* p) {
    for (uint32_t y = 0; y < p->height / 2; ++y)
        std::swap_ranges(p->Row(y), p->Row(y) + 4 * size_t{p->width}, p->Row(p->height - 1 - y));
}

}  // namespace

bool Orient(Picture* p, int orientation) {
    switch (orientation) {
        case 2: Mirror(p); return true;
        case 3: Mirror(p), Flip(p); return true;
        case 4: Flip(p); return true;
        case 5: case 6: case 7: case 8: break;
        default: return true;
    }
    // The shown pixel (x, y) of a turn is the stored one at (y, x) of the
    // transpose, then mirrored (6), flipped (8) or both (7).
    Picture turned;
    try {
        turned.rgba.resize(p->rgba.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    turned.width = p->height;
    turned.height = p->width;
    for (uint32_t y = 0; y < turned.height; ++y) {
        uint8_t* out = turned.Row(y);
        for (uint32_t x = 0; x < turned.width; ++x, out += 4) std::memcpy(out, p->Row(x) + 4 * size_t{y}, 4);
    }
    if (orientation == 6 || orientation == 7) Mirror(&turned);
    if (orientation == 8 || orientation == 7) Flip(&turned);
    *p = std::move(turned);
    return true;
}
