// What a folder run tells the user: names made safe for a terminal, times,
// the progress line.
#pragma once

#include <cstddef>
#include <string>

#include "escape_name.h"

// "M:SS", or "H:MM:SS" from an hour on.
std::string FormatDuration(double seconds);

// "N thing" or "N things".
std::string Count(size_t n, const char* one, const char* many);

// The line a terminal shows while a run goes on, starting with a carriage
// return and ending by clearing what a longer earlier line left.
std::string ProgressLine(size_t done, size_t total, size_t failed, double elapsed, size_t columns);
