#include "row_loop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "work_threads.h"

namespace {

// A piece is whole rows of about this many pixels: small enough that the
// threads finish together, large enough that taking one costs nothing.
constexpr uint64_t kPiecePixels = 16384;
// Below this many pixels a block is dithered pixel by pixel: the colour
// sets below cost about a millisecond to set up.
constexpr uint64_t kShareFrom = 65536;
// The plans of this many colours at most are held at once (64 bytes each),
// so memory stays bounded whatever the image; more take further sweeps.
constexpr uint32_t kBatchColours = 1 << 18;
constexpr size_t kSetWords = (size_t{1} << 24) / 64;

uint32_t ColourAt(const uint8_t* row, PixelForm form, uint32_t x) {
    if (form == PixelForm::kWord) {
        uint32_t word;
        std::memcpy(&word, row + 4 * size_t{x}, 4);
        return word & 0xFFFFFF;
    }
    const uint8_t* p = row + (form == PixelForm::kRgb ? 3 : 4) * size_t{x};
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

bool IsTransparent(const uint8_t* row, PixelForm form, uint32_t x) {
    if (form == PixelForm::kRgb) return false;
    if (form == PixelForm::kRgba) return row[4 * size_t{x} + 3] < 128;
    uint32_t word;
    std::memcpy(&word, row + 4 * size_t{x}, 4);
    return (word >> 24 & 0x7F) >= 64;
}

constexpr unsigned Cell(uint32_t x, uint32_t y) { return (y & 7) * 8 + (x & 7); }

struct Job {
    const PixelBlock& block;
    const Palette& palette;
    const Strategy& strategy;
    unsigned threads;
};

// fn(y) for every row of the block, a piece of rows at a time: a step of
// `steps` times the block's height in progress units.
template <class Fn>
void ForEachRow(const Job& job, const Fn& fn, uint64_t steps = 1) {
    const uint64_t rows = std::max<uint64_t>(1, kPiecePixels / job.block.width);
    const auto each = [&](uint64_t first, uint64_t end) {
        for (uint64_t y = first; y < end; ++y) fn(static_cast<uint32_t>(y));
    };
    ForEachPiece(job.block.height, rows, job.threads, each, job.block.progress, steps * job.block.height);
}

void DitherEachPixel(const Job& job, uint64_t steps = 1) {
    const PixelBlock& b = job.block;
    const auto row = [&](uint32_t y) {
        const uint8_t* source = b.source_rows[y];
        uint8_t* out = b.index_rows[y];
        for (uint32_t x = 0; x < b.width; ++x)
            out[x] = static_cast<uint8_t>(job.strategy.dither_pixel(ColourAt(source, b.form, x), b.origin_x + x,
                                                                    b.origin_y + y, job.palette));
    };
    ForEachRow(job, row, steps);
}

struct FreeDeleter {
    void operator()(uint64_t* p) const { std::free(p); }
};
using Bits = std::unique_ptr<uint64_t[], FreeDeleter>;

Bits NewBitSet() {
    // calloc hands over pages the system zeroes as they are first touched.
    Bits bits(static_cast<uint64_t*>(std::calloc(kSetWords, sizeof(uint64_t))));
    if (!bits) throw std::bad_alloc();
    return bits;
}

// The colours met twice or more, numbered in colour order: a colour's number
// is the count of such colours below it.
struct SharedColours {
    Bits twice;
    std::vector<uint32_t> before;  // of each word of `twice`
    uint32_t count = 0;

    uint32_t Number(uint32_t colour) const {
        const uint64_t word = twice[colour >> 6], bit = uint64_t{1} << (colour & 63);
        return before[colour >> 6] + static_cast<uint32_t>(__builtin_popcountll(word & (bit - 1)));
    }
    bool Has(uint32_t colour) const { return twice[colour >> 6] >> (colour & 63) & 1; }
};

SharedColours FindSharedColours(const Job& job) {
    const PixelBlock& b = job.block;
    Bits once = NewBitSet();
    SharedColours shared{NewBitSet(), {}, 0};
    uint64_t* seen = once.get();
    uint64_t* twice = shared.twice.get();
    // Atomic, so that threads marking the same word lose nothing.
    ForEachRow(job, [&](uint32_t y) {
        const uint8_t* source = b.source_rows[y];
        for (uint32_t x = 0; x < b.width; ++x) {
            const uint32_t colour = ColourAt(source, b.form, x);
            uint64_t* word = twice + (colour >> 6);
            const uint64_t bit = uint64_t{1} << (colour & 63);
            if (__atomic_load_n(word, __ATOMIC_RELAXED) & bit) continue;
            if (__atomic_fetch_or(seen + (colour >> 6), bit, __ATOMIC_RELAXED) & bit)
                __atomic_fetch_or(word, bit, __ATOMIC_RELAXED);
        }
    });
    once.reset();
    shared.before.resize(kSetWords);
    for (size_t w = 0; w < kSetWords; ++w) {
        shared.before[w] = shared.count;
        shared.count += static_cast<uint32_t>(__builtin_popcountll(twice[w]));
    }
    return shared;
}

// Devises the plan of every shared colour numbered first .. first + count - 1
// into cells, 64 picks each.
void PlanColours(const Job& job, const SharedColours& shared, uint32_t first, uint32_t count, uint8_t* cells) {
    const auto plan = [&](uint64_t piece_first, uint64_t piece_end) {
        const uint32_t begin = first + static_cast<uint32_t>(piece_first);
        const uint32_t end = first + static_cast<uint32_t>(piece_end);
        // The word holding colour number `begin`, and its bits from there on.
        size_t w = std::upper_bound(shared.before.begin(), shared.before.end(), begin) - shared.before.begin() - 1;
        uint64_t bits = shared.twice[w];
        for (uint32_t skip = begin - shared.before[w]; skip > 0; --skip) bits &= bits - 1;
        for (uint32_t n = begin; n < end; ++n) {
            while (bits == 0) bits = shared.twice[++w];
            const uint32_t colour = static_cast<uint32_t>(w * 64 + __builtin_ctzll(bits));
            bits &= bits - 1;
            job.strategy.plan_cells(colour, job.palette, cells + size_t{n - first} * 64);
        }
    };
    ForEachPiece(count, 32, job.threads, plan, job.block.progress, job.block.height);
}

void DitherByColour(const Job& job) {
    const PixelBlock& b = job.block;
    const SharedColours shared = FindSharedColours(job);
    // The two steps of one batch were counted; the others join now.
    if (shared.count == 0) return DitherEachPixel(job, 2);
    if (b.progress) b.progress->total += uint64_t{2} * b.height * ((shared.count - 1) / kBatchColours);
    // Every byte is written by a plan before it is read.
    std::unique_ptr<uint8_t[]> cells(new uint8_t[size_t{std::min(shared.count, kBatchColours)} * 64]);
    for (uint32_t first = 0; first < shared.count; first += kBatchColours) {
        const uint32_t count = std::min(shared.count - first, kBatchColours);
        PlanColours(job, shared, first, count, cells.get());
        // Every pixel of a planned colour picks from its plan; the first
        // sweep also dithers the colours met once, which no plan would save.
        ForEachRow(job, [&](uint32_t y) {
            const uint8_t* source = b.source_rows[y];
            uint8_t* out = b.index_rows[y];
            const uint32_t ay = b.origin_y + y;
            for (uint32_t x = 0; x < b.width; ++x) {
                const uint32_t colour = ColourAt(source, b.form, x);
                if (shared.Has(colour)) {
                    const uint32_t n = shared.Number(colour) - first;
                    if (n < count) out[x] = cells[size_t{n} * 64 + Cell(b.origin_x + x, ay)];
                } else if (first == 0) {
                    out[x] = static_cast<uint8_t>(job.strategy.dither_pixel(colour, b.origin_x + x, ay, job.palette));
                }
            }
        });
    }
}

}  // namespace

LoopStatus DitherBlock(const PixelBlock& block, const Palette& palette, const Strategy& strategy,
                       unsigned threads) {
    if (block.width == 0 || block.height == 0) return LoopStatus::kDone;
    const Job job{block, palette, strategy, threads};
    // The palette's tables stay while the call runs.
    const TableUse use(palette);
    const bool each_pixel = uint64_t{block.width} * block.height < kShareFrom;
    // Each pixel: one step; by colour: finding them, then planning and
    // dithering a batch; and the transparency's.
    if (block.progress)
        block.progress->total += uint64_t{block.height} * ((each_pixel ? 1 : 3) + (block.transparent_index >= 0));
    try {
        if (each_pixel)
            DitherEachPixel(job);
        else
            DitherByColour(job);
        // After the dithering, which stays exactly what it is without alpha.
        if (block.transparent_index >= 0)
            ForEachRow(job, [&](uint32_t y) {
                const uint8_t* source = block.source_rows[y];
                uint8_t* out = block.index_rows[y];
                for (uint32_t x = 0; x < block.width; ++x)
                    if (IsTransparent(source, block.form, x)) out[x] = static_cast<uint8_t>(block.transparent_index);
            });
    } catch (const StoppedByCaller&) {
        return LoopStatus::kCancelled;
    } catch (const std::bad_alloc&) {
        return LoopStatus::kOutOfMemory;
    } catch (...) {
        return LoopStatus::kFailed;
    }
    return LoopStatus::kDone;
}
