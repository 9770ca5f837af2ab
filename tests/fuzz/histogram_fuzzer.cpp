// libFuzzer target: colour histograms' bytes, which cross from other
// processes and machines. Any bytes are refused, or read into a histogram
// whose bytes come back the same, that merges into itself and that a
// palette can be chosen from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "auto_palette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ColourHistogram histogram;
    std::string reason;
    if (!HistogramFromBytes(data, size, &histogram, &reason)) {
        if (reason.empty() || reason.find('\n') != std::string::npos) __builtin_trap();
        return 0;
    }
    const std::vector<uint8_t> again = HistogramBytes(histogram);
    if (again != std::vector<uint8_t>(data, data + size) || HistogramByteSize(histogram) != size) __builtin_trap();
    if (histogram.pixels <= kMaxHistogramPixels / 2) MergeHistogram(&histogram, histogram);
    const std::vector<uint32_t> palette = PaletteFromHistogram(histogram, 4, 1);
    if (palette.size() < 2 || palette.size() > 4) __builtin_trap();
    return 0;
}
