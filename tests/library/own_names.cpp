// A C++ caller with names of its own that the library's sources use
// inside: linked with the static library, each is the caller's, and the
// library still dithers as it should.
#include <ordered_dither.h>

#include <cstdio>
#include <string>

struct Palette {
    int colours;
};
struct Strategy {};
bool WriteAll(const char*, const void*, size_t, std::string* reason) {
    *reason = "the caller's own WriteAll";
    return false;
}
const Palette& DefaultPalette() {
    static const Palette mine{3};
    return mine;
}
int RunDriver(int, char**, const char*, const Strategy&) { return 42; }
void* LoadPng(const char*, std::string*) { return nullptr; }
int kStrategyRegistry = 7;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    char err[256];
    // The library's own write path, not the one above, writes the output.
    const int code = od_convert_file(od_strategy_find("1a"), od_default_palette(), argv[1], argv[2], err, sizeof err);
    std::string reason;
    const bool ours = !WriteAll("", "", 0, &reason) && DefaultPalette().colours == 3 && kStrategyRegistry == 7 &&
                      RunDriver(0, nullptr, "", Strategy{}) == 42 && !LoadPng("", &reason);
    if (code != OD_OK || !ours) {
        std::fprintf(stderr, "own_names: %d %s\n", code, err);
        return 1;
    }
    return 0;
}
