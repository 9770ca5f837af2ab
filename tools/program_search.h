// Where dither_folder finds the converters.
#pragma once

#include <string>

// Next to this executable first (the build tree's bin/ or an installed
// bin/), so that a folder run uses the converter built with it; then the
// PATH. Empty when neither has it.
std::string FindProgram(const std::string& name);
