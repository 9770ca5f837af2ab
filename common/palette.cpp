#include "palette.h"

#include <algorithm>
#include <cstdio>

#include "colour_model.h"

namespace {

std::unique_ptr<Palette> Derive(std::vector<uint32_t> colours) {
    auto palette = std::make_unique<Palette>();
    palette->colours = std::move(colours);
    for (uint32_t c : palette->colours) palette->luma.push_back(299u * Red(c) + 587u * Green(c) + 114u * Blue(c));
    palette->luma_order.resize(palette->size());
    for (uint32_t i = 0; i < palette->size(); ++i) palette->luma_order[i] = i;
    // Stable, so entries of equal luma keep ascending index order.
    std::stable_sort(palette->luma_order.begin(), palette->luma_order.end(),
                     [&](uint32_t a, uint32_t b) { return palette->luma[a] < palette->luma[b]; });
    return palette;
}

}  // namespace

const Palette& DefaultPalette() {
    static const Palette* palette = [] {
        Palette* p = Derive(std::vector<uint32_t>(std::begin(pal), std::end(pal))).release();
        p->is_default = true;
        return p;
    }();
    return *palette;
}

std::unique_ptr<Palette> MakePalette(const uint32_t* colours, size_t n, std::string* reason) {
    if (n < kMinPaletteSize || n > kMaxPaletteSize) {
        *reason = "a palette needs 2 to 256 colours, not " + std::to_string(n);
        return nullptr;
    }
    std::vector<uint32_t> list(colours, colours + n);
    for (uint32_t& c : list) c &= 0xFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (list[i] != list[j]) continue;
            char text[96];
            std::snprintf(text, sizeof text, "colours %zu and %zu are the same (#%06X)", i, j,
                          static_cast<unsigned>(list[i]));
            *reason = text;
            return nullptr;
        }
    }
    return Derive(std::move(list));
}

std::string TransparencyRoom(size_t colours) {
    if (colours < kMaxPaletteSize) return "";
    return "a palette of " + std::to_string(colours) +
           " colours leaves no room for the transparent entry: transparency needs 255 at most";
}

const PaletteTableBase& FindOrBuildTable(const Palette& palette, const void* key,
                                         std::unique_ptr<PaletteTableBase> (*build)(const Palette&)) {
    PaletteTables& tables = palette.tables;
    for (int s = 0; s < PaletteTables::kSlots; ++s) {
        const void* held = tables.key[s].load(std::memory_order_acquire);
        if (held == key) return *tables.table[s];
        if (!held) break;
    }
    std::lock_guard<std::mutex> lock(tables.building);
    int s = 0;
    for (; s < PaletteTables::kSlots; ++s) {
        const void* held = tables.key[s].load(std::memory_order_relaxed);
        if (held == key) return *tables.table[s];
        if (!held) break;
    }
    // Each strategy keeps a few tables at most; running out is a build fault.
    if (s == PaletteTables::kSlots) std::abort();
    tables.table[s] = build(palette);
    tables.key[s].store(key, std::memory_order_release);
    return *tables.table[s];
}
