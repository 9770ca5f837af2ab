// A host that loads a plug-in linking libordered_dither, has it convert a
// JPEG and a TIFF, good and damaged, and unloads it with the library: the
// host's libtiff handlers are still its own and called, its own libjpeg
// reader still hears its own error manager, and nothing points into the
// unloaded code (the host's next libtiff error would crash).
#include <dlfcn.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <tiffio.h>

namespace {

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/plugin-host-test-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

int tiff_calls = 0;
void HostTiffHandler(const char*, const char*, va_list) { ++tiff_calls; }

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    int calls = 0;
};

std::string WriteJpeg() {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = 64;
    info.image_height = 48;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(64 * 3);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < 64 * 3; ++x) row[x] = static_cast<JSAMPLE>(x * 3 + info.next_scanline * 5);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::free(data);
    return bytes;
}

void WriteTiff(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 48);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    std::vector<unsigned char> row(64 * 3);
    for (uint32_t y = 0; y < 48; ++y) {
        for (int x = 0; x < 64 * 3; ++x) row[x] = static_cast<unsigned char>(x + y);
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    TIFFClose(tiff);
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

TEST(PluginHost, AnUnloadedPluginLeavesTheHostsCodecsItsOwn) {
    const TempDir dir;
    ASSERT_FALSE(dir.dir.empty());
    const std::string jpeg = WriteJpeg();
    Write(dir.Path("good.jpg"), jpeg);
    Write(dir.Path("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
    WriteTiff(dir.Path("good.tif"));
    const std::string tiff = Read(dir.Path("good.tif"));
    Write(dir.Path("cut.tif"), tiff.substr(0, tiff.size() / 2));
    Write(dir.Path("header.tif"), tiff.substr(0, 12));

    TIFFSetErrorHandler(HostTiffHandler);
    TIFFSetWarningHandler(HostTiffHandler);
    void* plugin = dlopen(PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto convert = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(plugin, "plugin_convert"));
    ASSERT_NE(convert, nullptr) << dlerror();
    const std::string out = dir.Path("out.png");
    EXPECT_EQ(convert(dir.Path("good.jpg").c_str(), out.c_str()), 0);
    EXPECT_EQ(convert(dir.Path("good.tif").c_str(), out.c_str()), 0);
    for (const char* name : {"cut.jpg", "cut.tif", "header.tif"})
        EXPECT_LT(convert(dir.Path(name).c_str(), out.c_str()), 0) << name;
    EXPECT_EQ(tiff_calls, 0) << "the plug-in's library told the host's handler";
    ASSERT_EQ(dlclose(plugin), 0);
    // The library went with the plug-in: what it left would point nowhere.
    EXPECT_EQ(dlopen("libordered_dither.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "libordered_dither stayed loaded; the test proves nothing";

    // The host's own work: its handlers, called, and no crash.
    EXPECT_EQ(TIFFSetErrorHandler(HostTiffHandler), HostTiffHandler);
    EXPECT_EQ(TIFFSetWarningHandler(HostTiffHandler), HostTiffHandler);
    TIFF* opened = TIFFOpen(dir.Path("header.tif").c_str(), "r");
    if (opened) TIFFClose(opened);
    opened = TIFFOpen(dir.Path("cut.tif").c_str(), "r");
    if (opened) {
        std::vector<uint32_t> raster(64 * 48);
        TIFFReadRGBAImage(opened, 64, 48, raster.data(), 0);
        TIFFClose(opened);
    }
    EXPECT_GT(tiff_calls, 0) << "the host's libtiff handler was not called";

    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr i) {
        JpegError* e = reinterpret_cast<JpegError*>(i->err);
        ++e->calls;
        std::longjmp(e->back, 1);
    };
    if (!setjmp(error.back)) {
        jpeg_create_decompress(&info);
        const std::string bad = "\xFF\xD8\xFF\xC0\x00\x02garbage";
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bad.data()), bad.size());
        jpeg_read_header(&info, TRUE);
    }
    jpeg_destroy_decompress(&info);
    EXPECT_EQ(error.calls, 1) << "the host's libjpeg error manager was not called";
}

}  // namespace
