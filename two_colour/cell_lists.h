// The colour cube cut into boxes of source colours, each listing, in loop
// order, only the candidates of a search that can win somewhere in it. A
// search that runs its own loop over its colour's list, with the same
// doubles and the same strictly-less comparison, finds the plan of the full
// loop: a candidate is left out of a box only where another one is strictly
// better at every colour of the box, so it never wins there, and the first
// candidate of least error is always kept.
//
// The cube is cut into units of 16 x 16 x 16 colours, and a unit into
// octants, and those into theirs, for as long as a list is long and halving
// shortens it, down to boxes of 4 x 4 x 4: where candidates crowd (a large
// palette) or lie far off (where the box's colours are far from every
// candidate, so many come close to the best), a colour's list stays short.
//
// A unit is built where a colour first needs it, so a small image pays only
// for the colours it holds and a large palette's lists exist only where
// pixels fall; threads that touch different units build them at once.
//
// Some palettes make lists of millions (evenly spaced greys, or a ramp of
// 256 colours: candidates that tie or nearly tie everywhere), so one table's
// lists keep to a budget. A unit is halved only while its lists fit what it
// has claimed of the budget; a unit whose own list does not fit, or any once
// the budget is spent, takes the list of every candidate in loop order,
// which is the full loop itself. Every list then still gives the full
// loop's plan; only the speed changes past the budget.
//
// A unit looks at few candidates: those of a fixed colour (a mix at one
// ratio, a tile) are filed by the unit-sized block their colour lies in,
// and a block whose nearest colour is farther from the unit than the best
// candidate's farthest error holds none that can win there. The others (a
// pair whose ratio follows the source) are looked at by every unit.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "distance_terms.h"

constexpr int kUnitBits = 4;
constexpr int kUnitSize = 1 << kUnitBits;
constexpr int kUnitsPerSide = 256 / kUnitSize;
constexpr int kUnitCount = kUnitsPerSide * kUnitsPerSide * kUnitsPerSide;
// A list longer than this is halved where that shortens it, down to the
// least box size. Boxes of 2 x 2 x 2 cost more to list than their shorter
// lists save, and take half again the memory where every unit is built.
constexpr size_t kLongList = 4;
constexpr int kLeastBoxSize = 4;
// The bytes that one table's lists (entries and nodes) may take: 256 MB.
// The list of every candidate comes on top where needed (4 bytes a
// candidate: 33 MB for 1d with 256 colours).
constexpr size_t kCellListBudget = size_t{256} << 20;

// The budget of the tables built from now on: kCellListBudget, unless a
// test or a benchmark sets another to reach past it with a small image.
inline std::atomic<size_t> cell_list_budget{kCellListBudget};

// A search's candidates as the units look them up.
struct CandidateFile {
    std::vector<uint32_t> spread;       // whose colour follows the source, by floor
    std::vector<uint32_t> block_first;  // per block where its fixed-colour ones start, then the end
    std::vector<uint32_t> fixed;        // by the block of their colour, by floor in each
    std::vector<uint32_t> occupied;     // the blocks holding any
};

// The lists of one unit: node 0 is the unit's box; a split node's eight
// children, in octant order, follow one another.
struct CellNode {
    static constexpr uint32_t kSplit = ~0u;
    uint32_t begin, end;  // its list in `entries`, or its first child and kSplit
};

struct CellUnit {
    std::vector<CellNode> nodes;
    std::vector<uint32_t> entries;  // candidate numbers, ascending in each list
};

// Each unit is built by the first caller that needs it, under its own
// lock, and read-only once published; one past the budget is published as
// `every`.
struct CellUnits {
    std::atomic<const CellUnit*> built[kUnitCount] = {};
    std::unique_ptr<CellUnit> owned[kUnitCount];
    std::mutex building[kUnitCount];
    const size_t budget = cell_list_budget.load();
    std::atomic<size_t> used{0};  // bytes of the units kept, and of claims being built
    std::atomic<unsigned> holding{0};  // builders holding a claim
    std::once_flag every_once;
    CellUnit every;  // one list of every candidate, ascending
    std::atomic<size_t> every_bytes{0};  // its bytes, once made
};

struct CellLists {
    CandidateFile file;
    std::unique_ptr<CellUnits> units = std::make_unique<CellUnits>();
};

inline size_t UnitBytes(const CellUnit& unit) {
    return unit.entries.capacity() * sizeof(uint32_t) + unit.nodes.capacity() * sizeof(CellNode);
}

// What the lists hold now, for the palettes' tables' budget: the candidate
// file, the units built (and claims being built) and the list of every one.
inline size_t TableBytes(const CellLists& lists) {
    const CandidateFile& f = lists.file;
    return (f.spread.capacity() + f.block_first.capacity() + f.fixed.capacity() + f.occupied.capacity()) *
               sizeof(uint32_t) +
           sizeof(CellUnits) + lists.units->used.load(std::memory_order_relaxed) +
           lists.units->every_bytes.load(std::memory_order_relaxed);
}

// Takes up to `most` bytes of what is left of the budget; 0 when it is spent.
inline size_t ClaimBudget(CellUnits& units, size_t most) {
    size_t used = units.used.load(std::memory_order_relaxed);
    for (;;) {
        if (used >= units.budget) return 0;
        const size_t claim = std::min(most, units.budget - used);
        if (units.used.compare_exchange_weak(used, used + claim, std::memory_order_relaxed)) return claim;
    }
}

// The unit of every candidate, in loop order: the full loop.
inline const CellUnit& EveryCandidate(const CellLists& lists) {
    CellUnits& units = *lists.units;
    std::call_once(units.every_once, [&] {
        const CandidateFile& file = lists.file;
        std::vector<uint32_t>& entries = units.every.entries;
        entries.reserve(file.spread.size() + file.fixed.size());
        entries.insert(entries.end(), file.spread.begin(), file.spread.end());
        entries.insert(entries.end(), file.fixed.begin(), file.fixed.end());
        std::sort(entries.begin(), entries.end());
        units.every.nodes = {{0, static_cast<uint32_t>(entries.size())}};
        units.every_bytes = UnitBytes(units.every);
    });
    return units.every;
}

// A colour's list: the candidates to score, in loop order.
struct CellList {
    const uint32_t* begin;
    const uint32_t* end;
};

inline uint32_t UnitOf(int r, int g, int b) {
    return ((r >> kUnitBits) * kUnitsPerSide + (g >> kUnitBits)) * kUnitsPerSide + (b >> kUnitBits);
}

inline ColourBox UnitBox(uint32_t unit) {
    return CubeAt(int(unit) / (kUnitsPerSide * kUnitsPerSide) * kUnitSize,
                  int(unit) / kUnitsPerSide % kUnitsPerSide * kUnitSize,
                  int(unit) % kUnitsPerSide * kUnitSize, kUnitSize);
}

// Files the candidates: each of `fixed` by the block of colour_of(n),
// packed 0xRRGGBB, and the spread ones and each block's in ascending
// floor_of(n), a value no error of candidate n falls below (0 will do), so
// that a unit stops where the floors pass its bound.
template <class ColourOf, class FloorOf>
CandidateFile FileCandidates(std::vector<uint32_t> spread, const std::vector<uint32_t>& fixed,
                             const ColourOf& colour_of, const FloorOf& floor_of) {
    CandidateFile file;
    auto by_floor = [&](std::vector<uint32_t>::iterator first, std::vector<uint32_t>::iterator last) {
        std::vector<std::pair<double, uint32_t>> order;
        for (auto n = first; n != last; ++n) order.push_back({floor_of(*n), *n});
        std::sort(order.begin(), order.end());
        for (const auto& entry : order) *first++ = entry.second;
    };
    file.spread = std::move(spread);
    by_floor(file.spread.begin(), file.spread.end());
    std::vector<uint32_t> block(fixed.size());
    file.block_first.assign(kUnitCount + 1, 0);
    for (size_t e = 0; e < fixed.size(); ++e) {
        const uint32_t c = colour_of(fixed[e]);
        block[e] = UnitOf(Red(c), Green(c), Blue(c));
        ++file.block_first[block[e] + 1];
    }
    for (int q = 0; q < kUnitCount; ++q) {
        if (file.block_first[q + 1] > 0) file.occupied.push_back(q);
        file.block_first[q + 1] += file.block_first[q];
    }
    file.fixed.resize(fixed.size());
    std::vector<uint32_t> next(file.block_first.begin(), file.block_first.end() - 1);
    for (size_t e = 0; e < fixed.size(); ++e) file.fixed[next[block[e]]++] = fixed[e];
    for (uint32_t q : file.occupied)
        by_floor(file.fixed.begin() + file.block_first[q], file.fixed.begin() + file.block_first[q + 1]);
    return file;
}

// The search's bounds, given as callables:
//   floor_of(n): as filed;
//   gap(box, block): at most the distance between any colour of the box
//     and any of the block, for the search's distance;
//   range_in(n, box, bound): candidate n's least and greatest error at any
//     colour of the box;
//   ranges_of(n, octants, bounds, ranges): the same for each of a box's
//     eight octants.
// Where a least exceeds its bound the callee may stop there and give 1e99
// as the greatest: such a candidate is left out and bounds no other.
// Otherwise a range is the same whatever the bound.

// The candidates of a box's list that can win in each of its octants. Each
// candidate's ranges are kept from the first pass to the second: a range
// does not depend on the bound unless its least exceeds it, and then it
// exceeds the final bound too, which is no greater.
template <class OctantRanges>
void SplitList(const std::vector<uint32_t>& list, const ColourBox (&octants)[8],
               const OctantRanges& ranges_of, std::vector<uint32_t> (&kept)[8]) {
    std::vector<DistanceRange> ranges(8 * list.size());
    // The least greatest error: in the octant some candidate does at least this well.
    double beatable[8] = {1e99, 1e99, 1e99, 1e99, 1e99, 1e99, 1e99, 1e99};
    for (size_t e = 0; e < list.size(); ++e) {
        DistanceRange* own = &ranges[8 * e];
        ranges_of(list[e], octants, beatable, own);
        for (int o = 0; o < 8; ++o) beatable[o] = std::min(beatable[o], own[o].greatest);
    }
    for (size_t e = 0; e < list.size(); ++e) {
        const DistanceRange* own = &ranges[8 * e];
        for (int o = 0; o < 8; ++o) {
            if (!(own[o].least > beatable[o])) kept[o].push_back(list[e]);
        }
    }
}

// A node's size in list entries.
constexpr size_t kNodeEntries = sizeof(CellNode) / sizeof(uint32_t);

// Node `at` of the unit, for the box of the given size and its list: a
// list of its own, or eight children where the list is long and their
// lists come to three quarters of its length or less on average (so that
// halving pays for the step it adds, and entries grow at most sixfold a
// level where halving keeps most candidates).
//
// `room` is how many entries this node may still make, at least its list's
// length; the children's lists, held while they are made, count too. A box
// is halved only where the most that takes fits: eight lists as long as its
// own, held and made, and eight nodes.
template <class OctantRanges>
void AddNode(uint32_t at, const ColourBox& box, int size, const std::vector<uint32_t>& list,
             const OctantRanges& ranges_of, CellUnit* unit, size_t& room) {
    if (list.size() > kLongList && size > kLeastBoxSize && 16 * list.size() + 8 * kNodeEntries <= room) {
        ColourBox octants[8];
        SplitIntoOctants(box, size / 2, octants);
        std::vector<uint32_t> kept[8];
        SplitList(list, octants, ranges_of, kept);
        size_t total = 0;
        for (const std::vector<uint32_t>& child : kept) total += child.size();
        if (total <= 6 * list.size()) {
            room -= total + 8 * kNodeEntries;
            const uint32_t first_child = static_cast<uint32_t>(unit->nodes.size());
            unit->nodes.resize(first_child + 8);
            unit->nodes[at] = {first_child, CellNode::kSplit};
            // Each child may use what the later ones' lists leave.
            size_t later = total;
            for (int o = 0; o < 8; ++o) {
                later -= kept[o].size();
                size_t own = room - later;
                AddNode(first_child + o, octants[o], size / 2, kept[o], ranges_of, unit, own);
                room = own + later + kept[o].size();
                std::vector<uint32_t>().swap(kept[o]);
            }
            return;
        }
    }
    room -= list.size();
    const uint32_t begin = static_cast<uint32_t>(unit->entries.size());
    unit->entries.insert(unit->entries.end(), list.begin(), list.end());
    unit->nodes[at] = {begin, static_cast<uint32_t>(unit->entries.size())};
}

// A unit's lists: the candidates that can win in the unit, from the spread
// ones and the blocks near enough, then halved as far as its claim on the
// budget goes. The block of the unit itself goes first, as the likeliest to
// hold good candidates.
template <class FloorOf, class Gap, class RangeIn, class OctantRanges>
const CellUnit& BuildUnit(const CellLists& lists, uint32_t unit, const FloorOf& floor_of,
                          const Gap& gap, const RangeIn& range_in, const OctantRanges& ranges_of) {
    CellUnits& units = *lists.units;
    std::lock_guard<std::mutex> lock(units.building[unit]);
    if (const CellUnit* built = units.built[unit].load(std::memory_order_relaxed)) return *built;
    auto publish = [&](const CellUnit& list) -> const CellUnit& {
        units.built[unit].store(&list, std::memory_order_release);
        return list;
    };
    // Past the budget the full loop costs less than finding the unit's list.
    if (units.used.load(std::memory_order_relaxed) >= units.budget) return publish(EveryCandidate(lists));
    const CandidateFile& file = lists.file;
    const ColourBox box = UnitBox(unit);
    std::vector<double> block_gap(file.occupied.size());
    for (size_t o = 0; o < file.occupied.size(); ++o)
        block_gap[o] = file.occupied[o] == unit ? 0.0 : gap(box, UnitBox(file.occupied[o]));
    // Every candidate of a block lies at least its gap away, an error is
    // never below the distance, and past a floor above the bound every
    // candidate's least is above it too; the bound is read as it falls.
    auto each_candidate = [&](const double& bound, auto visit) {
        auto run = [&](const uint32_t* first, const uint32_t* last) {
            for (const uint32_t* n = first; n != last && !(floor_of(*n) > bound); ++n) visit(*n);
        };
        const uint32_t* fixed = file.fixed.data();
        run(fixed + file.block_first[unit], fixed + file.block_first[unit + 1]);
        run(file.spread.data(), file.spread.data() + file.spread.size());
        for (size_t o = 0; o < file.occupied.size(); ++o) {
            const uint32_t q = file.occupied[o];
            if (q == unit || block_gap[o] > bound) continue;
            run(fixed + file.block_first[q], fixed + file.block_first[q + 1]);
        }
    };
    double beatable = 1e99;
    each_candidate(beatable, [&](uint32_t n) {
        beatable = std::min(beatable, range_in(n, box, beatable).greatest);
    });
    std::vector<uint32_t> kept;
    each_candidate(beatable, [&](uint32_t n) {
        if (!(range_in(n, box, beatable).least > beatable)) kept.push_back(n);
    });
    std::sort(kept.begin(), kept.end());
    // Vectors grow by doubling: half the claim is for what is made and held,
    // the unit's own list held throughout. A claim grows with the list (a
    // unit's lists end up a few times its own) and is an eighth of the
    // budget at most, so that threads building units side by side each find
    // room. Claims others hold come back as their units are done: a claim
    // too small while any are held is tried again, and only a budget spent
    // on kept lists leaves a unit to the full loop, whatever the timing.
    const size_t want = std::min(units.budget / 8, std::max<size_t>(size_t{1} << 20, 512 * kept.size()));
    size_t claim, room;
    for (;;) {
        claim = ClaimBudget(units, want);
        room = claim / 2 / sizeof(uint32_t);
        if (2 * kept.size() + kNodeEntries <= room) break;
        units.used.fetch_sub(claim, std::memory_order_relaxed);
        if (units.holding.load() == 0) return publish(EveryCandidate(lists));
        std::this_thread::yield();
    }
    struct Holding {
        std::atomic<unsigned>& count;
        explicit Holding(std::atomic<unsigned>& c) : count(c) { ++count; }
        ~Holding() { --count; }
    } holding(units.holding);
    room -= kept.size() + kNodeEntries;
    auto built = std::make_unique<CellUnit>();
    built->nodes.resize(1);
    AddNode(0, box, kUnitSize, kept, ranges_of, built.get(), room);
    built->entries.shrink_to_fit();
    built->nodes.shrink_to_fit();
    units.used.fetch_sub(claim - std::min(claim, UnitBytes(*built)), std::memory_order_relaxed);
    units.owned[unit] = std::move(built);
    return publish(*units.owned[unit]);
}

// The list of the colour's box, its unit built first if no one has yet.
template <class FloorOf, class Gap, class RangeIn, class OctantRanges>
CellList ListAt(const CellLists& lists, int r, int g, int b, const FloorOf& floor_of, const Gap& gap,
                const RangeIn& range_in, const OctantRanges& ranges_of) {
    const uint32_t unit = UnitOf(r, g, b);
    const CellUnit* built = lists.units->built[unit].load(std::memory_order_acquire);
    if (!built) built = &BuildUnit(lists, unit, floor_of, gap, range_in, ranges_of);
    const CellNode* nodes = built->nodes.data();
    const CellNode* node = nodes;
    for (int bit = kUnitBits - 1; node->end == CellNode::kSplit; --bit) {
        node = nodes + node->begin +
               (((r >> bit) & 1) << 2 | ((g >> bit) & 1) << 1 | ((b >> bit) & 1));
    }
    const uint32_t* entries = built->entries.data();
    return {entries + node->begin, entries + node->end};
}
