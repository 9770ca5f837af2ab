#include "folder_run.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "folder_lock.h"
#include "folder_report.h"
#include "folder_temporaries.h"
#include "palette_file.h"
#include "strategy_registry.h"

namespace fs = std::filesystem;

namespace {

// The full name of the converter named or labelled so; empty for neither.
std::string ProgramFullName(const std::string& given) {
    const int row = FindStrategyRow(given.c_str());
    return row < 0 ? "" : kStrategyRegistry[row].program;
}

// "#RRGGBB,..." in palette order: how the manifest names a palette, and
// what the converters are given, so that they use the colours checked here
// even if the palette's file changes during the run.
std::string ColourList(const Palette& palette) {
    std::string list;
    for (const uint32_t colour : palette.colours) {
        char text[9];
        std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(colour & 0xFFFFFF));
        if (!list.empty()) list += ',';
        list += text;
    }
    return list;
}

// A path that looks like an option is still given as "./-name", so that no
// converter can mistake it.
std::string NoLeadingDash(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// "a/b/" names the folder "a/b": the empty last part is dropped.
fs::path WithoutTrailingSlash(fs::path p) {
    p = p.lexically_normal();
    return p.has_relative_path() && p.filename().empty() ? p.parent_path() : p;
}

bool IsInside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

// Checks the folders; creates the output folder. False with the reason.
bool PrepareFolders(const FolderRequest& request, std::string* reason) {
    std::error_code ec;
    if (!fs::is_directory(request.input, ec)) {
        *reason = request.input + ": " + (ec ? ec.message() : "not a folder");
        return false;
    }
    const fs::path input = WithoutTrailingSlash(fs::canonical(request.input, ec));
    const fs::path output = WithoutTrailingSlash(ec ? fs::path() : fs::weakly_canonical(request.output, ec));
    if (ec) {
        *reason = ec.message();
        return false;
    }
    // Outputs inside the input folder would be converted again by the next
    // run; an input inside the output folder can have its files overwritten.
    if (IsInside(output, input) || IsInside(input, output)) {
        *reason = "the input folder " + request.input + " and the output folder " + request.output +
                  " overlap; give two separate folders";
        return false;
    }
    fs::create_directories(request.output, ec);
    if (ec || !fs::is_directory(request.output)) {
        *reason = request.output + ": " + (ec ? ec.message() : "not a folder");
        return false;
    }
    return true;
}

// A result is up to date when the manifest shows that this program made it
// with this palette from the input as it is now, and it is still the very
// file that the converter left.
bool IsUpToDate(const FolderTask& task, const Manifest& manifest) {
    const auto entry = manifest.find(task.image.rel);
    FileIdentity result;
    return entry != manifest.end() && IdentityOf(task.image.output, &result) &&
           entry->second.program == task.made.program && entry->second.palette == task.made.palette &&
           entry->second.options == task.made.options &&
           entry->second.input == task.made.input && entry->second.result == result;
}

// "N things ...", then, with -v, each one's name on a line of its own.
std::string LeftAlone(const std::string& tool, std::vector<std::string> names, const std::string& line,
                      bool verbose) {
    if (names.empty()) return "";
    std::string text = tool + ": " + line + (verbose ? "" : " (-v names them)") + "\n";
    if (!verbose) return text;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) text += "  " + EscapeName(name) + "\n";
    return text;
}

void SaveManifest(FolderRun* run, bool now) {
    if (!run->manifest_changed) return;
    const auto clock = std::chrono::steady_clock::now();
    // At most once a second while files are converted: a result made but
    // not yet recorded is only made again by the next run.
    if (!now && clock - run->manifest_written < std::chrono::seconds(1)) return;
    std::string reason;
    run->manifest_written = clock;  // a failed write, too, is tried again a second later at the soonest
    run->manifest_changed = !WriteManifest(run->manifest_path, run->manifest, &reason);
    run->manifest_failure = run->manifest_changed ? reason : "";
}

double Elapsed(const FolderRun& run) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
}

const char* FileKind(mode_t mode) {
    return S_ISFIFO(mode) ? "a FIFO" : S_ISSOCK(mode) ? "a socket" : "a device";
}

const char* SignalName(int sig) {
    return sig == SIGHUP ? "SIGHUP" : sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal";
}

}  // namespace

std::string ProgramTable() {
    std::string table;
    for (const StrategyInfo& p : kStrategyRegistry) {
        char line[64];
        std::snprintf(line, sizeof line, "  %-7s %s\n", p.label, p.program);
        table += line;
    }
    return table;
}

std::unique_ptr<FolderRun> OpenFolderRun(const FolderRequest& request, std::string* message) {
    const std::string& tool = request.tool;
    auto run = std::make_unique<FolderRun>();
    run->request = request;
    run->program = ProgramFullName(request.program);
    if (run->program.empty()) {
        *message = tool + ": unknown program '" + EscapeName(request.program) +
                   "'; it must be one of these, by label or name:\n" + ProgramTable();
        return nullptr;
    }
    std::string reason = request.check_program ? request.check_program(run->program) : "";
    if (!reason.empty()) {
        *message = tool + ": " + EscapeName(reason) + "\n";
        return nullptr;
    }
    // A bad palette would fail every file alike: it is refused before any
    // folder is made.
    size_t automatic = 0;
    if (request.palette && IsAutoPalette(request.palette, &automatic, &reason)) {
        if (!automatic) {
            *message = tool + ": " + EscapeName(reason) + "\n";
            return nullptr;
        }
        // Each converter chooses from its own picture; the request is what
        // the manifest records.
        run->colours = request.palette;
    } else {
        if (request.palette) run->custom = PaletteFromArgument(request.palette, &reason);
        run->palette = request.palette ? run->custom.get() : &DefaultPalette();
        if (!run->palette) {
            *message = tool + ": " + EscapeName(reason) + "\n";
            return nullptr;
        }
        run->colours = ColourList(*run->palette);
    }
    if (request.options.transparency) {
        reason = TransparencyRoom(automatic ? automatic : run->palette->size());
        if (!reason.empty()) {
            *message = tool + ": " + EscapeName(reason) + "\n";
            return nullptr;
        }
    }
    if (!PrepareFolders(request, &reason)) {
        *message = tool + ": " + EscapeName(reason) + "\n";
        return nullptr;
    }
    const std::string output_root = NoLeadingDash(request.output);
    run->lock_fd = LockFolder(output_root, &reason);
    if (run->lock_fd < 0) {
        *message = tool + ": " + EscapeName(reason) + "\n";
        return nullptr;
    }

    run->listing = ListFolder(NoLeadingDash(request.input), output_root, request.recursive);
    for (const auto& unreadable : run->listing.unreadable) run->failures.push_back(unreadable);
    std::vector<std::string> removed;
    for (const std::string& folder : run->listing.folders)
        for (std::string& path : RemoveStaleTemporaries((fs::path(output_root) / folder).string()))
            removed.push_back(std::move(path));
    run->notes = LeftAlone(tool, removed,
                           "removed " + Count(removed.size(), "temporary file", "temporary files") +
                               " of earlier runs that have ended",
                           request.verbose);

    run->manifest_path = (fs::path(output_root) / kManifestName).string();
    std::string untrusted;
    if (!ReadManifest(run->manifest_path, &run->manifest, &untrusted)) {
        run->notes += tool + ": " + EscapeName(run->manifest_path) + ": " + untrusted +
                      ", so it is not trusted: every file is converted again\n";
        run->manifest_changed = true;  // replaced by a sound one even if nothing is converted
    }

    for (const FolderImage& image : run->listing.images) {
        // A FIFO, socket or device where the result goes is left alone,
        // unopened: a converter would wait on a FIFO for a reader for good.
        // (A folder there fails the converter's write, as it always did.)
        struct stat st;
        if (stat(image.output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            run->failures.push_back({image.rel, EscapeName(image.output) + " is " + FileKind(st.st_mode) +
                                                    ", not a regular file; it is left alone"});
            continue;
        }
        FolderTask task{image, {}};
        task.made.program = run->program;
        task.made.palette = run->colours;
        task.made.options = ConversionArgvText({request.palette, request.options});
        // Taken now, before the conversion starts: an input changed since
        // then makes the result stale, never the other way round.
        IdentityOf(image.input, &task.made.input);
        if (!request.force && IsUpToDate(task, run->manifest)) {
            ++run->skipped;
            continue;
        }
        // The tree mirrored before any file is converted, wherever that
        // happens; a folder that cannot be made fails its files' writes.
        std::error_code ec;
        fs::create_directories(fs::path(image.output).parent_path(), ec);
        run->tasks.push_back(std::move(task));
    }
    return run;
}

std::string RecordResult(FolderRun* run, size_t index, const std::string* failure, bool terminal) {
    FolderTask& task = run->tasks[index];
    std::string why = failure ? *failure : "";
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    if (!failure && !IdentityOf(task.image.output, &task.made.result))
        why = "the converter left no result at " + EscapeName(task.image.output);
    ++run->done;
    const bool failed = failure || !why.empty();
    if (failed) {
        if (why.empty()) why = "failed without a word";
        run->failures.push_back({task.image.rel, why});
    } else {
        ++run->converted;
        run->manifest[task.image.rel] = task.made;
        run->manifest_changed = true;
        SaveManifest(run, false);
    }
    if (terminal) return "";
    return std::to_string(run->done) + "/" + std::to_string(run->tasks.size()) +
           (failed ? " failed " : " converted ") + EscapeName(task.image.rel) + (failed ? ": " + EscapeControls(why) : "") +
           "\n";
}

std::string RunProgress(const FolderRun& run, size_t columns) {
    return ProgressLine(run.done, run.tasks.size(), run.failures.size(), Elapsed(run), columns);
}

std::string FinishFolderRun(FolderRun* run, int stop_signal) {
    SaveManifest(run, true);
    const std::string output_root = NoLeadingDash(run->request.output);
    // What writers of this run left when they were killed, as far as the
    // run can tell: the next run would remove them anyway.
    for (const std::string& folder : run->listing.folders)
        RemoveStaleTemporaries((fs::path(output_root) / folder).string());
    if (run->lock_fd >= 0) close(run->lock_fd);
    run->lock_fd = -1;

    const std::string& tool = run->request.tool;
    std::string text = tool + ": ";
    if (stop_signal) text += std::string("interrupted by ") + SignalName(stop_signal) + ": ";
    text += std::to_string(run->converted) + " converted, " + std::to_string(run->skipped) +
            " skipped (up to date), " + std::to_string(run->failures.size()) + " failed";
    if (stop_signal) text += ", " + std::to_string(run->tasks.size() - std::min(run->done, run->tasks.size())) +
                             " not converted";
    text += ", " + FormatDuration(Elapsed(*run)) + " elapsed\n";
    const FolderListing& listing = run->listing;
    const bool verbose = run->request.verbose;
    text += LeftAlone(tool, listing.not_png,
                      Count(listing.not_png.size(), "file", "files") + " skipped: not PNG, JPEG, WebP, GIF, TIFF or BMP",
                      verbose);
    text += LeftAlone(tool, listing.clashing,
                      Count(listing.clashing.size(), "image", "images") +
                          " skipped: another input of the same name makes its NAME.png",
                      verbose);
    text += LeftAlone(tool, listing.subfolders,
                      Count(listing.subfolders.size(), "subfolder", "subfolders") +
                          " not entered: -r converts them too",
                      verbose);
    text += LeftAlone(tool, listing.linked,
                      Count(listing.linked.size(), "link to a folder", "links to folders") + " not followed",
                      verbose);
    if (!run->manifest_failure.empty())
        text += tool + ": cannot write " + EscapeName(run->manifest_path) + ": " + run->manifest_failure +
                "; the next run converts these files again\n";
    if (run->failures.empty()) return text;
    std::vector<std::pair<std::string, std::string>> failures = run->failures;
    std::sort(failures.begin(), failures.end());
    text += tool + ": failed files:\n";
    for (const auto& failure : failures) {
        text += "  " + EscapeName(failure.first) + ": " + EscapeControls(failure.second) + "\n";
    }
    return text;
}

int FolderExitStatus(const FolderRun& run, int stop_signal) {
    if (stop_signal) return 128 + stop_signal;
    return run.failures.empty() && run.manifest_failure.empty() ? 0 : kSomeFailed;
}
