#include "folder_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::string FormatDuration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string ProgressLine(size_t done, size_t total, size_t failed, double elapsed, size_t columns) {
    const std::string left = done > 0 ? FormatDuration(elapsed / done * (total - done)) : "?";
    char text[160];
    std::snprintf(text, sizeof text, " %zu/%zu files, %zu failed, %s elapsed, %s left", done, total, failed,
                  FormatDuration(elapsed).c_str(), left.c_str());
    std::string line = "\r";
    const size_t room = columns > std::strlen(text) + 3 ? columns - std::strlen(text) - 3 : 0;
    if (room >= 10) {
        const size_t width = std::min<size_t>(room, 40);
        const size_t filled = total ? width * done / total : width;
        line += "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
    }
    return line + text + "\033[K";
}
