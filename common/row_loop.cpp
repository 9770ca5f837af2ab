#include "row_loop.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define DITHER_NO_THREADS 1
#else
#include <sched.h>

#include <thread>
#endif

namespace {

// A chunk is whole rows of about this many pixels: small enough that the
// threads finish together, large enough that taking one costs nothing.
constexpr uint64_t kChunkPixels = 16384;
// Less work than this does not pay for starting a thread.
constexpr uint64_t kPixelsPerThread = 8192;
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

constexpr unsigned Cell(uint32_t x, uint32_t y) { return (y & 7) * 8 + (x & 7); }

// Threads at work in calls that take the default, callers included.
std::atomic<unsigned> sharing_default{0};

// The threads of one call: its caller's and those it may start. Taken from
// the shared default when the caller asked for it, and given back.
struct Team {
    unsigned size;
    bool from_default;

    Team(unsigned threads, unsigned useful) : from_default(threads == 0) {
        if (!from_default) {
            size = std::max(1u, std::min({threads, useful, kMaxThreads}));
            return;
        }
        const unsigned cores = UsableCores();
        unsigned busy = sharing_default.load();
        do {
            size = std::max(1u, std::min(useful, busy < cores ? cores - busy : 0));
        } while (!sharing_default.compare_exchange_weak(busy, busy + size));
    }
    ~Team() {
        if (from_default) sharing_default -= size;
    }
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;
};

// Runs work on the caller's thread and on up to size - 1 threads started
// for it, all joined before this returns: no thread outlives a call, so
// nothing idles or spins between calls and a fork after one is safe. A
// thread the system will not start leaves its share to the others.
template <class Work>
void RunTeam(unsigned size, const Work& work) {
#ifdef DITHER_NO_THREADS
    (void)size;
    work();
#else
    std::vector<std::thread> started;
    try {
        started.reserve(size - 1);
        for (unsigned i = 1; i < size; ++i) started.emplace_back(std::cref(work));
    } catch (...) {
    }
    work();
    for (std::thread& thread : started) thread.join();
#endif
}

struct Job {
    const PixelBlock& block;
    const Palette& palette;
    const Strategy& strategy;
    unsigned team;
    uint32_t rows_per_chunk;
    std::atomic<LoopStatus> status{LoopStatus::kDone};
};

// fn(i) for every i below count, taken in turn by the team's threads, so
// that each takes more as it finishes; the first failure stops them all.
template <class Fn>
void ForEachChunk(Job& job, uint64_t count, const Fn& fn) {
    if (count == 0) return;
    std::atomic<uint64_t> next{0};
    RunTeam(static_cast<unsigned>(std::min<uint64_t>(job.team, count)), [&] {
        try {
            for (uint64_t i; job.status.load(std::memory_order_relaxed) == LoopStatus::kDone &&
                             (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
                fn(i);
        } catch (const std::bad_alloc&) {
            job.status = LoopStatus::kOutOfMemory;
        } catch (...) {
            job.status = LoopStatus::kFailed;
        }
    });
}

// fn(y) for every row of the block, a chunk of rows at a time.
template <class Fn>
void ForEachRow(Job& job, const Fn& fn) {
    const uint32_t height = job.block.height, step = job.rows_per_chunk;
    ForEachChunk(job, (uint64_t{height} + step - 1) / step, [&](uint64_t chunk) {
        const uint32_t first = static_cast<uint32_t>(chunk * step);
        for (uint32_t y = first; y < std::min(height, first + step); ++y) fn(y);
    });
}

void DitherEachPixel(Job& job) {
    const PixelBlock& b = job.block;
    ForEachRow(job, [&](uint32_t y) {
        const uint8_t* source = b.source_rows[y];
        uint8_t* out = b.index_rows[y];
        for (uint32_t x = 0; x < b.width; ++x)
            out[x] = static_cast<uint8_t>(job.strategy.dither_pixel(ColourAt(source, b.form, x), b.origin_x + x,
                                                                    b.origin_y + y, job.palette));
    });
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

SharedColours FindSharedColours(Job& job) {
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
    if (job.status != LoopStatus::kDone) return shared;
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
void PlanColours(Job& job, const SharedColours& shared, uint32_t first, uint32_t count, uint8_t* cells) {
    constexpr uint32_t kColoursPerChunk = 32;
    ForEachChunk(job, (count + kColoursPerChunk - 1) / kColoursPerChunk, [&](uint64_t chunk) {
        const uint32_t begin = first + static_cast<uint32_t>(chunk) * kColoursPerChunk;
        const uint32_t end = std::min(first + count, begin + kColoursPerChunk);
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
    });
}

void DitherByColour(Job& job) {
    const PixelBlock& b = job.block;
    const SharedColours shared = FindSharedColours(job);
    if (job.status != LoopStatus::kDone) return;
    if (shared.count == 0) return DitherEachPixel(job);
    // Every byte is written by a plan before it is read.
    std::unique_ptr<uint8_t[]> cells(new uint8_t[size_t{std::min(shared.count, kBatchColours)} * 64]);
    for (uint32_t first = 0; first < shared.count; first += kBatchColours) {
        const uint32_t count = std::min(shared.count - first, kBatchColours);
        PlanColours(job, shared, first, count, cells.get());
        if (job.status != LoopStatus::kDone) return;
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
        if (job.status != LoopStatus::kDone) return;
    }
}

}  // namespace

unsigned UsableCores() {
#ifdef DITHER_NO_THREADS
    return 1;
#else
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
#endif
}

unsigned ThreadsFromEnvironment() {
    const char* value = std::getenv("OMP_NUM_THREADS");
    if (!value) return 0;
    while (std::isspace(static_cast<unsigned char>(*value))) ++value;
    unsigned long n = 0;
    for (; std::isdigit(static_cast<unsigned char>(*value)) && n <= kMaxThreads; ++value) n = n * 10 + (*value - '0');
    return static_cast<unsigned>(std::min<unsigned long>(n, kMaxThreads));
}

LoopStatus DitherBlock(const PixelBlock& block, const Palette& palette, const Strategy& strategy,
                       unsigned threads) {
    const uint64_t pixels = uint64_t{block.width} * block.height;
    if (pixels == 0) return LoopStatus::kDone;
    const unsigned useful =
        static_cast<unsigned>(std::min<uint64_t>(kMaxThreads, (pixels + kPixelsPerThread - 1) / kPixelsPerThread));
    const Team team(threads, useful);
    Job job{block, palette, strategy, team.size,
            static_cast<uint32_t>(std::max<uint64_t>(1, kChunkPixels / block.width)), {}};
    try {
        if (pixels < kShareFrom)
            DitherEachPixel(job);
        else
            DitherByColour(job);
    } catch (const std::bad_alloc&) {
        return LoopStatus::kOutOfMemory;
    } catch (...) {
        return LoopStatus::kFailed;
    }
    return job.status;
}
