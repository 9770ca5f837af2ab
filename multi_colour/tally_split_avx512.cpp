// The AVX-512 form of the split search in tally_split.cpp: eight trials at
// a time, each lane with the portable loop's operations in its order.
#include "tally_split_kernels.h"

#ifdef DITHER_WIDE_KERNELS
#include <limits>

#include "gamma_palette_avx512.h"
#include "wide_kernels_avx512.h"

namespace tally_split {

namespace {

// FirstBelowPortable in two stages. The first forms eight means at a time
// and keeps those inside the windows, in scan order, with their pairs (j <<
// 8 | k); the second scores the kept ones eight at a time, every lane a trial that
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


}  // namespace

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

// FormTrials' starts and shares, with the least and the most share of the
// palette where the rows will be walked.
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

// NearestEntry, eight palette colours at a time.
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

}  // namespace tally_split
#endif
