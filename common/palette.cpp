#include "palette.h"

#include <algorithm>
#include <cstdio>
#include <utility>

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
    static const Palette* palette = Derive(std::vector<uint32_t>(std::begin(pal), std::end(pal))).release();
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

namespace {

// Every palette that holds tables, and the order of their use.
struct AllTables {
    std::mutex lock;
    std::vector<PaletteTables*> listed;
    uint64_t clock = 0;
};

// Never destroyed: a palette may be freed after static destruction began.
AllTables& All() {
    static AllTables* all = new AllTables;
    return *all;
}

size_t BytesOf(const PaletteTables& tables) {
    size_t bytes = 0;
    for (int s = 0; s < PaletteTables::kSlots; ++s)
        if (tables.key[s].load(std::memory_order_acquire)) bytes += tables.table[s]->Bytes();
    return bytes;
}

// Under All().lock: drops the tables of palettes no call uses but `keep`,
// least recently used first, until those kept take at most `budget` bytes.
// Returns the bytes dropped. No call uses them, so none reads them, and
// none builds one (a table is built within a call).
size_t Trim(size_t budget, const PaletteTables* keep) {
    AllTables& all = All();
    std::vector<std::pair<size_t, PaletteTables*>> idle;
    size_t held = 0;
    for (PaletteTables* tables : all.listed) {
        const size_t bytes = BytesOf(*tables);
        held += bytes;
        if (tables->users == 0 && tables != keep) idle.push_back({bytes, tables});
    }
    if (held <= budget) return 0;
    std::sort(idle.begin(), idle.end(),
              [](const auto& a, const auto& b) { return a.second->last_use < b.second->last_use; });
    size_t dropped = 0;
    for (const auto& [bytes, tables] : idle) {
        if (held - dropped <= budget) break;
        for (int s = 0; s < PaletteTables::kSlots; ++s) {
            tables->key[s].store(nullptr, std::memory_order_relaxed);
            tables->table[s].reset();
        }
        tables->listed = false;
        all.listed.erase(std::find(all.listed.begin(), all.listed.end(), tables));
        dropped += bytes;
    }
    return dropped;
}

}  // namespace

PaletteTables::~PaletteTables() {
    AllTables& all = All();
    std::lock_guard<std::mutex> lock(all.lock);
    if (listed) all.listed.erase(std::find(all.listed.begin(), all.listed.end(), this));
}

TableUse::TableUse(const Palette& palette) : tables_(palette.tables) {
    AllTables& all = All();
    std::lock_guard<std::mutex> lock(all.lock);
    ++tables_.users;
    tables_.last_use = ++all.clock;
}

TableUse::~TableUse() {
    AllTables& all = All();
    std::lock_guard<std::mutex> lock(all.lock);
    --tables_.users;
    // The palette just used stays even past the budget, so that the tiles
    // of one picture never build its tables again.
    Trim(table_budget.load(std::memory_order_relaxed), &tables_);
}

size_t HeldTableBytes() {
    AllTables& all = All();
    std::lock_guard<std::mutex> lock(all.lock);
    size_t bytes = 0;
    for (const PaletteTables* tables : all.listed) bytes += BytesOf(*tables);
    return bytes;
}

size_t ReleaseTables() {
    AllTables& all = All();
    std::lock_guard<std::mutex> lock(all.lock);
    return Trim(0, nullptr);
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
    {
        AllTables& all = All();
        std::lock_guard<std::mutex> lock(all.lock);
        if (!tables.listed) all.listed.push_back(&tables);
        tables.listed = true;
    }
    return *tables.table[s];
}
