// program_benchmark [--runs N] [IMAGE.png]: times every built converter and
// ImageMagick's Floyd-Steinberg remap to the same 16 colours on one image, a
// 4-megapixel photo made from the bundled sample unless IMAGE.png is given,
// and prints a table: median wall time, megapixels per second, peak resident
// memory of the program's own process and each time as a ratio to the remap's.
#include <fcntl.h>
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

constexpr int photo_width = 2450, photo_height = 1633;  // 4.0 megapixels

bool SavePng(gdImagePtr image, const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    gdImagePng(image, out);
    return std::fclose(out) == 0;
}

// The sample photo scaled up (bicubic), with a fixed-seed grain of up to 6 levels per
// channel so that neighbouring pixels differ as in a camera's picture.
bool MakePhoto(const std::string& path) {
    FILE* in = std::fopen(SAMPLE_PHOTO, "rb");
    if (!in) return false;
    gdImagePtr sample = gdImageCreateFromPng(in);
    std::fclose(in);
    if (!sample) return false;
    gdImageSetInterpolationMethod(sample, GD_BICUBIC);
    gdImagePtr photo = gdImageScale(sample, photo_width, photo_height);
    gdImageDestroy(sample);
    if (!photo) return false;
    std::mt19937 generator(4);
    auto grain = [&](int channel) {
        const int v = channel + int(generator() % 7) + int(generator() % 7) - 6;
        return std::min(255, std::max(0, v));
    };
    for (int y = 0; y < photo_height; ++y) {
        for (int x = 0; x < photo_width; ++x) {
            const int c = gdImageGetTrueColorPixel(photo, x, y);
            const int r = grain(gdTrueColorGetRed(c)), g = grain(gdTrueColorGetGreen(c));
            gdImageSetPixel(photo, x, y, gdTrueColor(r, g, grain(gdTrueColorGetBlue(c))));
        }
    }
    const bool saved = SavePng(photo, path);
    gdImageDestroy(photo);
    return saved;
}

// One row of the 16 palette colours, which is all that -remap reads.
bool MakePalettePng(const std::string& path) {
    gdImagePtr image = gdImageCreateTrueColor(16, 1);
    for (int i = 0; i < 16; ++i)
        gdImageSetPixel(image, i, 0, gdTrueColor(Red(pal[i]), Green(pal[i]), Blue(pal[i])));
    const bool saved = SavePng(image, path);
    gdImageDestroy(image);
    return saved;
}

bool ImageSize(const std::string& path, int* width, int* height) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    gdImagePtr image = gdImageCreateFromPng(in);
    std::fclose(in);
    if (!image) return false;
    *width = gdImageSX(image);
    *height = gdImageSY(image);
    gdImageDestroy(image);
    return true;
}

// A spawned program's ru_maxrss starts from the peak of the process that
// started it: posix_spawn runs the child in this process's memory until its
// exec, and the kernel carries that memory's high-water mark over into the
// child. So the images are made and read in a forked process of their own,
// which takes their memory with it when it ends, and this process stays a
// few megabytes, as small as /usr/bin/time.
bool PrepareApart(const std::string& image, bool make_photo, const std::string& palette,
                  int* width, int* height, const char* self) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        int size[2] = {0, 0};
        if (make_photo && !MakePhoto(image)) {
            std::fprintf(stderr, "%s: cannot make %s from %s\n", self, image.c_str(), SAMPLE_PHOTO);
            _exit(1);
        }
        if (!ImageSize(image, &size[0], &size[1]) || !MakePalettePng(palette)) {
            std::fprintf(stderr, "%s: cannot read %s or write %s\n", self, image.c_str(), palette.c_str());
            _exit(1);
        }
        _exit(write(fds[1], size, sizeof size) == sizeof size ? 0 : 1);
    }
    close(fds[1]);
    int size[2] = {0, 0};
    const bool got = read(fds[0], size, sizeof size) == sizeof size;
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    *width = size[0];
    *height = size[1];
    return true;
}

struct Tool {
    std::string name;
    std::vector<std::string> argv;  // argv[0] is the executable's path
    bool present = false;
    bool failed = false;
    std::vector<double> seconds;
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
        tool->peak_kib = std::max(tool->peak_kib, usage.ru_maxrss);
    }
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown processor";
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string image;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++a]));
        } else if (argv[a][0] != '-' && image.empty()) {
            image = argv[a];
        } else {
            std::fprintf(stderr, "Usage: %s [--runs N] [IMAGE.png]\n", argv[0]);
            return 2;
        }
    }
    const std::string dir = BENCH_DIR;
    const bool make_photo = image.empty();
    if (make_photo) image = dir + "/photo-4mp.png";
    const std::string palette = dir + "/palette.png";
    int width = 0, height = 0;
    if (!PrepareApart(image, make_photo, palette, &width, &height, argv[0])) return 1;
    const double megapixels = double(width) * height / 1e6;

    std::vector<Tool> tools;
    for (const StrategyInfo& row : kStrategyRegistry) {
        const std::string name = row.program;
        const std::string path = std::string(PROGRAM_DIR) + "/" + name;
        Tool tool;
        tool.name = name;
        tool.argv = {path, image, dir + "/out-" + name + ".png"};
        tool.present = access(path.c_str(), X_OK) == 0;
        tools.push_back(tool);
    }
    Tool remap;
    remap.name = "ImageMagick remap";
    remap.argv = {image_magick,          image, "-dither", "FloydSteinberg", "-remap", palette,
                  dir + "/out-remap.png"};
    remap.present = access(image_magick, X_OK) == 0;
    tools.push_back(remap);

    double load[1] = {0};
    getloadavg(load, 1);
    // A first untimed run of each warms the file cache; then the tools take
    // turns, so that a change in the machine's load falls on all alike.
    for (int run = 0; run <= runs; ++run) {
        for (Tool& tool : tools) {
            if (tool.present && !tool.failed) tool.failed = !RunOnce(&tool, run > 0);
        }
    }

    const time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
    std::printf("%s, %s, %ld cores, load average %.1f before the runs\n", date, CpuModel().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), load[0]);
    std::printf("%s: %d x %d (%.2f MP); median of %d runs; ImageMagick remap is\n", image.c_str(),
                width, height, megapixels, runs);
    std::printf("  %s IN.png -dither FloydSteinberg -remap PALETTE.png OUT.png\n\n", image_magick);
    const Tool& reference = tools.back();
    const bool have_reference = reference.present && !reference.failed;
    std::printf("| Program | Median s | MP/s | Peak RSS MiB | Time / remap |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const Tool& tool : tools) {
        if (!tool.present || tool.failed) {
            std::printf("| %s | %s | | | |\n", tool.name.c_str(),
                        tool.present ? "failed" : "not built");
            continue;
        }
        const double median = Median(tool.seconds);
        std::printf("| %s | %.3f | %.1f | %.1f |", tool.name.c_str(), median, megapixels / median,
                    tool.peak_kib / 1024.0);
        if (have_reference)
            std::printf(" %.2f |\n", median / Median(reference.seconds));
        else
            std::printf(" |\n");
    }
    if (!reference.present)
        std::printf("\n%s is missing: apt-get install imagemagick\n", image_magick);
    return 0;
}
