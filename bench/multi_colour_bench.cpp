// Per-colour cost of the multi-colour and pattern plans, single-threaded:
// each sped-up strategy with the widest kernel this CPU runs and with the
// portable one, beside the straightforward search it replaces. Items per
// second is colours planned per second.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "gamma_greedy_plan.h"
#include "gamma_greedy_plan_reference.h"
#include "gamma_palette.h"
#include "greedy_plan.h"
#include "greedy_plan_reference.h"
#include "pattern_plan.h"
#include "pattern_plan_reference.h"
#include "tally_split.h"
#include "tally_split_reference.h"

namespace {

// The same colours for every plan, spread over the whole cube.
const std::vector<uint32_t>& Colours() {
    static const std::vector<uint32_t> colours = [] {
        std::mt19937 generator(2024);
        std::vector<uint32_t> list(512);
        for (uint32_t& c : list) c = generator() & 0xFFFFFF;
        return list;
    }();
    return colours;
}

template <typename Plan>
void PlanEveryColour(benchmark::State& state, Plan plan) {
    const std::vector<uint32_t>& colours = Colours();
    for (auto _ : state) {
        for (uint32_t c : colours) benchmark::DoNotOptimize(plan(c));
    }
    state.SetItemsProcessed(state.iterations() * colours.size());
}

// The kernel a "fast" run uses; "portable" runs use the portable one.
Kernel Widest(benchmark::State& state) { return state.range(0) ? WidestKernel() : Kernel::kPortable; }

void Greedy(benchmark::State& s) {
    const Kernel k = Widest(s);
    PlanEveryColour(s, [k](uint32_t c) { return greedy_plan::DeviseBestMixingPlan(c, k); });
}
void GreedyReference(benchmark::State& s) {
    PlanEveryColour(s, greedy_plan_reference::DeviseBestMixingPlan);
}
void GammaGreedy(benchmark::State& s) {
    const Kernel k = Widest(s);
    PlanEveryColour(s, [k](uint32_t c) { return gamma_greedy_plan::DeviseBestMixingPlan(c, 16, k); });
}
void GammaGreedyReference(benchmark::State& s) {
    PlanEveryColour(s, [](uint32_t c) { return gamma_greedy_plan_reference::DeviseBestMixingPlan(c, 16); });
}
void TallySplit(benchmark::State& s) {
    const Kernel k = Widest(s);
    PlanEveryColour(s, [k](uint32_t c) { return tally_split::DeviseBestMixingPlan(c, 16, k); });
}
void TallySplitReference(benchmark::State& s) {
    PlanEveryColour(s, [](uint32_t c) { return tally_split_reference::DeviseBestMixingPlan(c, 16); });
}
void Pattern(benchmark::State& s) {
    const Kernel k = Widest(s);
    PlanEveryColour(s, [k](uint32_t c) { return pattern_plan::DeviseBestMixingPlan(c, k); });
}
void PatternReference(benchmark::State& s) {
    PlanEveryColour(s, pattern_plan_reference::DeviseBestMixingPlan);
}

// Program names, so a run reads as the speed-up of each program's plan.
BENCHMARK(Greedy)->Name("2a/fast")->Arg(1);
BENCHMARK(Greedy)->Name("2a/portable")->Arg(0);
BENCHMARK(GreedyReference)->Name("2a/reference");
BENCHMARK(GammaGreedy)->Name("2b/fast")->Arg(1);
BENCHMARK(GammaGreedy)->Name("2b/portable")->Arg(0);
BENCHMARK(GammaGreedyReference)->Name("2b/reference");
BENCHMARK(TallySplit)->Name("3a/fast")->Arg(1);
BENCHMARK(TallySplit)->Name("3a/portable")->Arg(0);
BENCHMARK(TallySplitReference)->Name("3a/reference");
BENCHMARK(Pattern)->Name("tessel/fast")->Arg(1);
BENCHMARK(Pattern)->Name("tessel/portable")->Arg(0);
BENCHMARK(PatternReference)->Name("tessel/reference");

}  // namespace

int main(int argc, char** argv) {
    // The gamma-linear programs' setup step fills luma and pal_g.
    for (unsigned i = 0; i < palettesize; ++i) SetupLinearPalette(i);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
