#include "pattern_plan.h"

#include <algorithm>
#include <vector>

#include "pattern_plan_kernels.h"

namespace pattern_plan {

using luma_weighted::LumaQuotient;

static const double ErrorMultiplier = 0.09;

int AttemptChannel(int source, int32_t accumulator) {
    int value = static_cast<int>(source + ErrorMultiplier * static_cast<double>(accumulator));
    return std::min(std::max(value, 0), 255);
}

namespace {

PaletteTerms MakePaletteTerms(const Palette& palette) {
    using namespace luma_weighted;
    const uint32_t n = static_cast<uint32_t>(palette.size());
    PaletteTerms terms;
    terms.lanes = (n + 7) / 8 * 8;
    terms.colour.assign(terms.lanes, 0);
    terms.rows.assign(kRows * terms.lanes, __builtin_inf());
    auto at = [&](int row, uint32_t k) -> double& { return terms.rows[row * terms.lanes + k]; };
    for (uint32_t k = n; k < terms.lanes; ++k) at(kLumaRow, k) = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t c = palette.colours[k];
        const int r = Red(c), g = Green(c), b = Blue(c);
        terms.colour[k] = c;
        at(kLumaRow, k) = LumaQuotient(r, g, b);
        for (int v = 0; v < 256; ++v) {
            at(kRedRow + v, k) = red_term[r - v + 255];
            at(kGreenRow + v, k) = green_term[g - v + 255];
            at(kBlueRow + v, k) = blue_term[b - v + 255];
        }
    }
    return terms;
}

template <uint32_t Lanes>
Entry NearestPortable(const PaletteTerms& terms, int r, int g, int b) {
    const uint32_t lanes = LanesOf<Lanes>(terms);
    const double attempt_luma = LumaQuotient(r, g, b);
    const double* luma = &terms.rows[kLumaRow * lanes];
    const double* red = &terms.rows[(kRedRow + r) * lanes];
    const double* green = &terms.rows[(kGreenRow + g) * lanes];
    const double* blue = &terms.rows[(kBlueRow + b) * lanes];
    double least_error = 1e99;
    Entry best = {0, terms.colour[0]};
    for (uint32_t k = 0; k < lanes; ++k) {
        const double lumaDiff = luma[k] - attempt_luma;
        double weighted = red[k];
        weighted = weighted + green[k];
        weighted = weighted + blue[k];
        weighted = weighted * 0.75;
        const double error = lumaDiff * lumaDiff + weighted;
        if (error < least_error) {
            least_error = error;
            best = {k, terms.colour[k]};
        }
    }
    return best;
}

template <uint32_t Lanes>
PatternPlan BuildPortable(uint32_t colour, const Palette& palette, const PaletteTerms& terms) {
    return BuildWith<NearestPortable<Lanes>>(colour, palette, terms);
}

const PaletteTerms& TermsFor(const Palette& palette) {
    return PaletteTable<PaletteTerms, MakePaletteTerms>(palette);
}

}  // namespace

uint32_t NearestPaletteEntry(int r, int g, int b, const Palette& palette, Kernel kernel) {
    const PaletteTerms& terms = TermsFor(palette);
    switch (kernel) {
#ifdef DITHER_WIDE_KERNELS
        case Kernel::kAvx512:
            return NearestEntryX8(terms, r, g, b);
#endif
#ifdef DITHER_SIMD128
        case Kernel::kSimd128:
            if (terms.lanes > 16) return NearestEntryX2(terms, r, g, b);
            return ForLanes(terms, [&](auto lanes) { return NearestPortable<lanes>(terms, r, g, b).index; });
#endif
        default:
            return ForLanes(terms, [&](auto lanes) { return NearestPortable<lanes>(terms, r, g, b).index; });
    }
}

// A build in the kernel's form: every form makes the portable build's
// choices, so this is the one place a form is chosen.
PatternPlan DeviseBestMixingPlan(uint32_t colour, const Palette& palette, Kernel kernel) {
    const PaletteTerms& terms = TermsFor(palette);
    switch (kernel) {
#ifdef DITHER_WIDE_KERNELS
        case Kernel::kAvx512:
            return BuildX8(colour, palette, terms);
#endif
#ifdef DITHER_SIMD128
        case Kernel::kSimd128:
            // Up to 16 entries the portable scan, which the compiler
            // vectorises itself, is quicker than any two-lane form measured:
            // the 64 steps form one chain, and its well-guessed branches let
            // the next step start early.
            if (terms.lanes > 16) return BuildX2(colour, palette, terms);
            return ForLanes(terms, [&](auto lanes) { return BuildPortable<lanes>(colour, palette, terms); });
#endif
        default:
            return ForLanes(terms, [&](auto lanes) { return BuildPortable<lanes>(colour, palette, terms); });
    }
}

static PatternPlan Devise(uint32_t colour, const Palette& palette) { return DeviseBestMixingPlan(colour, palette); }

static unsigned Pick(const PatternPlan& plan, unsigned x, unsigned y) {
    return SelectPlanEntry(plan, ThresholdInteger(x, y));
}

const Strategy strategy = StrategyOf<PatternPlan, Devise, Pick>();

}  // namespace pattern_plan
