// A palette of 2 to 256 distinct colours and what the strategies derive from
// it once: the luma of each entry, the luma order, and the tables each
// strategy builds for it on first use.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

constexpr size_t kMinPaletteSize = 2;
constexpr size_t kMaxPaletteSize = 256;

// The bytes a table's vector holds, for the tables' budget. A table
// counts its members' with TableBytes, defined beside it.
template <class T>
size_t VectorBytes(const std::vector<T>& v) {
    static_assert(std::is_trivially_copyable_v<T>, "count the elements' own bytes too");
    return v.capacity() * sizeof(T);
}

// A strategy's table for one palette, kept by the palette that it serves.
struct PaletteTableBase {
    virtual ~PaletteTableBase() = default;
    // What it holds now, itself included (some tables grow as they serve).
    virtual size_t Bytes() const = 0;
};

template <class T>
struct PaletteTableOf : PaletteTableBase {
    explicit PaletteTableOf(T&& built) : value(std::move(built)) {}
    size_t Bytes() const override { return sizeof *this + TableBytes(value); }
    T value;
};

// Tables built on first use, at most once each, and read-only afterwards:
// the first caller builds under the lock, every later one reads a published
// slot with one acquire load per slot probed. The tables of every palette
// share one budget (table_budget): when a call ends, the tables of the
// palettes no call is using are dropped, least recently used first, until
// those kept fit it, but for the palette of the call that ended; a later
// call builds them again.
struct PaletteTables {
    static constexpr int kSlots = 16;
    std::atomic<const void*> key[kSlots] = {};
    std::unique_ptr<PaletteTableBase> table[kSlots];
    std::mutex building;
    // Under the lock of all palettes' tables (palette.cpp).
    unsigned users = 0;
    uint64_t last_use = 0;
    bool listed = false;

    PaletteTables() = default;
    PaletteTables(const PaletteTables&) = delete;
    PaletteTables& operator=(const PaletteTables&) = delete;
    ~PaletteTables();
};

// The bytes the tables of all palettes may keep between calls: 256 MB.
// A call builds what it needs whatever the budget; what is past it is
// dropped when the call ends.
constexpr size_t kTableBudget = size_t{256} << 20;
inline std::atomic<size_t> table_budget{kTableBudget};

struct Palette {
    std::vector<uint32_t> colours;             // 0xRRGGBB; position = palette and output index
    std::vector<uint32_t> luma;                // 299R + 587G + 114B of each entry
    std::vector<uint32_t> luma_order;          // indices by ascending luma, equal lumas by index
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

// Writes copies[i] copies of each palette index i from `out`, in ascending
// luma: the order every plan list is kept in. Returns the end.
template <class Copies, class Out>
Out CopiesInLumaOrder(const Palette& palette, const Copies& copies, Out out) {
    for (uint32_t i : palette.luma_order) out = std::fill_n(out, copies[i], i);
    return out;
}

// Holds a palette's tables for the length of a call (a row loop's): none
// is dropped while any call uses them. When it ends, the tables past the
// budget go (above).
class TableUse {
public:
    explicit TableUse(const Palette& palette);
    ~TableUse();
    TableUse(const TableUse&) = delete;
    TableUse& operator=(const TableUse&) = delete;

private:
    PaletteTables& tables_;
};

// The bytes the tables of all palettes hold now.
size_t HeldTableBytes();

// Drops the tables of every palette that no call is using; the bytes freed.
size_t ReleaseTables();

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
