// program_benchmark [--runs N] [--baseline DIR] [--all-colours] [IMAGE.png...]
// program_benchmark [--runs N] --automatic-palettes
// times every built converter, whole process, against two Floyd-Steinberg
// peers that remap to the same 16 colours (ImageMagick's -remap and
// Pillow's quantize), on images made here unless some are given: the
// grainy photo (almost one colour per pixel), a photo scaled up without
// grain, a pixel-art picture and every 24-bit colour once (--all-colours
// adds that one to images given). The tools take turns run after run, so
// that the machine's load falls on all alike. With --baseline, the programs
// in DIR (another build) take their turns too and each program's times are
// also given against theirs. Prints one table per image, ready for the
// documentation, with the cores it may use and the load before and after.
// With --automatic-palettes, instead: each program with -p auto:16 and
// -p auto:256 on a 1-megapixel photo, and the one's times against the
// other's.
#include <fcntl.h>
#include <sched.h>
#include <gd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "colour_model.h"
#include "strategy_registry.h"

extern char** environ;

namespace {

// Called by its full path: another `convert` may come first on PATH.
const char* const image_magick = "/usr/bin/convert";
const char* const python = "/usr/bin/python3";
// The photo the scaled-up image is made from, as Debian's python3-skimage
// ships it.
const char* const smooth_source = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// Pillow's Floyd-Steinberg quantize to the palette image, whole process.
const char* const pillow_script =
    "import sys\n"
    "from PIL import Image\n"
    "image = Image.open(sys.argv[1]).convert('RGB')\n"
    "colours = [v for c in Image.open(sys.argv[2]).convert('RGB').getdata() for v in c]\n"
    "palette = Image.new('P', (1, 1))\n"
    "palette.putpalette(colours * (768 // len(colours)))\n"
    "image.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG).save(sys.argv[3])\n";

bool SavePng(gdImagePtr image, const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    gdImagePng(image, out);
    return std::fclose(out) == 0;
}

gdImagePtr LoadPng(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return nullptr;
    gdImagePtr image = gdImageCreateFromPng(in);
    std::fclose(in);
    if (image && !gdImageTrueColor(image)) gdImagePaletteToTrueColor(image);
    return image;
}

gdImagePtr Scaled(const std::string& path, int width, int height, gdInterpolationMethod method) {
    gdImagePtr source = LoadPng(path);
    if (!source) return nullptr;
    gdImageSetInterpolationMethod(source, method);
    gdImagePtr scaled = gdImageScale(source, width, height);
    gdImageDestroy(source);
    return scaled;
}

// The sample photo scaled up (bicubic) to 4 megapixels, with a fixed-seed
// grain of up to 6 levels per channel so that neighbouring pixels differ as
// in a camera's picture.
gdImagePtr GrainyPhoto() {
    constexpr int width = 2450, height = 1633;
    gdImagePtr photo = Scaled(SAMPLE_PHOTO, width, height, GD_BICUBIC);
    if (!photo) return nullptr;
    std::mt19937 generator(4);
    auto grain = [&](int channel) {
        const int v = channel + int(generator() % 7) + int(generator() % 7) - 6;
        return std::min(255, std::max(0, v));
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int c = gdImageGetTrueColorPixel(photo, x, y);
            const int r = grain(gdTrueColorGetRed(c)), g = grain(gdTrueColorGetGreen(c));
            gdImageSetPixel(photo, x, y, gdTrueColor(r, g, grain(gdTrueColorGetBlue(c))));
        }
    }
    return photo;
}

// A 512 x 512 photo scaled up four times (bicubic), without grain: several
// pixels share each colour, as in any scaled-up picture.
gdImagePtr SmoothPhoto() { return Scaled(smooth_source, 2048, 2048, GD_BICUBIC); }

// The same photo at 1024 x 1024, for palettes chosen from the picture.
gdImagePtr MegapixelPhoto() { return Scaled(smooth_source, 1024, 1024, GD_BICUBIC); }

// The sample shrunk to 128 x 85 and every pixel drawn as a 16 x 16 block:
// a few thousand colours, each on hundreds of pixels.
gdImagePtr PixelArt() {
    gdImagePtr small = Scaled(SAMPLE_PHOTO, 128, 85, GD_BILINEAR_FIXED);
    if (!small) return nullptr;
    gdImagePtr art = gdImageCreateTrueColor(128 * 16, 85 * 16);
    if (art)
        for (int y = 0; y < 85 * 16; ++y)
            for (int x = 0; x < 128 * 16; ++x) gdImageSetPixel(art, x, y, gdImageGetTrueColorPixel(small, x / 16, y / 16));
    gdImageDestroy(small);
    return art;
}

// Every 24-bit colour once, 4096 x 4096: no plan can be shared.
gdImagePtr AllColours() {
    gdImagePtr image = gdImageCreateTrueColor(4096, 4096);
    if (image)
        for (int y = 0; y < 4096; ++y)
            for (int x = 0; x < 4096; ++x) image->tpixels[y][x] = y << 12 | x;
    return image;
}

struct Picture {
    std::string name;
    std::string path;
    gdImagePtr (*make)();  // null for an image given
    int width = 0, height = 0;
    double pixels_per_colour = 0;
};

// One row of the 16 palette colours, which is all that the peers read.
bool MakePalettePng(const std::string& path) {
    gdImagePtr image = gdImageCreateTrueColor(16, 1);
    for (int i = 0; i < 16; ++i)
        gdImageSetPixel(image, i, 0, gdTrueColor(Red(pal[i]), Green(pal[i]), Blue(pal[i])));
    const bool saved = SavePng(image, path);
    gdImageDestroy(image);
    return saved;
}

bool Measure(Picture* picture) {
    gdImagePtr image = LoadPng(picture->path);
    if (!image) return false;
    picture->width = gdImageSX(image);
    picture->height = gdImageSY(image);
    std::vector<uint64_t> seen(size_t{1} << 18, 0);
    uint64_t distinct = 0;
    for (int y = 0; y < picture->height; ++y) {
        for (int x = 0; x < picture->width; ++x) {
            const uint32_t c = gdImageGetTrueColorPixel(image, x, y) & 0xFFFFFF;
            const uint64_t bit = uint64_t{1} << (c & 63);
            distinct += !(seen[c >> 6] & bit);
            seen[c >> 6] |= bit;
        }
    }
    gdImageDestroy(image);
    picture->pixels_per_colour = double(picture->width) * picture->height / double(distinct);
    return true;
}

// A spawned program's ru_maxrss starts from the peak of the process that
// started it: posix_spawn runs the child in this process's memory until its
// exec, and the kernel carries that memory's high-water mark over into the
// child. So the images are made and read in a forked process of their own,
// which takes their memory with it when it ends, and this process stays a
// few megabytes, as small as /usr/bin/time.
bool PrepareApart(std::vector<Picture>* pictures, const std::string& palette, const char* self) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        if (!MakePalettePng(palette)) _exit(1);
        for (Picture& picture : *pictures) {
            if (picture.make && access(picture.path.c_str(), R_OK) != 0) {
                gdImagePtr image = picture.make();
                const bool saved = image && SavePng(image, picture.path);
                if (image) gdImageDestroy(image);
                if (!saved) {
                    std::fprintf(stderr, "%s: cannot make %s\n", self, picture.path.c_str());
                    _exit(1);
                }
            }
            if (!Measure(&picture)) {
                std::fprintf(stderr, "%s: cannot read %s\n", self, picture.path.c_str());
                _exit(1);
            }
            const double sizes[3] = {double(picture.width), double(picture.height), picture.pixels_per_colour};
            if (write(fds[1], sizes, sizeof sizes) != sizeof sizes) _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    bool got = true;
    for (Picture& picture : *pictures) {
        double sizes[3];
        got = got && read(fds[0], sizes, sizeof sizes) == sizeof sizes;
        if (!got) break;
        picture.width = int(sizes[0]);
        picture.height = int(sizes[1]);
        picture.pixels_per_colour = sizes[2];
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Tool {
    std::string name;
    std::vector<std::string> argv;  // argv[0] is the executable's path
    bool present = false;
    bool failed = false;
    std::vector<double> seconds;
    std::vector<double> cpu_seconds;  // user + system
    long peak_kib = 0;
};

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Runs the tool once with its output streams on /dev/null; false when it
// does not start or does not exit with status 0.
bool RunOnce(Tool* tool, bool timed) {
    std::vector<char*> argv;
    for (std::string& arg : tool->argv) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = Now();
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    rusage usage = {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double elapsed = Now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    if (timed) {
        tool->seconds.push_back(elapsed);
        tool->cpu_seconds.push_back(usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
                                    usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6);
        tool->peak_kib = std::max(tool->peak_kib, usage.ru_maxrss);
    }
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The ratio of medians of whole-process times measured in the same runs.
std::string Ratio(const Tool& tool, const Tool& other, bool cpu) {
    if (!other.present || other.failed || other.seconds.empty()) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f",
                  cpu ? Median(tool.cpu_seconds) / Median(other.cpu_seconds) : Median(tool.seconds) / Median(other.seconds));
    return text;
}

std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown processor";
}

// The cores this process may run on (taskset narrows them), of those online.
std::string Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) >= online)
        return std::to_string(online) + " cores";
    return std::to_string(CPU_COUNT(&set)) + " of " + std::to_string(online) + " cores (taskset)";
}

std::string Uptime() {
    FILE* in = popen("uptime", "r");
    if (!in) return "";
    char line[256] = "";
    if (!std::fgets(line, sizeof line, in)) line[0] = '\0';
    pclose(in);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.front() == ' ')) {
        if (text.back() == '\n') text.pop_back();
        else text.erase(0, 1);
    }
    return text;
}

void PrintTable(const Picture& picture, const std::vector<Tool>& tools, size_t programs, bool baseline, int runs) {
    const double megapixels = double(picture.width) * picture.height / 1e6;
    std::printf("### %s: %d x %d (%.2f MP), %.1f pixels per colour; median of %d runs\n\n", picture.name.c_str(),
                picture.width, picture.height, megapixels, picture.pixels_per_colour, runs);
    const Tool& remap = tools[tools.size() - 2];
    const Tool& pillow = tools.back();
    std::printf("| Program | Median s | CPU s | MP/s | Peak RSS MiB | Bytes/pixel | Time / remap | Time / Pillow | CPU / Pillow |%s\n",
                baseline ? " Time / before | CPU / before |" : "");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|%s\n", baseline ? "---:|---:|" : "");
    for (size_t n = 0; n < tools.size(); ++n) {
        if (baseline && n >= programs && n < 2 * programs) continue;  // shown beside their own
        const Tool& tool = tools[n];
        if (!tool.present || tool.failed) {
            std::printf("| %s | %s |\n", tool.name.c_str(), tool.present ? "failed" : "not present");
            continue;
        }
        const double median = Median(tool.seconds);
        std::printf("| %s | %.3f | %.2f | %.1f | %.1f | %.1f | %s | %s | %s |", tool.name.c_str(), median,
                    Median(tool.cpu_seconds), megapixels / median, tool.peak_kib / 1024.0,
                    tool.peak_kib * 1024.0 / (megapixels * 1e6), Ratio(tool, remap, false).c_str(),
                    Ratio(tool, pillow, false).c_str(), Ratio(tool, pillow, true).c_str());
        if (baseline && n < programs)
            std::printf(" %s | %s |", Ratio(tool, tools[programs + n], false).c_str(),
                        Ratio(tool, tools[programs + n], true).c_str());
        else if (baseline)
            std::printf(" | |");
        std::printf("\n");
    }
    std::printf("\n");
}

// Each program with palettes of 16 and 256 colours chosen from the photo,
// taking turns as the tools above do.
int AutomaticPalettes(int runs, const char* self, const std::vector<std::string>& given) {
    const std::string dir = BENCH_DIR;
    std::vector<Picture> pictures = {{"Photo, 1 MP", dir + "/astronaut-1024.png", MegapixelPhoto}};
    if (!given.empty()) pictures = {{given[0], given[0], nullptr}};
    if (given.empty() && access(smooth_source, R_OK) != 0) {
        std::fprintf(stderr, "%s is missing (python3-skimage): no photo to choose palettes from\n", smooth_source);
        return 1;
    }
    if (!PrepareApart(&pictures, dir + "/palette.png", self)) return 1;
    const Picture& picture = pictures[0];
    std::printf("%s; uptime before: %s\n\n", Cores().c_str(), Uptime().c_str());
    std::vector<Tool> tools;
    for (const StrategyInfo& info : kStrategyRegistry) {
        for (const char* colours : {"16", "256"}) {
            Tool tool;
            tool.name = info.program;
            const std::string path = std::string(PROGRAM_DIR) + "/" + info.program;
            tool.argv = {path, "-p", std::string("auto:") + colours, picture.path, dir + "/out-auto-" + info.program + ".png"};
            tool.present = access(path.c_str(), X_OK) == 0;
            tools.push_back(tool);
        }
    }
    for (int run = 0; run <= runs; ++run)
        for (Tool& tool : tools)
            if (tool.present && !tool.failed) tool.failed = !RunOnce(&tool, run > 0);
    std::printf("### %s: %d x %d, -p auto:16 and -p auto:256; median of %d runs\n\n", picture.name.c_str(),
                picture.width, picture.height, runs);
    std::printf("| Program | 16 colours s | CPU s | 256 colours s | CPU s | Time 256 / 16 | CPU 256 / 16 |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (size_t n = 0; n + 1 < tools.size(); n += 2) {
        const Tool& few = tools[n];
        const Tool& many = tools[n + 1];
        if (!few.present || few.failed || !many.present || many.failed) {
            std::printf("| %s | %s |\n", few.name.c_str(), few.present ? "failed" : "not present");
            continue;
        }
        std::printf("| %s | %.3f | %.2f | %.3f | %.2f | %s | %s |\n", few.name.c_str(), Median(few.seconds),
                    Median(few.cpu_seconds), Median(many.seconds), Median(many.cpu_seconds),
                    Ratio(many, few, false).c_str(), Ratio(many, few, true).c_str());
    }
    std::printf("\nuptime after: %s\n", Uptime().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string baseline;
    bool all_colours = false;
    bool automatic = false;
    std::vector<std::string> given;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++a]));
        } else if (std::strcmp(argv[a], "--baseline") == 0 && a + 1 < argc) {
            baseline = argv[++a];
        } else if (std::strcmp(argv[a], "--all-colours") == 0) {
            all_colours = true;
        } else if (std::strcmp(argv[a], "--automatic-palettes") == 0) {
            automatic = true;
        } else if (argv[a][0] != '-') {
            given.push_back(argv[a]);
        } else {
            std::fprintf(stderr,
                         "Usage: %s [--runs N] [--baseline DIR] [--all-colours] [IMAGE.png...]\n"
                         "       %s [--runs N] --automatic-palettes [IMAGE.png]\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    if (automatic) return AutomaticPalettes(runs, argv[0], given);
    const std::string dir = BENCH_DIR;
    std::vector<Picture> pictures;
    for (const std::string& path : given) pictures.push_back({path, path, nullptr});
    if (given.empty()) {
        pictures.push_back({"Grainy photo", dir + "/photo-4mp.png", GrainyPhoto});
        if (access(smooth_source, R_OK) == 0)
            pictures.push_back({"Photo scaled up", dir + "/astronaut-2048.png", SmoothPhoto});
        else
            std::fprintf(stderr, "%s is missing (python3-skimage): no scaled-up photo\n", smooth_source);
        pictures.push_back({"Pixel art", dir + "/pixel-art.png", PixelArt});
    }
    if (all_colours || given.empty()) pictures.push_back({"All colours", dir + "/all-colours.png", AllColours});
    const std::string palette = dir + "/palette.png";
    if (!PrepareApart(&pictures, palette, argv[0])) return 1;

    const std::string before = Uptime();
    const time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf("%s, %s, %s; uptime before: %s\n\n", date, CpuModel().c_str(), Cores().c_str(), before.c_str());
    std::printf("Whole process, median of the runs; CPU s is user + system. The peers remap to the same 16 colours:\n\n"
                "    %s IN.png -dither FloydSteinberg -remap PALETTE.png OUT.png\n"
                "    Pillow: Image.open(IN).convert('RGB').quantize(palette=..., dither=Image.Dither.FLOYDSTEINBERG)\n\n",
                image_magick);
    if (!baseline.empty()) std::printf("\"before\" is the programs in %s, run in the same turns.\n", baseline.c_str());
    std::printf("\n");

    for (const Picture& picture : pictures) {
        std::vector<Tool> tools;
        for (const std::string& from : {std::string(PROGRAM_DIR), baseline}) {
            if (from.empty()) continue;
            for (const StrategyInfo& info : kStrategyRegistry) {
                const std::string path = from + "/" + info.program;
                Tool tool;
                tool.name = from == baseline ? std::string(info.program) + " (before)" : info.program;
                tool.argv = {path, picture.path, dir + "/out-" + (from == baseline ? "before-" : "") + info.program + ".png"};
                tool.present = access(path.c_str(), X_OK) == 0;
                tools.push_back(tool);
            }
        }
        Tool remap;
        remap.name = "ImageMagick remap";
        remap.argv = {image_magick, picture.path, "-dither", "FloydSteinberg", "-remap", palette, dir + "/out-remap.png"};
        remap.present = access(image_magick, X_OK) == 0;
        tools.push_back(remap);
        Tool pillow;
        pillow.name = "Pillow quantize";
        pillow.argv = {python, "-c", pillow_script, picture.path, palette, dir + "/out-pillow.png"};
        pillow.present = access(python, X_OK) == 0;
        tools.push_back(pillow);

        // A first untimed run of each warms the file cache; then the tools
        // take turns.
        for (int run = 0; run <= runs; ++run)
            for (Tool& tool : tools)
                if (tool.present && !tool.failed) tool.failed = !RunOnce(&tool, run > 0);
        PrintTable(picture, tools, kStrategyRegistrySize, !baseline.empty(), runs);
        std::fflush(stdout);
    }
    std::printf("uptime after: %s\n", Uptime().c_str());
    if (access(image_magick, X_OK) != 0) std::printf("\n%s is missing: sh scripts/test-deps.sh installs it\n", image_magick);
    return 0;
}
