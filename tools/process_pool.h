// dither_folder's own way of converting a folder run's files: a converter
// process for each file, several at once.
#pragma once

#include <cstdint>
#include <string>

#include "folder_run.h"

struct PoolSettings {
    std::string program_path;  // the converter to run
    unsigned jobs = 0;         // at most so many at once; 0: one per core
    uint64_t memory = 0;       // what the images at once may take; 0: what is available
    bool terminal = false;     // standard error is a terminal: one progress line
};

// Converts every task of the run, recording each result; returns the stop
// signal that ended it early, or 0. Fewer converters than asked run at once
// where the system runs out of descriptors or processes, or where the
// images' memory (known from their headers) would not fit in what is
// available; each dies with this process.
int ConvertWithProcesses(FolderRun* run, const PoolSettings& settings);
