// table_cost [SIDE]: what a palette's tables cost each strategy, through the
// library alone: a SIDE x SIDE picture of noise (1024 by default, every
// pixel its own colour, so that every table a strategy can grow is grown
// where pixels fall) dithered on one thread with a fresh palette of 16 and
// of 256 colours. For each: the first call's wall and CPU seconds, a second
// call's (the tables kept), and the bytes the tables take, as the library
// counts them (od_release_tables' figure) and as the C library's allocator
// sees them freed.
#include "ordered_dither.h"

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

double CpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

size_t AllocatedBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t side = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1024;
    if (side == 0 || side > 16384) {
        std::fprintf(stderr, "Usage: %s [SIDE]\n", argv[0]);
        return 2;
    }
    std::mt19937 generator(1);
    std::vector<uint8_t> pixels(size_t{side} * side * 3);
    for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(generator());
    std::vector<uint8_t> indices(size_t{side} * side);
    std::printf("%u x %u noise, one thread\n\n", side, side);
    std::printf("| strategy | colours | first call s (CPU s) | again s | tables MB | freed MB |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (uint32_t colours : {16u, 256u}) {
        std::vector<uint32_t> list;
        std::mt19937 pick(colours);
        while (list.size() < colours) {
            const uint32_t c = pick() & 0xFFFFFF;
            bool seen = false;
            for (uint32_t d : list) seen |= d == c;
            if (!seen) list.push_back(c);
        }
        for (int strategy = 0; strategy < od_strategy_count(); ++strategy) {
            char err[256];
            od_palette* palette = nullptr;
            if (od_palette_new_ex(list.data(), list.size(), &palette, err, sizeof err) != OD_OK) {
                std::fprintf(stderr, "%s\n", err);
                return 1;
            }
            (void)od_release_tables();
            double wall = WallSeconds(), cpu = CpuSeconds();
            if (od_dither(strategy, palette, pixels.data(), OD_RGB8, size_t{side} * 3, side, side, 0, 0,
                          indices.data(), side, 1, err, sizeof err) != OD_OK) {
                std::fprintf(stderr, "%s\n", err);
                return 1;
            }
            const double first_wall = WallSeconds() - wall, first_cpu = CpuSeconds() - cpu;
            wall = WallSeconds();
            if (od_dither(strategy, palette, pixels.data(), OD_RGB8, size_t{side} * 3, side, side, 0, 0,
                          indices.data(), side, 1, err, sizeof err) != OD_OK) {
                std::fprintf(stderr, "%s\n", err);
                return 1;
            }
            const double again = WallSeconds() - wall;
            const size_t before = AllocatedBytes();
            const size_t counted = od_release_tables();
            const size_t freed = before - AllocatedBytes();
            std::printf("| %s | %u | %.3f (%.3f) | %.3f | %.2f | %.2f |\n", od_strategy_label(strategy), colours,
                        first_wall, first_cpu, again, counted / 1e6, freed / 1e6);
            od_palette_free(palette);
        }
    }
    return 0;
}
