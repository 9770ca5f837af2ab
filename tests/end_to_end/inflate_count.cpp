// zlib's inflate() counted, loaded into a built program with LD_PRELOAD, so
// that a test can tell how much a decoder inflated without timing it. At
// exit the number of bytes inflated is written to the file named by
// INFLATE_COUNT_FILE.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <zlib.h>

namespace {

unsigned long long inflated = 0;

struct Report {
    ~Report() {
        const char* path = std::getenv("INFLATE_COUNT_FILE");
        if (!path) return;
        if (FILE* out = std::fopen(path, "w")) {
            std::fprintf(out, "%llu\n", inflated);
            std::fclose(out);
        }
    }
} report;

}  // namespace

extern "C" int inflate(z_streamp stream, int flush) {
    using Inflate = int (*)(z_streamp, int);
    static const Inflate real = reinterpret_cast<Inflate>(dlsym(RTLD_NEXT, "inflate"));
    const uInt before = stream->avail_out;
    const int result = real(stream, flush);
    inflated += before - stream->avail_out;
    return result;
}
