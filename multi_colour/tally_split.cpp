#include "tally_split.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "colour_model.h"
#include "gamma_palette.h"

namespace tally_split {

using luma_weighted::ColorCompare;
using luma_weighted::DistanceFromParts;
using luma_weighted::LumaQuotient;

bool LumaLimitAllows(const Palette& palette, uint32_t j, uint32_t k) {
    const int32_t difference = static_cast<int32_t>(palette.luma[j]) - static_cast<int32_t>(palette.luma[k]);
    return (difference < 0 ? -difference : difference) <= 80000;
}

namespace {

// The pairs a split of one tally entry tries, in the order they are scored:
// first colour j, then second colour k. Also as rows, for the wide kernel on
// palettes of more than 16 colours: bit l of rows[j * blocks + b] is set when
// the pair (j, 8b + l) is in the list.
struct PairList {
    std::vector<uint8_t> j, k;
    uint32_t count = 0;
    uint32_t blocks = 0;
    std::vector<uint8_t> rows;
};

enum class Halves { kEqual, kUnequal, kSingle };

// Equal halves: each unordered pair once, j < k. Unequal halves: both orders.
// A single copy: with p1 = 0 every j gives the same mix to the bit
// (pal_g * 0.0 adds +0.0), and of equal errors only the first pair counts,
// so only the first j that may pair with k is kept for each k.
PairList MakePairList(const Palette& palette, Halves halves) {
    const uint32_t palettesize = static_cast<uint32_t>(palette.size());
    PairList list;
    std::vector<bool> second_seen(palettesize);
    for (uint32_t j = 0; j < palettesize; ++j) {
        for (uint32_t k = halves == Halves::kEqual ? j + 1 : 0; k < palettesize; ++k) {
            if (j == k || !LumaLimitAllows(palette, j, k)) continue;
            if (halves == Halves::kSingle) {
                if (second_seen[k]) continue;
                second_seen[k] = true;
            }
            list.j.push_back(static_cast<uint8_t>(j));
            list.k.push_back(static_cast<uint8_t>(k));
        }
    }
    list.count = static_cast<uint32_t>(list.j.size());
    list.blocks = (palettesize + 7) / 8;
    list.rows.assign(palettesize * list.blocks, 0);
    for (uint32_t n = 0; n < list.count; ++n)
        list.rows[list.j[n] * list.blocks + list.k[n] / 8] |= static_cast<uint8_t>(1u << (list.k[n] % 8));
    // Room for the wide kernel's last group of eight.
    list.j.resize(list.count + 8, 0);
    list.k.resize(list.count + 8, 0);
    return list;
}

// Up to this many colours, the wide kernel holds a channel's starts and
// shares in two registers and walks the pair lists; beyond, it walks the
// rows, reading eight shares at a time.
constexpr uint32_t kHeldColours = 16;

// What every build on one palette reads: pal_g by entry, and by channel in
// rows of `stride` entries (N rounded up to whole groups of eight, at least
// kHeldColours, zero past N), and the three pair lists.
struct SplitTables {
    uint32_t size, stride;
    LinearPalette pal_g;
    std::vector<double> linear;  // channel c of entry i at [c * stride + i]
    std::vector<int> channel;    // the 8-bit channels, likewise
    PairList equal_halves, unequal_halves, single_copy;
};

SplitTables MakeSplitTables(const Palette& palette) {
    SplitTables tables;
    tables.size = static_cast<uint32_t>(palette.size());
    tables.stride = std::max((tables.size + 7) / 8 * 8, kHeldColours);
    tables.pal_g = MakeLinearPalette(palette);
    tables.linear.assign(3 * tables.stride, 0.0);
    tables.channel.assign(3 * tables.stride, 0);
    for (uint32_t i = 0; i < tables.size; ++i) {
        const uint32_t colour = palette.colours[i];
        const int channel[3] = {Red(colour), Green(colour), Blue(colour)};
        for (int c = 0; c < 3; ++c) {
            tables.linear[c * tables.stride + i] = tables.pal_g[i][c];
            tables.channel[c * tables.stride + i] = channel[c];
        }
    }
    tables.equal_halves = MakePairList(palette, Halves::kEqual);
    tables.unequal_halves = MakePairList(palette, Halves::kUnequal);
    tables.single_copy = MakePairList(palette, Halves::kSingle);
    return tables;
}

// What the trials of one split read: the source colour and its luma
// quotient (ColorCompare forms the same one at every call), and per channel
// the two parts of m = (other + pal_g[j] * p1) + pal_g[k] * p2, the bracket
// formed once per j (start) and the second product once per k (share), so
// each m is the same double as when written out. Entries past the palette's
// end, up to the stride, are never picked.
struct SplitTrials {
    int r, g, b;
    double luma;
    double start[3][kMaxPaletteSize], share[3][kMaxPaletteSize];
    double least_share[3], most_share[3];  // over the palette, for the rows
};

// A trial scores at least fl(term * 0.75) for each of its channel terms
// alone: the other terms and the luma square only add to it, and rounding
// keeps order. So a trial can only score below `below` if each channel lies
// within reach of the source's; and since the back-conversion counts the
// channel bounds at or below a mean m (never negative here), a channel lies
// in [lo, hi] exactly when m lies in [bound[lo], bound[hi + 1]). Testing the
// means against these windows leaves out most trials before their lookups.
struct Window {
    double low[3], high[3];
};

// The largest d with term[255 + d] * 0.75 < below, or -1. The terms grow
// with d, about as weight * (d / 255)^2 (scale = 255^2 / (0.75 * weight)),
// which gives a first guess that the two scans then make exact.
int Reach(const std::array<double, 511>& term, double scale, double below) {
    const double guess = std::sqrt(below * scale);
    int d = guess >= 255.0 ? 255 : static_cast<int>(guess);
    while (d < 255 && term[256 + d] * 0.75 < below) ++d;
    while (d >= 0 && !(term[255 + d] * 0.75 < below)) --d;
    return d;
}

Window WindowBelow(const ChannelBounds& bounds, const SplitTrials& trials, double below) {
    const int source[3] = {trials.r, trials.g, trials.b};
    const std::array<double, 511>* terms[3] = {&luma_weighted::red_term, &luma_weighted::green_term,
                                               &luma_weighted::blue_term};
    constexpr double scales[3] = {255.0 * 255.0 / (0.75 * 0.299), 255.0 * 255.0 / (0.75 * 0.587),
                                  255.0 * 255.0 / (0.75 * 0.114)};
    Window window;
    for (int c = 0; c < 3; ++c) {
        const int reach = Reach(*terms[c], scales[c], below);
        if (reach < 0) {
            window.low[c] = 1.0, window.high[c] = 0.0;  // holds nothing
            continue;
        }
        window.low[c] = bounds.bound[std::max(0, source[c] - reach)];
        window.high[c] = bounds.bound[std::min(255, source[c] + reach) + 1];
    }
    return window;
}

// The first of the least-error pairs of the list, if its error is below
// `below`; else error stays `below`. `window` comes in as the windows of
// `below` and goes out as those of the error found.
struct Found {
    uint32_t j, k;
    double error;
};

Found FirstBelowPortable(const ChannelBounds& bounds, const SplitTrials& trials, const PairList& pairs,
                         double below, Window& window) {
    Found found = {0, 0, below};
    for (uint32_t n = 0; n < pairs.count; ++n) {
        const uint32_t j = pairs.j[n], k = pairs.k[n];
        double mean[3];
        bool inside = true;
        for (int c = 0; c < 3; ++c) {
            mean[c] = trials.start[c][j] + trials.share[c][k];
            inside = inside && mean[c] >= window.low[c] && mean[c] < window.high[c];
        }
        if (!inside) continue;
        int trial[3];
        for (int c = 0; c < 3; ++c) trial[c] = LinearToChannelTabled(bounds, mean[c]);
        const double error = DistanceFromParts(trials.luma, LumaQuotient(trial[0], trial[1], trial[2]),
                                               trials.r - trial[0], trials.g - trial[1], trials.b - trial[2]);
        if (error < found.error) {
            found = {j, k, error};
            window = WindowBelow(bounds, trials, error);
        }
    }
    return found;
}

#ifdef DITHER_WIDE_KERNELS
// The same in two stages. The first forms eight means at a time and keeps
// those inside the windows, in scan order, with their pairs (j << 8 | k);
// the second scores the kept ones eight at a time, every lane a trial that
// may count. Each batch of kept trials is only asked to beat the least error
// of the batches before it, and the windows narrow with it.
struct Kept {
    static constexpr uint32_t batch = 128;  // a multiple of 16
    double mean[3][batch + 24];
    uint32_t pair[batch + 24];
    double error[batch + 24];
    uint32_t count;
};

struct WindowX8 {
    __m512d low[3], high[3];
};

DITHER_AVX512 inline WindowX8 WideWindow(const Window& window) {
    WindowX8 wide;
    for (int c = 0; c < 3; ++c) {
        wide.low[c] = _mm512_set1_pd(window.low[c]);
        wide.high[c] = _mm512_set1_pd(window.high[c]);
    }
    return wide;
}

DITHER_AVX512 inline __mmask8 InsideX8(const WindowX8& window, const __m512d (&mean)[3], __mmask8 lanes) {
    for (int c = 0; c < 3; ++c) {
        lanes = _mm512_mask_cmp_pd_mask(lanes, mean[c], window.low[c], _CMP_GE_OQ);
        lanes = _mm512_mask_cmp_pd_mask(lanes, mean[c], window.high[c], _CMP_LT_OQ);
    }
    return lanes;
}

DITHER_AVX512 inline void KeepX8(Kept& kept, __mmask8 lanes, const __m512d (&mean)[3], __m256i pair) {
    for (int c = 0; c < 3; ++c) _mm512_storeu_pd(&kept.mean[c][kept.count], _mm512_maskz_compress_pd(lanes, mean[c]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&kept.pair[kept.count]), _mm256_maskz_compress_epi32(lanes, pair));
    kept.count += __builtin_popcount(lanes);
}

// Scores the kept trials, two groups of eight at a time so that the slow
// table lookups of both are in flight together. A group whose red and green
// terms alone already keep every error at or above the least found so far
// cannot record a split and is not finished. True when one was found below
// the error before.
DITHER_AVX512 bool ScoreKeptX8(const ChannelBounds& bounds, const SplitTrials& trials, Kept& kept, Found& found) {
    const uint32_t count = kept.count;
    if (count == 0) return false;
    kept.count = 0;
    // Lanes past the last kept trial read zeros and score the threshold.
    for (int c = 0; c < 3; ++c) {
        _mm512_storeu_pd(&kept.mean[c][count], _mm512_setzero_pd());
        _mm512_storeu_pd(&kept.mean[c][count + 8], _mm512_setzero_pd());
    }
    const __m512d threshold = _mm512_set1_pd(found.error);
    for (uint32_t at = 0; at < count; at += 16) {
        __m256i trial[2][3];
        __m512d red_green[2];
        __mmask8 open[2], kept_lanes[2];
        for (int half = 0; half < 2; ++half) {
            const uint32_t first = at + 8 * half;
            kept_lanes[half] = first + 8 <= count ? static_cast<__mmask8>(0xFF)
                               : first < count    ? static_cast<__mmask8>((1u << (count - first)) - 1)
                                                  : static_cast<__mmask8>(0);
            for (int c = 0; c < 2; ++c) trial[half][c] = LinearToChannelX8(bounds, _mm512_loadu_pd(&kept.mean[c][first]));
        }
        for (int half = 0; half < 2; ++half) {
            red_green[half] = RedGreenTermsX8(trials.r, trials.g, trial[half][0], trial[half][1]);
            open[half] = _mm512_mask_cmp_pd_mask(kept_lanes[half], LeastDistanceX8(red_green[half]), threshold,
                                                 _CMP_LT_OQ);
            if (open[half]) trial[half][2] = LinearToChannelX8(bounds, _mm512_loadu_pd(&kept.mean[2][at + 8 * half]));
        }
        for (int half = 0; half < 2; ++half) {
            double* out = &kept.error[at + 8 * half];
            if (!open[half]) {
                _mm512_storeu_pd(out, threshold);
                continue;
            }
            const __m512d error = FinishDistanceX8(trials.luma, trials.b, trial[half][0], trial[half][1],
                                                   trial[half][2], red_green[half]);
            _mm512_storeu_pd(out, _mm512_mask_blend_pd(kept_lanes[half], threshold, error));
        }
    }
    const uint32_t scored = (count + 7) / 8 * 8;
    const double least = LeastX8(kept.error, scored);
    if (!(least < found.error)) return false;
    const uint32_t pair = kept.pair[FirstEqualX8(kept.error, scored, least)];
    found = {pair >> 8, pair & 0xFF, least};
    return true;
}

// The first stage over the pair list, each lane picking its j's start and
// its k's share from two registers per channel.
DITHER_AVX512 Found FirstBelowListX8(const ChannelBounds& bounds, const SplitTrials& trials, const PairList& pairs,
                                     double below, Window& narrow) {
    __m512d start_low[3], start_high[3], share_low[3], share_high[3];
    for (int c = 0; c < 3; ++c) {
        start_low[c] = _mm512_loadu_pd(&trials.start[c][0]);
        start_high[c] = _mm512_loadu_pd(&trials.start[c][8]);
        share_low[c] = _mm512_loadu_pd(&trials.share[c][0]);
        share_high[c] = _mm512_loadu_pd(&trials.share[c][8]);
    }
    Found found = {0, 0, below};
    WindowX8 window = WideWindow(narrow);
    Kept kept;
    kept.count = 0;
    for (uint32_t at = 0; at < pairs.count; at += 8) {
        const __m512i j = _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&pairs.j[at])));
        const __m512i k = _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&pairs.k[at])));
        __m512d mean[3];
        for (int c = 0; c < 3; ++c) {
            mean[c] = _mm512_add_pd(_mm512_permutex2var_pd(start_low[c], j, start_high[c]),
                                    _mm512_permutex2var_pd(share_low[c], k, share_high[c]));
        }
        const uint32_t left = pairs.count - at;
        const __mmask8 lanes = InsideX8(window, mean, left >= 8 ? 0xFF : static_cast<__mmask8>((1u << left) - 1));
        if (!lanes) continue;
        KeepX8(kept, lanes, mean, _mm512_cvtepi64_epi32(_mm512_or_si512(_mm512_slli_epi64(j, 8), k)));
        if (kept.count >= Kept::batch && ScoreKeptX8(bounds, trials, kept, found)) {
            narrow = WindowBelow(bounds, trials, found.error);
            window = WideWindow(narrow);
        }
    }
    if (ScoreKeptX8(bounds, trials, kept, found)) narrow = WindowBelow(bounds, trials, found.error);
    return found;
}

// Bit j % 8 of reach[j / 8] is set where a pair of first colour j may lie
// inside the windows at all: every share lies between the least and the
// most, and a sum rounds in the order of its exact value, so no mean of the
// row lies outside [start + least, start + most].
DITHER_AVX512 void RowsThatMayReach(const SplitTrials& trials, const WindowX8& window, uint32_t palettesize,
                                    uint8_t* reach) {
    for (uint32_t at = 0; at < palettesize; at += 8) {
        __mmask8 may = 0xFF;
        for (int c = 0; c < 3; ++c) {
            const __m512d start = _mm512_loadu_pd(&trials.start[c][at]);
            may &= _mm512_cmp_pd_mask(_mm512_add_pd(start, _mm512_set1_pd(trials.least_share[c])), window.high[c],
                                      _CMP_LT_OQ) &
                   _mm512_cmp_pd_mask(_mm512_add_pd(start, _mm512_set1_pd(trials.most_share[c])), window.low[c],
                                      _CMP_GE_OQ);
        }
        reach[at / 8] = may;
    }
}

// The first stage over the rows: one start against eight consecutive shares,
// leaving out the rows that cannot reach the windows (as they were when the
// walk began; they only narrow).
DITHER_AVX512 Found FirstBelowRowsX8(const ChannelBounds& bounds, const SplitTrials& trials, const PairList& pairs,
                                     uint32_t palettesize, double below, Window& narrow) {
    Found found = {0, 0, below};
    WindowX8 window = WideWindow(narrow);
    uint8_t reach[kMaxPaletteSize / 8];
    RowsThatMayReach(trials, window, palettesize, reach);
    Kept kept;
    kept.count = 0;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (uint32_t j = 0; j < palettesize; ++j) {
        if (!(reach[j / 8] >> (j % 8) & 1)) continue;
        const uint8_t* row = &pairs.rows[j * pairs.blocks];
        __m512d start[3];
        for (int c = 0; c < 3; ++c) start[c] = _mm512_set1_pd(trials.start[c][j]);
        for (uint32_t block = 0; block < pairs.blocks; ++block) {
            if (!row[block]) continue;
            __m512d mean[3];
            for (int c = 0; c < 3; ++c) mean[c] = _mm512_add_pd(start[c], _mm512_loadu_pd(&trials.share[c][8 * block]));
            const __mmask8 lanes = InsideX8(window, mean, row[block]);
            if (!lanes) continue;
            KeepX8(kept, lanes, mean, _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(j << 8 | 8 * block)), lane));
            if (kept.count >= Kept::batch && ScoreKeptX8(bounds, trials, kept, found)) {
                narrow = WindowBelow(bounds, trials, found.error);
                window = WideWindow(narrow);
            }
        }
    }
    if (ScoreKeptX8(bounds, trials, kept, found)) narrow = WindowBelow(bounds, trials, found.error);
    return found;
}
#endif

// A split: tally entry `entry` shared out between j and k, and the error of
// the mix it gives.
struct Split {
    double error;
    uint32_t entry, j, k;
};

// Per channel: start = other + pal_g * p1 and share = pal_g * p2 for every
// entry of the rows.
void FormTrials(const SplitTables& tables, const double (&other)[3], double p1, double p2, SplitTrials& trials) {
    for (int c = 0; c < 3; ++c) {
        const double* linear = &tables.linear[c * tables.stride];
        for (uint32_t i = 0; i < tables.stride; ++i) {
            trials.start[c][i] = other[c] + linear[i] * p1;
            trials.share[c][i] = linear[i] * p2;
        }
    }
}

#ifdef DITHER_WIDE_KERNELS
// The same, with the least and the most share of the palette where the rows
// will be walked.
DITHER_AVX512 void FormTrialsX8(const SplitTables& tables, const double (&other)[3], double p1, double p2,
                                SplitTrials& trials) {
    const __m512d first = _mm512_set1_pd(p1), second = _mm512_set1_pd(p2);
    for (int c = 0; c < 3; ++c) {
        const double* linear = &tables.linear[c * tables.stride];
        const __m512d base = _mm512_set1_pd(other[c]);
        for (uint32_t i = 0; i < tables.stride; i += 8) {
            const __m512d entry = _mm512_loadu_pd(linear + i);
            _mm512_storeu_pd(&trials.start[c][i], _mm512_add_pd(base, _mm512_mul_pd(entry, first)));
            _mm512_storeu_pd(&trials.share[c][i], _mm512_mul_pd(entry, second));
        }
    }
    if (tables.size <= kHeldColours) return;
    for (int c = 0; c < 3; ++c) {
        __m512d least = _mm512_set1_pd(std::numeric_limits<double>::infinity()), most = _mm512_setzero_pd();
        for (uint32_t i = 0; i < tables.size; i += 8) {
            const __m512d share = _mm512_loadu_pd(&trials.share[c][i]);
            const uint32_t left = tables.size - i;
            const __mmask8 entries = left >= 8 ? 0xFF : static_cast<__mmask8>((1u << left) - 1);
            least = _mm512_mask_min_pd(least, entries, least, share);
            most = _mm512_mask_max_pd(most, entries, most, share);
        }
        trials.least_share[c] = _mm512_reduce_min_pd(least);
        trials.most_share[c] = _mm512_reduce_max_pd(most);
    }
}
#endif

// The best split of the tally (N counts), or one at error `current` when none
// is strictly better.
Split FindSplit(const SplitTables& tables, SplitTrials& trials, const uint32_t* tally, uint64_t length,
                double current, Kernel kernel) {
    const ChannelBounds& bounds = LinearChannelBounds();
    const LinearPalette& pal_g = tables.pal_g;
    const uint32_t palettesize = tables.size;
    // The entries in the plan, ascending; only they are split or summed.
    uint32_t present[kMaxPaletteSize];
    uint32_t present_count = 0;
    for (uint32_t e = 0; e < palettesize; ++e) {
        if (tally[e] != 0) present[present_count++] = e;
    }
    const double reciprocal = 1.0 / static_cast<double>(length);
    Split best = {current, 0, 0, 0};
    Window window = WindowBelow(bounds, trials, best.error);
    for (uint32_t at = 0; at < present_count; ++at) {
        // No error is below 0, and only a strictly lower one is recorded.
        if (best.error == 0.0) break;
        const uint32_t e = present[at];
        const uint32_t n = tally[e];
        // The mean of everything the split leaves alone.
        double other[3] = {0.0, 0.0, 0.0};
        for (uint32_t o = 0; o < present_count; ++o) {
            if (o == at) continue;
            for (int c = 0; c < 3; ++c)
                other[c] += (static_cast<double>(tally[present[o]]) * pal_g[present[o]][c]) * reciprocal;
        }
        const uint32_t h1 = n / 2, h2 = n - h1;
        const double p1 = h1 * reciprocal, p2 = h2 * reciprocal;
        // Equal halves make (j, k) and (k, j) the same mix: each unordered
        // pair is tried once. Unequal halves give j the smaller one, so both
        // orders count; a single copy moves whole to k.
        const PairList& pairs = h1 == 0 ? tables.single_copy : p1 == p2 ? tables.equal_halves : tables.unequal_halves;
#ifdef DITHER_WIDE_KERNELS
        Found found;
        if (kernel == Kernel::kAvx512) {
            FormTrialsX8(tables, other, p1, p2, trials);
            found = palettesize <= kHeldColours
                        ? FirstBelowListX8(bounds, trials, pairs, best.error, window)
                        : FirstBelowRowsX8(bounds, trials, pairs, palettesize, best.error, window);
        } else {
            FormTrials(tables, other, p1, p2, trials);
            found = FirstBelowPortable(bounds, trials, pairs, best.error, window);
        }
#else
        (void)kernel;
        FormTrials(tables, other, p1, p2, trials);
        const Found found = FirstBelowPortable(bounds, trials, pairs, best.error, window);
#endif
        if (found.error < best.error) best = {found.error, e, found.j, found.k};
    }
    return best;
}

void ApplySplit(uint32_t* tally, const Split& split) {
    const uint32_t n = tally[split.entry];
    const uint32_t h1 = n / 2, h2 = n - h1;
    tally[split.entry] = 0;
    tally[split.j] += h1;
    tally[split.k] += h2;
}

SplitTrials TrialsFor(uint32_t colour) {
    SplitTrials trials;
    trials.r = Red(colour), trials.g = Green(colour), trials.b = Blue(colour);
    trials.luma = LumaQuotient(trials.r, trials.g, trials.b);
    return trials;
}

struct Nearest {
    uint32_t index;
    double error;
};

Nearest NearestEntry(uint32_t colour, const Palette& palette) {
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    // A negative least error marks that nothing has been scored yet.
    Nearest nearest = {0, -1.0};
    for (uint32_t i = 0; i < palette.size(); ++i) {
        const uint32_t p = palette.colours[i];
        const double e = ColorCompare(r, g, b, Red(p), Green(p), Blue(p));
        if (nearest.error > e || nearest.error < 0) nearest = {i, e};
    }
    return nearest;
}

#ifdef DITHER_WIDE_KERNELS
// The same, eight palette colours at a time.
DITHER_AVX512 Nearest NearestEntryX8(const SplitTables& tables, const SplitTrials& trials) {
    double error[kMaxPaletteSize];
    for (uint32_t at = 0; at < tables.stride; at += 8) {
        __m256i channel[3];
        for (int c = 0; c < 3; ++c)
            channel[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&tables.channel[c * tables.stride + at]));
        const __m512d e = DistanceX8(trials.luma, trials.r, trials.g, trials.b, channel[0], channel[1], channel[2]);
        // Lanes past the palette's end never win.
        const uint32_t left = at < tables.size ? tables.size - at : 0;
        const __mmask8 entries = left >= 8 ? 0xFF : static_cast<__mmask8>((1u << left) - 1);
        _mm512_storeu_pd(&error[at],
                         _mm512_mask_blend_pd(entries, _mm512_set1_pd(std::numeric_limits<double>::infinity()), e));
    }
    const double least = LeastX8(error, tables.stride);
    return {FirstEqualX8(error, tables.stride, least), least};
}
#endif

}  // namespace

Refinement NearestColour(uint32_t colour, uint64_t length, const Palette& palette) {
    const Nearest nearest = NearestEntry(colour, palette);
    Refinement start = {Tally(palette.size()), nearest.error};
    start.tally[nearest.index] = static_cast<uint32_t>(length);
    return start;
}

std::optional<Refinement> BestSplit(uint32_t colour, uint64_t length, const Refinement& current,
                                    const Palette& palette, Kernel kernel) {
    const SplitTables& tables = PaletteTable<SplitTables, MakeSplitTables>(palette);
    SplitTrials trials = TrialsFor(colour);
    const Split best = FindSplit(tables, trials, current.tally.data(), length, current.error, kernel);
    if (best.error == current.error) return std::nullopt;
    Refinement next = {current.tally, best.error};
    ApplySplit(next.tally.data(), best);
    return next;
}

// Every applied split strictly lowers the error, and a trial error can take
// only finitely many values (its channels are integers), so refinement ends.
PlanList DeviseBestMixingPlan(uint32_t colour, uint64_t length, const Palette& palette, Kernel kernel) {
    // With no entries to share, the reciprocal would be infinite.
    if (length == 0) return {};
    const SplitTables& tables = PaletteTable<SplitTables, MakeSplitTables>(palette);
    SplitTrials trials = TrialsFor(colour);
#ifdef DITHER_WIDE_KERNELS
    const Nearest nearest = kernel == Kernel::kAvx512 ? NearestEntryX8(tables, trials) : NearestEntry(colour, palette);
#else
    const Nearest nearest = NearestEntry(colour, palette);
#endif
    uint32_t tally[kMaxPaletteSize];
    std::fill_n(tally, tables.size, 0u);
    tally[nearest.index] = static_cast<uint32_t>(length);
    double error = nearest.error;
    while (error != 0.0) {
        const Split best = FindSplit(tables, trials, tally, length, error, kernel);
        if (best.error == error) break;
        ApplySplit(tally, best);
        error = best.error;
    }
    PlanList plan;
    plan.reserve(length);
    for (uint32_t e : palette.luma_order) plan.insert(plan.end(), tally[e], e);
    return plan;
}

static PlanList Devise(uint32_t colour, const Palette& palette) { return DeviseBestMixingPlan(colour, 16, palette); }

const Strategy strategy = StrategyOf<PlanList, Devise, PickPlanEntry<PlanList>>();

}  // namespace tally_split
