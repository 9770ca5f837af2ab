#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "cell_lists.h"

namespace {

// A toy search with ties everywhere: the nearest palette colour by plain RGB
// distance over the palette listed twice. The lists must keep, for every
// colour, the first of the two equal candidates, so a listed search picks
// what the full loop picks.
uint32_t ToyColour(uint32_t n) { return pal[n % 16]; }
double NoFloor(uint32_t) { return 0.0; }

std::vector<uint32_t> ToyCandidates() {
    std::vector<uint32_t> candidates;
    for (uint32_t n = 0; n < 32; ++n) candidates.push_back(n);
    return candidates;
}

// All of a fixed colour, or all spread: the units must find the same.
CellLists ToyLists(bool spread) {
    CellLists lists;
    lists.file = spread ? FileCandidates(ToyCandidates(), {}, ToyColour, NoFloor)
                        : FileCandidates({}, ToyCandidates(), ToyColour, NoFloor);
    return lists;
}

CellList ToyListAt(const CellLists& lists, int r, int g, int b) {
    auto range_in = [](uint32_t n, const ColourBox& box, double) {
        const uint32_t c = ToyColour(n);
        return PlainDistanceRange(box, Red(c), Green(c), Blue(c));
    };
    auto ranges_of = [](uint32_t n, const ColourBox(&octants)[8], const double*,
                        DistanceRange* ranges) {
        const uint32_t c = ToyColour(n);
        PlainOctantRanges(octants, Red(c), Green(c), Blue(c), ranges);
    };
    return ListAt(lists, r, g, b, NoFloor, PlainBoxGap, range_in, ranges_of);
}

uint32_t Pick(int r, int g, int b, const uint32_t* first, const uint32_t* last) {
    double least_error = 1e99;
    uint32_t best = 0;
    for (const uint32_t* n = first; n != last; ++n) {
        const uint32_t c = ToyColour(*n);
        const double error = PlainDistance(r, g, b, Red(c), Green(c), Blue(c));
        if (error < least_error) {
            least_error = error;
            best = *n;
        }
    }
    return best;
}

TEST(CellLists, ListedSearchKeepsTheFullLoopsPick) {
    for (bool spread : {false, true}) {
        SCOPED_TRACE(spread ? "spread" : "fixed");
        const CellLists lists = ToyLists(spread);
        const std::vector<uint32_t> candidates = ToyCandidates();
        std::vector<uint32_t> colours;
        for (uint32_t p : pal) colours.push_back(p);
        std::mt19937 generator(3);
        for (int n = 0; n < 20000; ++n) colours.push_back(generator() & 0xFFFFFF);
        for (uint32_t colour : colours) {
            const int r = Red(colour), g = Green(colour), b = Blue(colour);
            const uint32_t full = Pick(r, g, b, candidates.data(), candidates.data() + 32);
            const CellList list = ToyListAt(lists, r, g, b);
            ASSERT_LT(full, 16u);
            ASSERT_EQ(Pick(r, g, b, list.begin, list.end), full) << std::hex << colour;
        }
        // Each list ascends, so a listed search meets candidates in loop
        // order; the colours of one least box share its list.
        for (int r = 0; r < 256; r += kLeastBoxSize) {
            for (int g = 0; g < 256; g += kLeastBoxSize) {
                for (int b = 0; b < 256; b += kLeastBoxSize) {
                    const CellList list = ToyListAt(lists, r, g, b);
                    ASSERT_LT(list.begin, list.end);
                    for (const uint32_t* n = list.begin + 1; n < list.end; ++n)
                        ASSERT_LT(n[-1], *n);
                    const int last = kLeastBoxSize - 1;
                    const CellList corner = ToyListAt(lists, r + last, g, b + last);
                    ASSERT_EQ(corner.begin, list.begin);
                    ASSERT_EQ(corner.end, list.end);
                }
            }
        }
    }
}

// Past its budget a unit takes the list of every candidate, which is the
// full loop; within it, the units kept add up to no more than the budget.
TEST(CellLists, UnitsPastTheBudgetListEveryCandidate) {
    for (size_t budget : {size_t{0}, size_t{600}, size_t{6000}, kCellListBudget}) {
        SCOPED_TRACE(budget);
        const size_t saved = cell_list_budget.exchange(budget);
        const CellLists lists = ToyLists(false);
        cell_list_budget = saved;
        std::mt19937 generator(5);
        size_t whole = 0;
        for (int n = 0; n < 3000; ++n) {
            const uint32_t colour = generator() & 0xFFFFFF;
            const int r = Red(colour), g = Green(colour), b = Blue(colour);
            const CellList list = ToyListAt(lists, r, g, b);
            whole += list.end - list.begin == 32;
            const std::vector<uint32_t> candidates = ToyCandidates();
            ASSERT_EQ(Pick(r, g, b, list.begin, list.end), Pick(r, g, b, candidates.data(), candidates.data() + 32));
        }
        size_t kept = 0;
        for (const std::unique_ptr<CellUnit>& unit : lists.units->owned)
            if (unit) kept += UnitBytes(*unit);
        EXPECT_EQ(lists.units->used.load(), kept);
        EXPECT_LE(kept, budget);
        if (budget == 0) {
            EXPECT_EQ(whole, 3000u);
        }
        if (budget == kCellListBudget) {
            EXPECT_EQ(whole, 0u);
        }
        if (budget == 6000) {
            EXPECT_GT(kept, 0u);
        }
    }
}

// Filing keeps every candidate once, by the block of its colour, and in
// each block and among the spread ones by ascending floor, then number.
double ToyFloor(uint32_t n) { return (n * 7 % 5) * 0.25; }

TEST(CellLists, FilesEachCandidateByItsBlockAndFloor) {
    auto in_order = [](uint32_t a, uint32_t b) {
        return ToyFloor(a) < ToyFloor(b) || (ToyFloor(a) == ToyFloor(b) && a < b);
    };
    const CandidateFile file = FileCandidates({5, 6, 7, 8}, ToyCandidates(), ToyColour, ToyFloor);
    EXPECT_EQ(file.spread, (std::vector<uint32_t>{5, 8, 6, 7}));  // floors 0, 0.25, 0.5, 0.75
    ASSERT_EQ(file.fixed.size(), 32u);
    ASSERT_EQ(file.block_first.size(), size_t(kUnitCount + 1));
    size_t filed = 0;
    for (uint32_t q = 0; q < uint32_t(kUnitCount); ++q) {
        const bool occupied =
            std::find(file.occupied.begin(), file.occupied.end(), q) != file.occupied.end();
        ASSERT_EQ(occupied, file.block_first[q] < file.block_first[q + 1]) << q;
        for (uint32_t e = file.block_first[q]; e < file.block_first[q + 1]; ++e, ++filed) {
            const uint32_t c = ToyColour(file.fixed[e]);
            ASSERT_EQ(UnitOf(Red(c), Green(c), Blue(c)), q);
            if (e > file.block_first[q]) {
                ASSERT_TRUE(in_order(file.fixed[e - 1], file.fixed[e])) << q;
            }
        }
    }
    EXPECT_EQ(filed, 32u);
}

// Units are built on first touch by whichever thread comes first; threads
// that race for the same units all get the one list each unit publishes.
TEST(CellLists, ThreadsRacingForAUnitShareOneBuild) {
    const CellLists lists = ToyLists(false);
    constexpr int kThreads = 8;
    std::vector<std::vector<CellList>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int v = 0; v < 256; v += 16) seen[t].push_back(ToyListAt(lists, v, 255 - v, v));
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 1; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), seen[0].size());
        for (size_t n = 0; n < seen[0].size(); ++n) {
            EXPECT_EQ(seen[t][n].begin, seen[0][n].begin) << t << " " << n;
            EXPECT_EQ(seen[t][n].end, seen[0][n].end) << t << " " << n;
        }
    }
}

// Threads building units side by side each claim part of the budget while
// they build. A budget that holds every unit's lists many times over leaves
// none of them to the full loop, however the builds overlap: here every
// builder waits, holding its claim, until all the others hold theirs or
// are done.
TEST(CellLists, UnitsBuiltSideBySideAllFindRoom) {
    constexpr int kThreads = 16;
    const size_t saved = cell_list_budget.exchange(size_t{64} << 20);
    // Candidates of one colour tie everywhere: every unit lists them all.
    auto grey = [](uint32_t) { return 0x808080u; };
    CellLists lists;
    lists.file = FileCandidates({}, ToyCandidates(), grey, NoFloor);
    cell_list_budget = saved;
    std::mutex lock;
    std::condition_variable changed;
    int holding = 0, done = 0;  // builders waiting, and those done that never did
    auto range_in = [](uint32_t, const ColourBox& box, double) { return PlainDistanceRange(box, 128, 128, 128); };
    std::vector<char> waited(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto ranges_of = [&](uint32_t, const ColourBox(&octants)[8], const double*, DistanceRange* ranges) {
                if (!waited[t]) {
                    std::unique_lock<std::mutex> hold(lock);
                    waited[t] = 1;
                    ++holding;
                    changed.notify_all();
                    changed.wait(hold, [&] { return holding + done == kThreads; });
                }
                PlainOctantRanges(octants, 128, 128, 128, ranges);
            };
            // A unit of its own per thread.
            const int v = 8 + 16 * t;
            ListAt(lists, v, v, 255 - v, NoFloor, PlainBoxGap, range_in, ranges_of);
            std::lock_guard<std::mutex> hold(lock);
            if (!waited[t]) ++done;
            changed.notify_all();
        });
    }
    for (std::thread& thread : threads) thread.join();
    int split = 0;
    for (int t = 0; t < kThreads; ++t) split += waited[t];
    EXPECT_EQ(split, kThreads) << "units whose lists were never split";
    for (int t = 0; t < kThreads; ++t) {
        const int v = 8 + 16 * t;
        EXPECT_NE(lists.units->built[UnitOf(v, v, 255 - v)].load(), &lists.units->every) << t;
    }
}

}  // namespace
