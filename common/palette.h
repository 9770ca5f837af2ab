// A palette of 2 to 256 distinct colours and what the strategies derive from
// it once: the luma of each entry, the luma order, and the tables each
// strategy builds for it on first use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr size_t kMinPaletteSize = 2;
constexpr size_t kMaxPaletteSize = 256;

// A strategy's table for one palette, kept by the palette that it serves.
struct PaletteTableBase {
    virtual ~PaletteTableBase() = default;
};

template <class T>
struct PaletteTableOf : PaletteTableBase {
    explicit PaletteTableOf(T&& built) : value(std::move(built)) {}
    T value;
};

// Tables built on first use, at most once each, and read-only afterwards:
// the first caller builds under the lock, every later one reads a published
// slot with one acquire load per slot probed.
struct PaletteTables {
    static constexpr int kSlots = 16;
    std::atomic<const void*> key[kSlots] = {};
    std::unique_ptr<PaletteTableBase> table[kSlots];
    std::mutex building;
};

struct Palette {
    std::vector<uint32_t> colours;             // 0xRRGGBB; position = palette and output index
    std::vector<uint32_t> luma;                // 299R + 587G + 114B of each entry
    std::vector<uint32_t> luma_order;          // indices by ascending luma, equal lumas by index
    bool is_default = false;                   // the fixed 16 colours
    mutable PaletteTables tables;

    size_t size() const { return colours.size(); }
};

// The fixed 16 colours of the programs; built once, never freed.
const Palette& DefaultPalette();

// A palette of the n colours given (0xRRGGBB, the top byte ignored), or
// null with a one-line reason: fewer than 2 or more than 256 colours, or two
// positions holding the same colour.
std::unique_ptr<Palette> MakePalette(const uint32_t* colours, size_t n, std::string* reason);

// Transparency takes the index after a palette's colours: the reason when
// a palette of so many colours leaves no room for it, or "".
std::string TransparencyRoom(size_t colours);

// Ascending-luma order of palette indices; equal lumas order by index.
inline bool PaletteCompareLuma(const Palette& palette, uint32_t a, uint32_t b) {
    return palette.luma[a] < palette.luma[b] || (palette.luma[a] == palette.luma[b] && a < b);
}

const PaletteTableBase& FindOrBuildTable(const Palette& palette, const void* key,
                                         std::unique_ptr<PaletteTableBase> (*build)(const Palette&));

// The table Build makes for this palette, built by the first caller only;
// safe from any number of threads.
template <class T, T (*Build)(const Palette&)>
const T& PaletteTable(const Palette& palette) {
    static const char key = 0;
    const PaletteTableBase& table = FindOrBuildTable(palette, &key, [](const Palette& p) {
        return std::unique_ptr<PaletteTableBase>(new PaletteTableOf<T>(Build(p)));
    });
    return static_cast<const PaletteTableOf<T>&>(table).value;
}
