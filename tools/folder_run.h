// A folder run: which images of a folder to convert, which results are up
// to date, what the run tells and what its exit status is. dither_folder
// runs the converters itself; the cluster command hands each file to a
// Dask worker. Both go through these functions, so they cannot disagree.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "folder_manifest.h"
#include "folder_walk.h"
#include "command_options.h"
#include "palette.h"

// Exit statuses besides 0 and 128 + a stop signal's number.
const int kSomeFailed = 1;
const int kCannotStart = 2;

struct FolderRequest {
    std::string tool;               // the name messages start with
    std::string program;            // a converter by its label or name
    const char* palette = nullptr;  // as -p takes it; null for the default (read by OpenFolderRun only)
    od_options options = OD_OPTIONS_INIT;  // the other options of command_options.h, for every file alike
    std::string input, output;
    bool force = false, recursive = false, verbose = false;
    // Given the converter's full name, why it cannot run ("" when it can),
    // asked before anything is made.
    std::function<std::string(const std::string& program)> check_program;
};

struct FolderTask {
    FolderImage image;
    MadeBy made;  // what the result will have been made by and from
};

struct FolderRun {
    FolderRequest request;
    std::string program;          // the converter's full name
    const Palette* palette = nullptr;  // null for -p auto:N
    std::unique_ptr<Palette> custom;  // what palette points to, when -p gave one
    std::string colours;          // the palette as "#RRGGBB,..." (or auto:N), for the manifest and the converters
    FolderListing listing;
    std::vector<FolderTask> tasks;  // what is to be converted, not what is up to date
    std::string notes;              // told before the work starts
    int lock_fd = -1;

    Manifest manifest;
    std::string manifest_path, manifest_failure;
    bool manifest_changed = false;
    std::chrono::steady_clock::time_point manifest_written;

    size_t done = 0, converted = 0, skipped = 0;
    std::vector<std::pair<std::string, std::string>> failures;  // name, message
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// "  LABEL   PROGRAM" lines, one for each converter.
std::string ProgramTable();

// Checks the program, the palette and the folders, makes the output folder,
// takes its lock, removes the temporaries that ended runs left, reads the
// manifest and lists the images. Null with the message (one line or more,
// each starting with the tool's name) when the run cannot start.
std::unique_ptr<FolderRun> OpenFolderRun(const FolderRequest& request, std::string* message);

// Counts a finished file: recorded in the manifest when its converter
// succeeded (failure null), else told as failed. Returns the line that
// tells it ("3/10 converted NAME\n"), or "" where a progress line shows it.
std::string RecordResult(FolderRun* run, size_t task, const std::string* failure, bool terminal);

// The progress line for a terminal so many columns wide.
std::string RunProgress(const FolderRun& run, size_t columns);

// Ends the run: saves the manifest, removes what ended writers left, lets
// go of the lock. Returns the summary; stop_signal is the signal that
// stopped the run, or 0.
std::string FinishFolderRun(FolderRun* run, int stop_signal);

int FolderExitStatus(const FolderRun& run, int stop_signal);
