// The row loop against the plain definition, each pixel's own plan and pick
// (dither_pixel), where sharing plans between pixels could go wrong: few
// colours in every place of the matrix, tiles not on the matrix's grid, a
// colour met once at the very end, more colours than one batch of plans,
// any number of threads, failures midway; and the threads a call leaves.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gd.h>
#include <gtest/gtest.h>

#include "api_support.h"
#include "image_file.h"
#include "row_loop.h"
#include "test_palettes.h"

namespace {

// The library's records, in the registry's order.
struct Named {
    const char* label;
    const Strategy* strategy;
};

std::vector<Named> EveryRecord() {
    std::vector<Named> records;
    for (int n = 0; n < od_api::kStrategyCount; ++n)
        records.push_back({kStrategyRegistry[n].label, od_api::kStrategies[n].strategy});
    return records;
}

const Strategy& ByLabel(const std::string& label) {
    for (const Named& record : EveryRecord())
        if (label == record.label) return *record.strategy;
    throw std::invalid_argument(label);
}

// An image of packed 0xRRGGBB colours, held in any of the loop's forms.
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> colours;
};

struct Held {
    std::vector<uint8_t> bytes;
    std::vector<const uint8_t*> rows;
};

Held Hold(const Image& image, PixelForm form) {
    const size_t bpp = form == PixelForm::kRgb ? 3 : 4;
    // A padded stride, so that a row read past its end shows.
    const size_t stride = image.width * bpp + 5;
    Held held;
    held.bytes.assign(stride * image.height, 0xEE);
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t* row = held.bytes.data() + y * stride;
        held.rows.push_back(row);
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint32_t c = image.colours[size_t{y} * image.width + x];
            uint8_t* p = row + x * bpp;
            if (form == PixelForm::kWord) {
                // libgd's words carry alpha in the top bits, which plays no part.
                const uint32_t word = c | 0x7F000000u;
                std::memcpy(p, &word, 4);
            } else {
                p[0] = static_cast<uint8_t>(c >> 16);
                p[1] = static_cast<uint8_t>(c >> 8);
                p[2] = static_cast<uint8_t>(c);
                if (bpp == 4) p[3] = 0x42;
            }
        }
    }
    return held;
}

struct Result {
    LoopStatus status;
    std::vector<uint8_t> indices;
};

Result Loop(const Image& image, PixelForm form, uint32_t origin_x, uint32_t origin_y, const Palette& palette,
            const Strategy& strategy, unsigned threads) {
    const Held held = Hold(image, form);
    Result result{LoopStatus::kDone, std::vector<uint8_t>(size_t{image.width} * image.height, 0xFF)};
    std::vector<uint8_t*> out;
    for (uint32_t y = 0; y < image.height; ++y) out.push_back(result.indices.data() + size_t{y} * image.width);
    const PixelBlock block = {held.rows.data(), form, out.data(), image.width, image.height, origin_x, origin_y};
    result.status = DitherBlock(block, palette, strategy, threads);
    return result;
}

// Each pixel's own plan and pick, the definition the loop must keep.
std::vector<uint8_t> PixelByPixel(const Image& image, uint32_t origin_x, uint32_t origin_y, const Palette& palette,
                                  const Strategy& strategy) {
    std::vector<uint8_t> indices;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            indices.push_back(static_cast<uint8_t>(strategy.dither_pixel(
                image.colours[size_t{y} * image.width + x], origin_x + x, origin_y + y, palette)));
    return indices;
}

std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t width) {
    for (size_t n = 0; n < want.size(); ++n)
        if (got[n] != want[n])
            return "at (" + std::to_string(n % width) + ", " + std::to_string(n / width) + "): " +
                   std::to_string(got[n]) + " instead of " + std::to_string(want[n]);
    return "";
}

// Few colours, each in every place of the matrix many times over.
Image FewColours() {
    Image image{320, 240, {}};
    std::mt19937 generator(7);
    const uint32_t colours[] = {0x123456, 0x808080, 0xF0E0D0, 0x0A0B0C, 0x55AA11};
    for (uint32_t n = 0; n < image.width * image.height; ++n) image.colours.push_back(colours[generator() % 5]);
    return image;
}

// Colours met once beside colours met many times, and the last pixel's
// colour met nowhere else.
Image MixedWithLoneLastPixel() {
    Image image{301, 233, {}};
    std::mt19937 generator(11);
    for (uint32_t n = 0; n + 1 < image.width * image.height; ++n)
        image.colours.push_back(generator() % 3 ? 0x200000 + generator() % 3000 * 2 : generator() & 0xFFFFFE);
    image.colours.push_back(0x7F3F1F);
    return image;
}

// Fewer pixels than the loop shares plans for: each pixel on its own.
Image Small() {
    Image image{67, 45, {}};
    std::mt19937 generator(3);
    for (uint32_t n = 0; n < image.width * image.height; ++n) image.colours.push_back(generator() % 40 * 0x030507);
    return image;
}

// Runs of one colour along the rows: colours met only as a run of two,
// only once, in runs broken across rows and met again elsewhere, each
// compared with its neighbour rather than looked up.
Image Runs() {
    Image image{283, 229, {}};
    std::mt19937 generator(19);
    uint32_t fresh = 0x010203;
    while (image.colours.size() < size_t{image.width} * image.height) {
        const uint32_t kind = generator() % 4;
        const uint32_t length = kind == 0 ? 2 : kind == 1 ? 1 : 1 + generator() % 40;
        // Runs of two and single pixels of colours met nowhere else; the
        // longer runs repeat a few colours all over.
        const uint32_t colour = kind < 2 ? (fresh = fresh * 69069 + 12345) & 0xFFFFFF : 0x400000 + generator() % 50 * 0x010305;
        for (uint32_t n = 0; n < length && image.colours.size() < size_t{image.width} * image.height; ++n)
            image.colours.push_back(colour);
    }
    return image;
}

struct Case {
    const char* name;
    Image (*make)();
    uint32_t origin_x, origin_y;
    PixelForm form;
};

const Case kCases[] = {
    {"few colours", FewColours, 0, 0, PixelForm::kRgb},
    {"few colours, tile at (3, 5)", FewColours, 3, 5, PixelForm::kRgba},
    {"lone last pixel", MixedWithLoneLastPixel, 0, 0, PixelForm::kWord},
    {"lone last pixel, tile at (1000001, 6)", MixedWithLoneLastPixel, 1000001, 6, PixelForm::kRgb},
    {"small block, tile at (9, 2)", Small, 9, 2, PixelForm::kRgba},
    {"runs of one colour", Runs, 0, 0, PixelForm::kRgba},
    {"runs of one colour, tile at (7, 3)", Runs, 7, 3, PixelForm::kWord},
};

class EveryStrategy : public testing::TestWithParam<Named> {};

TEST_P(EveryStrategy, CellsAreThePicksAtEachPlaceOfTheMatrix) {
    const Strategy& strategy = *GetParam().strategy;
    std::vector<std::pair<const char*, const Palette*>> palettes = TestPalettes();
    palettes.push_back({"default", &DefaultPalette()});
    std::mt19937 generator(5);
    for (const auto& [name, palette] : palettes) {
        for (int n = 0; n < 60; ++n) {
            const uint32_t colour = n < 4 ? (0xFFFFFF * (n & 1)) ^ (n >> 1) : generator() & 0xFFFFFF;
            uint8_t cells[64];
            strategy.plan_cells(colour, *palette, cells);
            for (unsigned cell = 0; cell < 64; ++cell)
                for (unsigned shift : {0u, 8u, 4096u})
                    ASSERT_EQ(cells[cell], strategy.dither_pixel(colour, cell % 8 + shift, cell / 8 + 2 * shift, *palette))
                        << name << ", colour " << colour << ", cell " << cell;
        }
    }
}

TEST_P(EveryStrategy, EveryPixelAsItsOwnPlanWouldHaveIt) {
    const Strategy& strategy = *GetParam().strategy;
    const Palette& palette = *TestPalettes()[3].second;  // 64 colours
    for (const Case& c : kCases) {
        const Image image = c.make();
        const std::vector<uint8_t> want = PixelByPixel(image, c.origin_x, c.origin_y, palette, strategy);
        for (bool without_popcnt : {false, true}) {
            row_loop_without_popcnt = without_popcnt;
            for (unsigned threads : {1u, 7u, 0u}) {
                const Result got = Loop(image, c.form, c.origin_x, c.origin_y, palette, strategy, threads);
                ASSERT_EQ(got.status, LoopStatus::kDone) << c.name;
                EXPECT_EQ(FirstDifference(got.indices, want, image.width), "")
                    << c.name << ", " << threads << " threads" << (without_popcnt ? ", without popcnt" : "");
            }
        }
        row_loop_without_popcnt = false;
    }
}

INSTANTIATE_TEST_SUITE_P(All, EveryStrategy, testing::ValuesIn(EveryRecord()),
                         [](const testing::TestParamInfo<Named>& info) { return std::string(info.param.label); });

// More shared colours than one batch of plans holds: every colour twice.
TEST(RowLoop, MoreSharedColoursThanOneBatch) {
    Image image{1024, 1024, {}};
    for (uint32_t n = 0; n < image.width * image.height; ++n) image.colours.push_back((n * 2654435761u >> 1) % (1u << 19) * 29);
    std::shuffle(image.colours.begin(), image.colours.end(), std::mt19937(2));
    const Strategy& strategy = ByLabel("1c");  // the quickest
    const std::vector<uint8_t> want = PixelByPixel(image, 5, 0, DefaultPalette(), strategy);
    const Result got = Loop(image, PixelForm::kRgb, 5, 0, DefaultPalette(), strategy, 0);
    ASSERT_EQ(got.status, LoopStatus::kDone);
    EXPECT_EQ(FirstDifference(got.indices, want, image.width), "");
}

// A strategy that runs out of memory at one colour, wherever it is met.
constexpr uint32_t kFailingColour = 0x7F3F1F;
uint32_t FailingPlan(uint32_t colour, const Palette&) {
    if (colour == kFailingColour) throw std::bad_alloc();
    return colour;
}
unsigned FirstEntry(const uint32_t&, unsigned, unsigned) { return 0; }
constexpr Strategy kFailing = StrategyOf<uint32_t, FailingPlan, FirstEntry>();

TEST(RowLoop, RunningOutOfMemoryAnywhereIsTheCallsFailure) {
    Image repeated = FewColours();
    repeated.colours[size_t{17} * repeated.width + 3] = kFailingColour;
    repeated.colours[size_t{200} * repeated.width + 99] = kFailingColour;
    const Image images[] = {MixedWithLoneLastPixel(), repeated};
    for (const Image& image : images)
        for (unsigned threads : {1u, 6u})
            EXPECT_EQ(Loop(image, PixelForm::kRgb, 0, 0, DefaultPalette(), kFailing, threads).status,
                      LoopStatus::kOutOfMemory);
}

TEST(RowLoop, ConvertFileWritesNothingWhenMemoryRunsOut) {
    char dir[] = "/tmp/row_loop_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string input = std::string(dir) + "/in.png", output = std::string(dir) + "/out.png";
    const Image image = MixedWithLoneLastPixel();
    gdImagePtr picture = gdImageCreateTrueColor(image.width, image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) gdImageSetPixel(picture, x, y, image.colours[y * image.width + x]);
    FILE* file = std::fopen(input.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    gdImagePng(picture, file);
    std::fclose(file);
    gdImageDestroy(picture);

    FileError error;
    od_options options = OD_OPTIONS_INIT;
    options.threads = 4;
    EXPECT_FALSE(ConvertFile(input.c_str(), output.c_str(), DefaultPalette(), kFailing, options, &error));
    EXPECT_EQ(error.message, input + ": out of memory");
    EXPECT_TRUE(error.no_memory);
    EXPECT_NE(access(output.c_str(), F_OK), 0) << "a partial output was left";
    std::remove(input.c_str());
    rmdir(dir);
}

unsigned ThreadsNow() {
    unsigned count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// A strategy that notes the most threads the process held while it ran.
std::atomic<unsigned> most_threads{0};
uint32_t CountingPlan(uint32_t colour, const Palette&) {
    unsigned now = ThreadsNow(), seen = most_threads.load();
    while (now > seen && !most_threads.compare_exchange_weak(seen, now)) {
    }
    return colour;
}
constexpr Strategy kCounting = StrategyOf<uint32_t, CountingPlan, FirstEntry>();

TEST(RowLoopThreads, CallersTakingTheDefaultShareTheCores) {
    const unsigned before = ThreadsNow(), cores = UsableCores();
    const Image image = MixedWithLoneLastPixel();
    constexpr unsigned kCallers = 8;
    most_threads = 0;
    std::vector<std::thread> callers;
    for (unsigned n = 0; n < kCallers; ++n)
        callers.emplace_back([&] {
            for (int round = 0; round < 3; ++round)
                EXPECT_EQ(Loop(image, PixelForm::kRgb, 0, 0, DefaultPalette(), kCounting, 0).status, LoopStatus::kDone);
        });
    for (std::thread& caller : callers) caller.join();
    // The test's own threads, and at most the other cores' worth started by
    // the library, however many callers (one pool each would be 8 x 14).
    EXPECT_LE(most_threads.load(), before + kCallers + cores - 1);
    EXPECT_GT(most_threads.load(), before) << "the calls never ran while the callers did";
    EXPECT_EQ(ThreadsNow(), before) << "threads outlived the calls";
}

TEST(RowLoopThreads, ManyThreadsAskedForAreStartedAndJoined) {
    const unsigned before = ThreadsNow();
    most_threads = 0;
    EXPECT_EQ(Loop(MixedWithLoneLastPixel(), PixelForm::kRgb, 0, 0, DefaultPalette(), kCounting, 5).status,
              LoopStatus::kDone);
    EXPECT_LE(most_threads.load(), before + 4);
    EXPECT_GE(most_threads.load(), before + 2) << "the work was not shared";
    EXPECT_EQ(ThreadsNow(), before);
}

TEST(RowLoopThreads, AForkAfterACallRunsToItsEnd) {
    const Image image = MixedWithLoneLastPixel();
    const std::vector<uint8_t> want = Loop(image, PixelForm::kRgb, 0, 0, DefaultPalette(), ByLabel("1a"), 0).indices;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        const Result again = Loop(image, PixelForm::kRgb, 0, 0, DefaultPalette(), ByLabel("1a"), 0);
        _exit(again.status == LoopStatus::kDone && again.indices == want ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RowLoopThreads, OmpNumThreadsAsTheProgramsRead) {
    const struct {
        const char* value;
        unsigned threads;
    } cases[] = {{nullptr, 0}, {"", 0}, {"abc", 0}, {"0", 0}, {"3", 3}, {" 4,2", 4}, {"12abc", 12}, {"99999999999", kMaxThreads}};
    const char* saved = std::getenv("OMP_NUM_THREADS");
    const std::string kept = saved ? saved : "";
    for (const auto& c : cases) {
        if (c.value)
            setenv("OMP_NUM_THREADS", c.value, 1);
        else
            unsetenv("OMP_NUM_THREADS");
        EXPECT_EQ(ThreadsFromEnvironment(), c.threads) << (c.value ? c.value : "(unset)");
    }
    if (saved)
        setenv("OMP_NUM_THREADS", kept.c_str(), 1);
    else
        unsetenv("OMP_NUM_THREADS");
}

}  // namespace
