#include "driver.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "colour_model.h"
#include "row_split.h"

namespace {

// libgd reports decode trouble on stderr by itself; the driver prints one
// line of its own instead, so libgd's words are dropped.
void QuietGd(int, const char*, va_list) {}

void Fail(const char* program, const char* path, const std::string& reason) {
    std::fprintf(stderr, "%s: %s: %s\n", program, path, reason.c_str());
}

}  // namespace

gdImagePtr LoadPng(const char* path, std::string* reason) {
    FILE* in = std::fopen(path, "rb");
    if (!in) {
        *reason = std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(in);
        *reason = std::strerror(EISDIR);
        return nullptr;
    }
    // libpng writes its warnings (an odd colour profile, say) straight to
    // stderr; they say nothing a user can act on, so they go to /dev/null
    // while the single-threaded decode runs.
    std::fflush(stderr);
    int saved_stderr = dup(STDERR_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    if (saved_stderr >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    gdImagePtr image = gdImageCreateFromPng(in);
    if (saved_stderr >= 0) {
        dup2(saved_stderr, STDERR_FILENO);
        close(saved_stderr);
    }
    if (null_fd >= 0) close(null_fd);
    std::fclose(in);
    if (!image) *reason = "not a PNG image libgd can decode";
    return image;
}

bool WriteAll(const char* path, const void* data, size_t size, std::string* reason) {
    FILE* out = std::fopen(path, "wb");
    if (!out) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool regular = fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode);
    int error = 0;
    if (std::fwrite(data, 1, size, out) != size) error = errno;
    if (std::fflush(out) != 0 && !error) error = errno;
    if (std::fclose(out) != 0 && !error) error = errno;
    if (!error) return true;
    if (regular) unlink(path);
    *reason = std::strerror(error ? error : EIO);
    return false;
}

gdImagePtr DitherImage(gdImagePtr source, const Strategy& strategy) {
    const uint32_t width = gdImageSX(source);
    const uint32_t height = gdImageSY(source);
    gdImagePtr output = gdImageCreate(width, height);
    if (!output) return nullptr;
    for (unsigned i = 0; i < 16; ++i) {
        gdImageColorAllocate(output, Red(pal[i]), Green(pal[i]), Blue(pal[i]));
        if (strategy.setup) strategy.setup(i);
    }

#pragma omp parallel
    {
        const RowBlock block = RowBlockFor(height, omp_get_num_threads(), omp_get_thread_num());
        for (uint32_t y = block.first; y < block.first + block.count; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // Alpha plays no part: only the colour channels are dithered.
                uint32_t colour = gdImageGetTrueColorPixel(source, x, y) & 0xFFFFFF;
                gdImageSetPixel(output, x, y, strategy.dither_pixel(colour, x, y));
            }
        }
    }
    return output;
}

int RunDriver(int argc, char** argv, const char* own_name, const Strategy& strategy) {
    if (argc != 3) {
        std::printf("Usage: %s INPUT.png OUTPUT.png\n", argc > 0 && argv[0] && argv[0][0] ? argv[0] : own_name);
        return 1;
    }
    const char* input_path = argv[1];
    const char* output_path = argv[2];
    gdSetErrorMethod(QuietGd);

    std::string reason;
    gdImagePtr source = LoadPng(input_path, &reason);
    if (!source) {
        Fail(own_name, input_path, reason);
        return 1;
    }
    gdImagePtr output = DitherImage(source, strategy);
    if (!output) {
        gdImageDestroy(source);
        Fail(own_name, input_path, "image too large to allocate");
        return 1;
    }

    // Encoding into memory first means a failed encode never touches the
    // output path, and the file is written in one piece afterwards.
    int size = 0;
    void* png = gdImagePngPtr(output, &size);
    bool written = false;
    if (!png) {
        reason = "could not encode the PNG image";
    } else {
        written = WriteAll(output_path, png, static_cast<size_t>(size), &reason);
        gdFree(png);
    }
    gdImageDestroy(output);
    gdImageDestroy(source);
    if (!written) {
        Fail(own_name, output_path, reason);
        return 1;
    }
    return 0;
}
