#include "row_loop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "work_threads.h"

std::atomic<bool> row_loop_without_popcnt{false};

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

template <PixelForm kForm>
uint32_t ColourAt(const uint8_t* row, uint32_t x) {
    if constexpr (kForm == PixelForm::kWord) {
        uint32_t word;
        std::memcpy(&word, row + 4 * size_t{x}, 4);
        return word & 0xFFFFFF;
    } else {
        const uint8_t* p = row + (kForm == PixelForm::kRgb ? 3 : 4) * size_t{x};
        return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
}

// fn(std::integral_constant<PixelForm, form>) for the block's form, so that
// the per-pixel loops are compiled for each form.
template <class Fn>
void WithForm(PixelForm form, const Fn& fn) {
    switch (form) {
        case PixelForm::kRgb: return fn(std::integral_constant<PixelForm, PixelForm::kRgb>{});
        case PixelForm::kRgba: return fn(std::integral_constant<PixelForm, PixelForm::kRgba>{});
        case PixelForm::kWord: return fn(std::integral_constant<PixelForm, PixelForm::kWord>{});
    }
}

bool IsTransparent(const uint8_t* row, PixelForm form, uint32_t x) {
    if (form == PixelForm::kRgb) return false;
    if (form == PixelForm::kRgba) return row[4 * size_t{x} + 3] < 128;
    uint32_t word;
    std::memcpy(&word, row + 4 * size_t{x}, 4);
    return (word >> 24 & 0x7F) >= 64;
}

struct Job {
    const PixelBlock& block;
    const Palette& palette;
    const Strategy& strategy;
    unsigned threads;
};

// The rows of one piece.
uint64_t PieceRows(const PixelBlock& b) { return std::max<uint64_t>(1, kPiecePixels / b.width); }

// fn(y) for every row of the block, a piece of rows at a time: a step of
// `steps` times the block's height in progress units.
template <class Fn>
void ForEachRow(const Job& job, const Fn& fn, uint64_t steps = 1) {
    const auto each = [&](uint64_t first, uint64_t end) {
        for (uint64_t y = first; y < end; ++y) fn(static_cast<uint32_t>(y));
    };
    ForEachPiece(job.block.height, PieceRows(job.block), job.threads, each, job.block.progress,
                 steps * job.block.height);
}

void DitherEachPixel(const Job& job, uint64_t steps = 1) {
    const PixelBlock& b = job.block;
    WithForm(b.form, [&](auto form) {
        const auto row = [&](uint32_t y) {
            const uint8_t* source = b.source_rows[y];
            uint8_t* out = b.index_rows[y];
            for (uint32_t x = 0; x < b.width; ++x)
                out[x] = static_cast<uint8_t>(job.strategy.dither_pixel(ColourAt<form()>(source, x), b.origin_x + x,
                                                                        b.origin_y + y, job.palette));
        };
        ForEachRow(job, row, steps);
    });
}

// Zeroed memory for the large sets and tables of one call. On Linux it is
// mapped afresh and given to huge pages where the system allows it, so that
// the threads that first touch it take one fault per 2 MB rather than per
// 4 KB (concurrent faults queue on one lock).
class LargeBuffer {
public:
    explicit LargeBuffer(size_t bytes) : bytes_(bytes) {
#if defined(__linux__)
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
        data_ = p;
#else
        // calloc hands over pages the system zeroes as they are first touched.
        data_ = std::calloc(bytes, 1);
        if (!data_) throw std::bad_alloc();
#endif
    }
    ~LargeBuffer() {
#if defined(__linux__)
        munmap(data_, bytes_);
#else
        std::free(data_);
#endif
    }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    template <class T>
    T* As() const { return static_cast<T*>(data_); }

private:
    void* data_;
    [[maybe_unused]] size_t bytes_;  // what munmap needs back; calloc's free does not
};

// Popcount without the popcnt instruction is a library call, which the
// portable x86-64 build would make for every pixel: the loops that count
// bits are built twice, with the instruction and with the bit-twiddling
// count, and the CPU picks.
#if defined(__x86_64__) && defined(__GNUC__)
#define DITHER_POPCNT __attribute__((target("popcnt")))
bool HasPopcnt() {
    static const bool has = __builtin_cpu_supports("popcnt");
    return has && !row_loop_without_popcnt.load(std::memory_order_relaxed);
}
constexpr bool kBuiltinCountIsCheap = false;
#else
#define DITHER_POPCNT
bool HasPopcnt() { return false; }
constexpr bool kBuiltinCountIsCheap = true;
#endif

#define DITHER_INLINE inline __attribute__((always_inline))

// A word of the set of colours met twice or more, beside the count of such
// colours in the words before it, so that a colour's number is one read.
// The colours are numbered in colour order: a colour's number is the count
// of such colours below it.
struct SetWord {
    uint64_t bits;
    uint32_t before;
};

DITHER_INLINE bool Has(const SetWord* words, uint32_t colour) {
    return words[colour >> 6].bits >> (colour & 63) & 1;
}

template <bool kPopcnt>
DITHER_INLINE uint32_t CountBits(uint64_t v) {
    if constexpr (kPopcnt || kBuiltinCountIsCheap) {
        return static_cast<uint32_t>(__builtin_popcountll(v));
    } else {
        v -= v >> 1 & 0x5555555555555555;
        v = (v & 0x3333333333333333) + (v >> 2 & 0x3333333333333333);
        v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0F;
        return static_cast<uint32_t>(v * 0x0101010101010101 >> 56);
    }
}

template <bool kPopcnt>
DITHER_INLINE uint32_t Number(const SetWord* words, uint32_t colour) {
    const SetWord& word = words[colour >> 6];
    return word.before + CountBits<kPopcnt>(word.bits & ((uint64_t{1} << (colour & 63)) - 1));
}

struct SharedColours {
    LargeBuffer words{kSetWords * sizeof(SetWord)};
    uint32_t count = 0;
    const SetWord* Words() const { return words.As<SetWord>(); }
};

template <PixelForm kForm>
void MarkRows(const PixelBlock& b, uint64_t first, uint64_t end, uint64_t* seen, SetWord* twice) {
    for (uint64_t y = first; y < end; ++y) {
        const uint8_t* source = b.source_rows[y];
        // A run of one colour marks it once; its second pixel makes it shared.
        uint32_t last = ~0u;
        for (uint32_t x = 0; x < b.width; ++x) {
            const uint32_t colour = ColourAt<kForm>(source, x);
            uint64_t* word = &twice[colour >> 6].bits;
            const uint64_t bit = uint64_t{1} << (colour & 63);
            // Atomic, so that threads marking the same word lose nothing.
            if (colour == last) {
                if (!(__atomic_load_n(word, __ATOMIC_RELAXED) & bit)) __atomic_fetch_or(word, bit, __ATOMIC_RELAXED);
                continue;
            }
            last = colour;
            if (__atomic_load_n(word, __ATOMIC_RELAXED) & bit) continue;
            if (__atomic_fetch_or(seen + (colour >> 6), bit, __ATOMIC_RELAXED) & bit)
                __atomic_fetch_or(word, bit, __ATOMIC_RELAXED);
        }
    }
}

template <bool kPopcnt>
DITHER_INLINE uint32_t CountBefore(SetWord* words) {
    uint32_t count = 0;
    for (size_t w = 0; w < kSetWords; ++w) {
        words[w].before = count;
        count += CountBits<kPopcnt>(words[w].bits);
    }
    return count;
}
uint32_t CountBeforePortable(SetWord* words) { return CountBefore<false>(words); }
DITHER_POPCNT uint32_t CountBeforePopcnt(SetWord* words) { return CountBefore<true>(words); }

void FindSharedColours(const Job& job, SharedColours& shared) {
    const PixelBlock& b = job.block;
    const LargeBuffer once(kSetWords * sizeof(uint64_t));
    uint64_t* seen = once.As<uint64_t>();
    SetWord* twice = shared.words.As<SetWord>();
    WithForm(b.form, [&](auto form) {
        const auto mark = [&](uint64_t first, uint64_t end) { MarkRows<form()>(b, first, end, seen, twice); };
        ForEachPiece(b.height, PieceRows(b), job.threads, mark, b.progress, b.height);
    });
    shared.count = HasPopcnt() ? CountBeforePopcnt(twice) : CountBeforePortable(twice);
}

// Devises the plan of every shared colour numbered first .. first + count - 1
// into cells, 64 picks each.
void PlanColours(const Job& job, const SharedColours& shared, uint32_t first, uint32_t count, uint8_t* cells) {
    const SetWord* words = shared.Words();
    const auto plan = [&](uint64_t piece_first, uint64_t piece_end) {
        const uint32_t begin = first + static_cast<uint32_t>(piece_first);
        const uint32_t end = first + static_cast<uint32_t>(piece_end);
        // The word holding colour number `begin`, and its bits from there on.
        size_t w = std::upper_bound(words, words + kSetWords, begin,
                                    [](uint32_t n, const SetWord& word) { return n < word.before; }) -
                   words - 1;
        uint64_t bits = words[w].bits;
        for (uint32_t skip = begin - words[w].before; skip > 0; --skip) bits &= bits - 1;
        for (uint32_t n = begin; n < end; ++n) {
            while (bits == 0) bits = words[++w].bits;
            const uint32_t colour = static_cast<uint32_t>(w * 64 + __builtin_ctzll(bits));
            bits &= bits - 1;
            job.strategy.plan_cells(colour, job.palette, cells + size_t{n - first} * 64);
        }
    };
    ForEachPiece(count, 32, job.threads, plan, job.block.progress, job.block.height);
}

// One sweep's picks: every pixel of a planned colour numbered first ..
// first + count - 1 picks from its plan; the first sweep also dithers the
// colours met once, which no plan would save.
struct Sweep {
    const Job& job;
    const SetWord* words;
    const uint8_t* cells;
    uint32_t first, count;
};

template <PixelForm kForm, bool kPopcnt>
DITHER_INLINE void PickRows(const Sweep& s, uint64_t first_row, uint64_t end_row) {
    // In locals: the index rows are bytes, which may alias anything, so
    // fields would be read again after every store.
    const PixelBlock& b = s.job.block;
    const SetWord* const words = s.words;
    const uint32_t first = s.first, count = s.count, width = b.width, origin_x = b.origin_x;
    for (uint64_t row = first_row; row < end_row; ++row) {
        const uint32_t y = static_cast<uint32_t>(row);
        const uint8_t* const source = b.source_rows[y];
        uint8_t* const out = b.index_rows[y];
        const uint32_t ay = b.origin_y + y;
        const uint8_t* const cells_row = s.cells + (ay & 7) * 8;
        // A run of one colour looks its number up once.
        uint32_t last = ~0u, last_n = 0;
        bool last_planned = false;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t colour = ColourAt<kForm>(source, x);
            const uint32_t ax = origin_x + x;
            if (colour != last) {
                last = colour;
                last_planned = Has(words, colour);
                if (last_planned) last_n = Number<kPopcnt>(words, colour) - first;
            }
            if (last_planned) {
                if (last_n < count) out[x] = cells_row[size_t{last_n} * 64 + (ax & 7)];
            } else if (first == 0) {
                out[x] = static_cast<uint8_t>(s.job.strategy.dither_pixel(colour, ax, ay, s.job.palette));
            }
        }
    }
}

template <PixelForm kForm>
void PickRowsPortable(const Sweep& s, uint64_t first, uint64_t end) { PickRows<kForm, false>(s, first, end); }
template <PixelForm kForm>
DITHER_POPCNT void PickRowsPopcnt(const Sweep& s, uint64_t first, uint64_t end) { PickRows<kForm, true>(s, first, end); }

void DitherByColour(const Job& job) {
    const PixelBlock& b = job.block;
    SharedColours shared;
    FindSharedColours(job, shared);
    // The two steps of one batch were counted; the others join now.
    if (shared.count == 0) return DitherEachPixel(job, 2);
    if (b.progress) b.progress->total += uint64_t{2} * b.height * ((shared.count - 1) / kBatchColours);
    // Every byte is written by a plan before it is read.
    const LargeBuffer cells(size_t{std::min(shared.count, kBatchColours)} * 64);
    for (uint32_t first = 0; first < shared.count; first += kBatchColours) {
        const uint32_t count = std::min(shared.count - first, kBatchColours);
        PlanColours(job, shared, first, count, cells.As<uint8_t>());
        const Sweep sweep{job, shared.Words(), cells.As<uint8_t>(), first, count};
        WithForm(b.form, [&](auto form) {
            void (*pick)(const Sweep&, uint64_t, uint64_t) =
                HasPopcnt() ? PickRowsPopcnt<form()> : PickRowsPortable<form()>;
            const auto picks = [&](uint64_t y, uint64_t end) { pick(sweep, y, end); };
            ForEachPiece(b.height, PieceRows(b), job.threads, picks, b.progress, b.height);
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
