// A host's own handlers for each codec library, set before the library
// converts every format, good and damaged: still the host's afterwards, and
// still called by the host's own later use. libtiff's are the process's
// (TIFFSetErrorHandler); libpng's and libjpeg's belong to each reader the
// host makes; giflib and libwebp have none.
#include "ordered_dither.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gd.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "e2e_support.h"

namespace {

int tiff_errors = 0, tiff_warnings = 0;
void HostTiffError(const char*, const char*, va_list) { ++tiff_errors; }
void HostTiffWarning(const char*, const char*, va_list) { ++tiff_warnings; }

struct HostJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    int calls = 0;
};

void HostJpegExit(j_common_ptr info) {
    HostJpegError* host = reinterpret_cast<HostJpegError*>(info->err);
    ++host->calls;
    std::longjmp(host->back, 1);
}

// The host's own JPEG reader: true when its error manager heard of the fault.
bool HostReadsJpegAndHearsTheFault(const std::string& bytes) {
    jpeg_decompress_struct info;
    HostJpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = HostJpegExit;
    // A warning (data cut short) comes here; -1 is a warning, others trace.
    error.manager.emit_message = [](j_common_ptr info, int level) {
        if (level < 0) ++reinterpret_cast<HostJpegError*>(info->err)->calls;
    };
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        return error.calls > 0;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<JSAMPLE> row(size_t{info.output_width} * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return error.calls > 0;
}

struct HostPng {
    std::jmp_buf back;
    int calls = 0;
    std::string bytes;
    size_t at = 0;
};

// The host's own PNG reader: true when its error function heard of the fault.
bool HostReadsPngAndHearsTheFault(const std::string& bytes) {
    HostPng host;
    host.bytes = bytes;
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, &host,
        [](png_structp p, png_const_charp) {
            HostPng* h = static_cast<HostPng*>(png_get_error_ptr(p));
            ++h->calls;
            std::longjmp(h->back, 1);
        },
        [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    if (setjmp(host.back)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return host.calls > 0;
    }
    png_set_read_fn(png, &host, [](png_structp p, png_bytep out, size_t n) {
        HostPng* h = static_cast<HostPng*>(png_get_io_ptr(p));
        if (h->at + n > h->bytes.size()) png_error(p, "the host's file ends early");
        std::copy(h->bytes.begin() + h->at, h->bytes.begin() + h->at + n, out);
        h->at += n;
    });
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return host.calls > 0;
}

std::string Encoded(gdImagePtr image, const std::string& format) {
    int size = 0;
    void* data = format == "png"    ? gdImagePngPtr(image, &size)
                 : format == "jpg"  ? gdImageJpegPtr(image, &size, 90)
                 : format == "gif"  ? gdImageGifPtr(image, &size)
                 : format == "tif"  ? gdImageTiffPtr(image, &size)
                 : format == "webp" ? gdImageWebpPtr(image, &size)
                                    : gdImageBmpPtr(image, &size, 0);
    std::string bytes(static_cast<const char*>(data), size);
    gdFree(data);
    return bytes;
}

void Write(const std::string& path, const std::string& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

TEST(HostHandlers, StayTheHostsThroughEveryFormatGoodAndDamaged) {
    const e2e::TempDir dir;
    // The files first: libgd, which makes them, is the test's, not the host's.
    gdImagePtr image = gdImageCreateTrueColor(96, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) gdImageSetPixel(image, x, y, gdTrueColor(x * 2, y * 3, (x ^ y) & 255));
    std::vector<std::string> inputs;
    std::string jpeg, png;
    for (const std::string format : {"png", "jpg", "gif", "tif", "webp", "bmp"}) {
        const std::string bytes = Encoded(image, format);
        ASSERT_GT(bytes.size(), 64u) << format;
        if (format == "jpg") jpeg = bytes;
        if (format == "png") png = bytes;
        inputs.push_back(dir.Path("good." + format));
        Write(inputs.back(), bytes);
        // Cut short, and with its middle overwritten.
        inputs.push_back(dir.Path("cut." + format));
        Write(inputs.back(), bytes.substr(0, bytes.size() / 2));
        std::string garbled = bytes;
        for (size_t i = garbled.size() / 3; i < garbled.size() * 2 / 3; ++i) garbled[i] = static_cast<char>(i * 7);
        inputs.push_back(dir.Path("garbled." + format));
        Write(inputs.back(), garbled);
    }
    gdImageDestroy(image);
    const std::string damaged_tiff = dir.Path("cut.tif");

    // The host's handlers, then the library at work on every file.
    const TIFFErrorHandler old_error = TIFFSetErrorHandler(HostTiffError);
    const TIFFErrorHandler old_warning = TIFFSetWarningHandler(HostTiffWarning);
    tiff_errors = tiff_warnings = 0;
    int converted = 0, refused = 0;
    for (const std::string& input : inputs) {
        char err[256];
        const std::string output = dir.Path("out.png");
        const int code = od_convert_file(0, od_default_palette(), input.c_str(), output.c_str(), err, sizeof err);
        (code == OD_OK ? converted : refused) += 1;
        if (code != OD_OK) {
            EXPECT_EQ(code, OD_ERROR_FILE) << input << ": " << err;
        }
    }
    EXPECT_GE(converted, 6) << "a good file was refused";
    EXPECT_GE(refused, 6) << "a cut file was taken";
    EXPECT_EQ(tiff_errors + tiff_warnings, 0) << "the host's libtiff handlers heard the library's files";

    // Still the host's, and called by its own use.
    EXPECT_EQ(TIFFSetErrorHandler(HostTiffError), HostTiffError);
    EXPECT_EQ(TIFFSetWarningHandler(HostTiffWarning), HostTiffWarning);
    TIFF* tiff = TIFFOpen(damaged_tiff.c_str(), "r");
    if (tiff) {
        std::vector<uint32_t> raster(96 * 64);
        TIFFReadRGBAImage(tiff, 96, 64, raster.data(), 0);
        TIFFClose(tiff);
    }
    EXPECT_GT(tiff_errors + tiff_warnings, 0) << "the host's libtiff handler was not called for its own file";
    EXPECT_TRUE(HostReadsJpegAndHearsTheFault(jpeg.substr(0, jpeg.size() / 3) + "\xFF\xD9"));
    EXPECT_TRUE(HostReadsPngAndHearsTheFault(png.substr(0, png.size() / 2)));
    EXPECT_FALSE(HostReadsPngAndHearsTheFault(png)) << "the host's own good PNG failed";
    TIFFSetErrorHandler(old_error);
    TIFFSetWarningHandler(old_warning);
}

}  // namespace
