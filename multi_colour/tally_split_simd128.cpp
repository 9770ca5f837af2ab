// The WebAssembly SIMD form of the split search in tally_split.cpp: the
// means of two trials at a time tested against the windows, the few inside
// scored in scan order as the portable loop scores them.
#include "tally_split_kernels.h"

#ifdef DITHER_SIMD128
#include <limits>

#include "colour_model.h"
#include "wide_kernels_simd128.h"

namespace tally_split {

namespace {

struct WindowX2 {
    v128_t low[3], high[3];
};

WindowX2 WideWindow(const Window& window) {
    WindowX2 wide;
    for (int c = 0; c < 3; ++c) {
        wide.low[c] = wasm_f64x2_splat(window.low[c]);
        wide.high[c] = wasm_f64x2_splat(window.high[c]);
    }
    return wide;
}

// Bit l set where lane l of the means lies inside the windows.
uint32_t InsideX2(const WindowX2& window, const v128_t (&mean)[3]) {
    v128_t inside = wasm_i64x2_splat(-1);
    for (int c = 0; c < 3; ++c) {
        inside = wasm_v128_and(inside, wasm_f64x2_ge(mean[c], window.low[c]));
        inside = wasm_v128_and(inside, wasm_f64x2_lt(mean[c], window.high[c]));
    }
    return wasm_i64x2_bitmask(inside);
}

// The portable loop's scoring of one trial inside the windows: a lower
// error is recorded and narrows them. A trial that was inside the windows
// when its means were tested but lies outside the narrowed ones, which the
// portable loop leaves out, scores at least the error that narrowed them
// and so is not recorded either.
struct Walk {
    const ChannelBounds& bounds;
    const SplitTrials& trials;
    Found found;
    Window& narrow;
    WindowX2 window;

    void Score(uint32_t j, uint32_t k, const double (&mean)[3]) {
        using luma_weighted::DistanceFromParts;
        using luma_weighted::LumaQuotient;
        int trial[3];
        for (int c = 0; c < 3; ++c) trial[c] = LinearToChannelTabled(bounds, mean[c]);
        const double error = DistanceFromParts(trials.luma, LumaQuotient(trial[0], trial[1], trial[2]),
                                               trials.r - trial[0], trials.g - trial[1], trials.b - trial[2]);
        if (error < found.error) {
            found = {j, k, error};
            narrow = WindowBelow(bounds, trials, error);
            window = WideWindow(narrow);
        }
    }

    // The lanes of `lanes` in order, lane l the pair (j[l], k[l]).
    void ScoreLanes(uint32_t lanes, const v128_t (&mean)[3], const uint32_t (&j)[2], const uint32_t (&k)[2]) {
        for (int l = 0; l < 2; ++l) {
            if (!(lanes >> l & 1)) continue;
            const double m[3] = {l ? wasm_f64x2_extract_lane(mean[0], 1) : wasm_f64x2_extract_lane(mean[0], 0),
                                 l ? wasm_f64x2_extract_lane(mean[1], 1) : wasm_f64x2_extract_lane(mean[1], 0),
                                 l ? wasm_f64x2_extract_lane(mean[2], 1) : wasm_f64x2_extract_lane(mean[2], 0)};
            Score(j[l], k[l], m);
        }
    }
};

}  // namespace

// The pair list two pairs at a time.
Found FirstBelowListX2(const ChannelBounds& bounds, const SplitTrials& trials, const PairList& pairs, double below,
                       Window& narrow) {
    Walk walk = {bounds, trials, {0, 0, below}, narrow, WideWindow(narrow)};
    for (uint32_t at = 0; at < pairs.count; at += 2) {
        const uint32_t j[2] = {pairs.j[at], pairs.j[at + 1]}, k[2] = {pairs.k[at], pairs.k[at + 1]};
        v128_t mean[3];
        for (int c = 0; c < 3; ++c)
            mean[c] = wasm_f64x2_add(wasm_f64x2_make(trials.start[c][j[0]], trials.start[c][j[1]]),
                                     wasm_f64x2_make(trials.share[c][k[0]], trials.share[c][k[1]]));
        // The list is padded past its end; the padding is never a pair.
        const uint32_t lanes = InsideX2(walk.window, mean) & (at + 1 < pairs.count ? 3u : 1u);
        if (lanes) walk.ScoreLanes(lanes, mean, j, k);
    }
    return walk.found;
}

// The rows: one start against two consecutive shares, the pairs of each row
// in the list's order.
Found FirstBelowRowsX2(const ChannelBounds& bounds, const SplitTrials& trials, const PairList& pairs,
                       uint32_t palettesize, double below, Window& narrow) {
    Walk walk = {bounds, trials, {0, 0, below}, narrow, WideWindow(narrow)};
    for (uint32_t j = 0; j < palettesize; ++j) {
        const uint8_t* row = &pairs.rows[j * pairs.blocks];
        v128_t start[3];
        for (int c = 0; c < 3; ++c) start[c] = wasm_f64x2_splat(trials.start[c][j]);
        for (uint32_t block = 0; block < pairs.blocks; ++block) {
            if (!row[block]) continue;
            for (uint32_t half = 0; half < 4; ++half) {
                const uint32_t listed = row[block] >> (2 * half) & 3;
                if (!listed) continue;
                const uint32_t k = 8 * block + 2 * half;
                v128_t mean[3];
                for (int c = 0; c < 3; ++c) mean[c] = wasm_f64x2_add(start[c], wasm_v128_load(&trials.share[c][k]));
                const uint32_t lanes = InsideX2(walk.window, mean) & listed;
                if (lanes) walk.ScoreLanes(lanes, mean, {j, j}, {k, k + 1});
            }
        }
    }
    return walk.found;
}

// FormTrials two entries at a time.
void FormTrialsX2(const SplitTables& tables, const double (&other)[3], double p1, double p2, SplitTrials& trials) {
    const v128_t first = wasm_f64x2_splat(p1), second = wasm_f64x2_splat(p2);
    for (int c = 0; c < 3; ++c) {
        const double* linear = &tables.linear[c * tables.stride];
        const v128_t base = wasm_f64x2_splat(other[c]);
        for (uint32_t i = 0; i < tables.stride; i += 2) {
            const v128_t entry = wasm_v128_load(linear + i);
            wasm_v128_store(&trials.start[c][i], wasm_f64x2_add(base, wasm_f64x2_mul(entry, first)));
            wasm_v128_store(&trials.share[c][i], wasm_f64x2_mul(entry, second));
        }
    }
}

// NearestEntry, four palette colours at a time.
Nearest NearestEntryX4(const SplitTables& tables, const SplitTrials& trials) {
    alignas(16) double error[kMaxPaletteSize];
    for (uint32_t at = 0; at < tables.stride; at += 4) {
        const int* channel = &tables.channel[at];
        DistanceX4(trials.luma, trials.r, trials.g, trials.b, wasm_v128_load(channel),
                   wasm_v128_load(channel + tables.stride), wasm_v128_load(channel + 2 * tables.stride), error + at);
    }
    // Lanes past the palette's end never win.
    for (uint32_t i = tables.size; i < tables.stride; ++i) error[i] = std::numeric_limits<double>::infinity();
    const double least = LeastX2(error, tables.stride);
    return {FirstEqualX2(error, tables.stride, least), least};
}

}  // namespace tally_split
#endif
