// The two-colour searches past their lists' budget: still the full loop's
// plan, and the lists within the budget. Palettes of 256 colours that tie
// or nearly tie everywhere make the longest lists: evenly spaced greys, and
// a ramp from green to red.
#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cell_lists.h"
#include "pair_penalty.h"
#include "plan_pairs.h"

namespace {

// The budget of the tables built while it lives.
struct Budget {
    explicit Budget(size_t bytes) : saved(cell_list_budget.exchange(bytes)) {}
    ~Budget() { cell_list_budget = saved; }
    size_t saved;
};

std::unique_ptr<Palette> Made(const std::vector<uint32_t>& colours) {
    std::string reason;
    std::unique_ptr<Palette> palette = MakePalette(colours.data(), colours.size(), &reason);
    EXPECT_TRUE(palette) << reason;
    return palette;
}

std::vector<uint32_t> Greys() {
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 256; ++i) colours.push_back(i * 0x010101);
    return colours;
}

std::vector<uint32_t> Ramp() {
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 256; ++i) colours.push_back(i << 16 | (255 - i) << 8);
    return colours;
}

std::vector<uint32_t> Random16() {
    std::mt19937 generator(16);
    std::vector<uint32_t> colours;
    while (colours.size() < 16) {
        const uint32_t colour = generator() & 0xFFFFFF;
        if (std::find(colours.begin(), colours.end(), colour) == colours.end()) colours.push_back(colour);
    }
    return colours;
}

// Colours far apart, each in a unit of its own: every one builds a unit.
std::vector<uint32_t> SpreadColours(size_t n, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint32_t> colours;
    while (colours.size() < n) colours.push_back(generator() & 0xFFFFFF);
    return colours;
}

TEST(CellListBudget, PlansPastTheBudgetAreTheFullLoops) {
    const struct {
        const char* palette;
        std::vector<uint32_t> colours;
        size_t budget;
        size_t samples;  // the references of 256 colours score millions a colour
    } cases[] = {
        {"greys", Greys(), 0, 4},       {"greys", Greys(), 1 << 20, 4},
        {"ramp", Ramp(), 0, 4},         {"ramp", Ramp(), 1 << 20, 4},
        {"random_16", Random16(), 0, 300}, {"random_16", Random16(), 64 << 10, 300},
    };
    for (const auto& c : cases) {
        for (const char* program : {"kestrel_ordered_dither_1a", "kestrel_ordered_dither_1ba",
                                    "kestrel_ordered_dither_1bb", "kestrel_ordered_dither_1c",
                                    "kestrel_ordered_dither_1d"}) {
            SCOPED_TRACE(std::string(program) + " " + c.palette + " budget " + std::to_string(c.budget));
            const PlanPair* pair = FindPlanPair(program);
            ASSERT_NE(pair, nullptr);
            const Budget budget(c.budget);
            const std::unique_ptr<Palette> palette = Made(c.colours);
            const bool tiles = std::string(program).back() == 'd' && c.colours.size() > 16;
            std::vector<uint32_t> colours = SpreadColours(tiles ? 2 : c.samples, 7);
            // Twice in the same units: once building them, once reading.
            colours.push_back(colours[0] ^ 0x010101);
            colours.push_back(c.colours[5]);
            for (uint32_t colour : colours)
                ASSERT_TRUE(pair->same_plan(colour, *palette)) << std::hex << colour << ": "
                                                               << pair->describe(colour, *palette);
        }
    }
}

// Bytes the heap holds for the program.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What the tables of 1ba take over 64 units with the ramp, by the budget.
size_t TablesGrowth(size_t bytes) {
    const Budget budget(bytes);
    const size_t before = HeapInUse();
    const std::unique_ptr<Palette> palette = Made(Ramp());
    for (uint32_t colour : SpreadColours(64, 64)) pair_penalty::DeviseBestMixingPlan(colour, *palette);
    return HeapInUse() - before;
}

TEST(CellListBudget, ListsKeepToTheBudget) {
    // With no lists at all: the candidates and the list of every one.
    const size_t without = TablesGrowth(0);
    const size_t budget = 4 << 20;
    const size_t within = TablesGrowth(budget);
    const size_t unbounded = TablesGrowth(size_t{1} << 40);
    EXPECT_LE(within, without + budget) << "without lists " << without;
    // The case is one that needs the budget.
    EXPECT_GT(unbounded, without + 4 * budget) << "without lists " << without;
}

}  // namespace
