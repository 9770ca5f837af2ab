#include "e2e_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gd.h>

extern char** environ;

namespace e2e {

TempDir::TempDir() {
    char pattern[] = "/tmp/dither-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

static void SavePng(gdImagePtr image, const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + path);
    gdImagePng(image, out);
    std::fclose(out);
    gdImageDestroy(image);
}

void WriteTrueColourPng(const std::string& path, int width, int height,
                        const std::function<uint32_t(int, int)>& colour) {
    gdImagePtr image = gdImageCreateTrueColor(width, height);
    gdImageAlphaBlending(image, 0);
    gdImageSaveAlpha(image, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) gdImageSetPixel(image, x, y, colour(x, y));
    SavePng(image, path);
}

void WritePalettePng(const std::string& path, int width, int height,
                     const std::vector<uint32_t>& palette,
                     const std::function<int(int, int)>& index) {
    gdImagePtr image = gdImageCreate(width, height);
    for (uint32_t c : palette) gdImageColorAllocate(image, c >> 16, (c >> 8) & 0xFF, c & 0xFF);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) gdImageSetPixel(image, x, y, index(x, y));
    SavePng(image, path);
}

PaletteImage ReadPng(const std::string& path) {
    PaletteImage result;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return result;
    gdImagePtr image = gdImageCreateFromPng(in);
    std::fclose(in);
    if (!image) return result;
    result.ok = true;
    result.is_palette = !gdImageTrueColor(image);
    result.width = gdImageSX(image);
    result.height = gdImageSY(image);
    if (result.is_palette) {
        for (int i = 0; i < gdImageColorsTotal(image); ++i)
            result.palette.push_back((gdImageRed(image, i) << 16) | (gdImageGreen(image, i) << 8) |
                                     gdImageBlue(image, i));
        for (int i = 0; i < gdImageColorsTotal(image); ++i) result.alpha.push_back(gdImageAlpha(image, i));
        for (int y = 0; y < result.height; ++y)
            for (int x = 0; x < result.width; ++x)
                result.indices.push_back(gdImageGetPixel(image, x, y));
    }
    gdImageDestroy(image);
    return result;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& argv,
              const std::vector<std::string>& env) {
    TempDir capture;
    const std::string out_path = capture.Path("stdout"), err_path = capture.Path("stderr");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings = EnvironmentWith(env);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    RunResult result;
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data()) == 0) {
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.max_rss_kb = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& o : overrides) replaced = replaced || o.compare(0, name.size(), name) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

std::string WritePaletteFile(const std::string& path, const std::vector<uint32_t>& colours, PaletteFormat format) {
    if (format == PaletteFormat::kImage) {
        WriteTrueColourPng(path, 4 * static_cast<int>(colours.size()), 2,
                           [&](int x, int) { return colours[x / 4]; });
        return path;
    }
    std::string text = format == PaletteFormat::kGimp       ? "GIMP Palette\nName: test\nColumns: 4\n#\n"
                       : format == PaletteFormat::kPaintNet ? ";paint.net Palette File\n"
                                                            : "";
    for (uint32_t c : colours) {
        char line[32];
        if (format == PaletteFormat::kGimp)
            std::snprintf(line, sizeof line, "%3u %3u %3u\tUntitled\n", c >> 16, (c >> 8) & 0xFF, c & 0xFF);
        else
            std::snprintf(line, sizeof line, format == PaletteFormat::kPaintNet ? "FF%06X\n" : "%06x\n", c);
        text += line;
    }
    WriteFile(path, text);
    return path;
}

std::string ColourList(const std::vector<uint32_t>& colours) {
    std::string list;
    for (uint32_t c : colours) {
        char item[16];
        std::snprintf(item, sizeof item, "%s#%06X", list.empty() ? "" : ",", c);
        list += item;
    }
    return list;
}

RunResult RunWithPalette(const std::string& name, const std::string& palette, const std::string& in,
                         const std::string& out, const std::vector<std::string>& env) {
    return RunProgram(ProgramPath(name), {name, "-p", palette, in, out}, env);
}

std::string ProgramPath(const std::string& name) { return std::string(PROGRAM_DIR) + "/" + name; }

std::vector<std::string> BuiltPrograms() {
    std::vector<std::string> names;
    std::stringstream list(DITHER_PROGRAMS);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    return names;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace e2e
