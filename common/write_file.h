// The one write path of every output: programs, library and folder tool.
#pragma once

#include <cstddef>
#include <string>

// Writes the whole encoded image, or leaves no truncated PNG behind: false
// with the reason, and errno set to the failed call's.
bool WriteAll(const char* path, const void* data, size_t size, std::string* reason);
