// The one write path of every output: programs, library and folder tool.
#pragma once

#include <cstddef>
#include <string>

// Writes the whole encoded image, or leaves no truncated PNG behind.
bool WriteAll(const char* path, const void* data, size_t size, std::string* reason);
