// dither_folder: converts every image of a folder with one of the converters,
// several at once, and picks up where an interrupted run stopped.
//
//   dither_folder [-j JOBS] [-m MEMORY] [-f] [-r] [-v] [CONVERSION OPTIONS] PROGRAM INPUT_DIR OUTPUT_DIR
//
// What is converted, what is up to date and what the run tells are
// folder_run.h's, shared with the cluster command; the converters run in
// process_pool.h's processes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <getopt.h>
#include <unistd.h>

#include "escape_name.h"
#include "folder_run.h"
#include "process_pool.h"
#include "program_search.h"
#include "stop_signals.h"

namespace {

std::string Usage() {
    return "Usage: dither_folder [-j JOBS] [-m MEMORY] [-f] [-r] [-v] " + ConversionOptionsUsage() +
           " PROGRAM INPUT_DIR OUTPUT_DIR\n";
}

const char kHelp[] =
    "Converts every PNG, JPEG, WebP, GIF, TIFF or BMP image of INPUT_DIR with\n"
    "PROGRAM, several at once, and writes each result under the same name in\n"
    "OUTPUT_DIR, a PNG (NAME.jpg as NAME.png). Results that are up to date are\n"
    "kept, so a stopped run picks up where it left off.\n"
    "\n"
    "PROGRAM is one of the converters, by its label or its name:\n"
    "%s"
    "\n"
    "  -j, --jobs=JOBS        run JOBS programs at once (default: one per core);\n"
    "                         fewer when the system runs short of files or processes\n"
    "  -m, --memory=MEMORY    start a program only while the images being converted\n"
    "                         fit in MEMORY bytes (K, M or G suffix), as their\n"
    "                         headers tell (default: the memory available now)\n"
    "  -f, --force            convert every file again, even when up to date\n"
    "  -r, --recursive        convert the subfolders too, mirroring the tree\n"
    "  -v, --verbose          name the files and folders left alone\n"
    "  -h, --help             print this help and exit\n"
    "      --version          print the version and exit\n"
    "And as the programs take them (a palette is checked before any program starts):\n"
    "%s"
    "Options may also follow the operands; a folder whose name begins with '-'\n"
    "goes after '--'.\n"
    "\n"
    "A result is up to date when the output folder's manifest,\n"
    ".dither_folder-manifest, shows that this program made it with this palette\n"
    "from the input as it is now, and it is still the file the program wrote.\n"
    "One run at a time converts into a folder, or a folder inside it (it holds\n"
    ".dither_folder-lock); temporary files that ended runs left there are\n"
    "removed.\n"
    "\n"
    "Exit status: 0 when every file was converted or up to date, 1 when any\n"
    "failed, 2 when the run could not start, 128 + N when stopped by signal N\n"
    "(129 SIGHUP, 130 SIGINT, 143 SIGTERM).\n"
    "\n"
    "The manual: man dither_folder\n";

struct Options {
    unsigned jobs = 0;  // 0: chosen from the machine and the number of files
    uint64_t memory = 0;  // 0: what the system has available
    bool force = false, recursive = false, verbose = false;
    ConversionArguments conversion;  // as the programs take them
    std::string program, input, output;
};

bool ParseJobs(const char* text, unsigned* jobs) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno || end == text || *end || text[0] == '-' || value < 1 || value > 4096) return false;
    *jobs = static_cast<unsigned>(value);
    return true;
}

// "123", "512K", "300M", "2G".
bool ParseMemory(const char* text, uint64_t* bytes) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno || end == text || text[0] == '-' || value == 0) return false;
    const std::string unit = end;
    const int shift = unit.empty() ? 0 : unit == "K" || unit == "k" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
    if (shift < 0 || value > (UINT64_MAX >> shift)) return false;
    *bytes = static_cast<uint64_t>(value) << shift;
    return true;
}

int RefuseCommandLine(const std::string& what) {
    if (!what.empty()) std::fprintf(stderr, "dither_folder: %s\n", EscapeName(what).c_str());
    std::fputs(Usage().c_str(), stderr);
    std::fputs("Try 'dither_folder --help' for more.\n", stderr);
    return kCannotStart;
}

// Returns -1 when the options are good, else the exit status. Options and
// operands may come in any order, as with GNU tools; "--" ends the options.
int ParseOptions(int argc, char** argv, Options* options) {
    enum { kVersion = 256 };
    std::vector<option> long_options = {
        {"jobs", required_argument, nullptr, 'j'}, {"memory", required_argument, nullptr, 'm'},
        {"force", no_argument, nullptr, 'f'},      {"recursive", no_argument, nullptr, 'r'},
        {"verbose", no_argument, nullptr, 'v'},    {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
    };
    std::string short_options = ":j:m:frvh";
    AddConversionOptions(&short_options, &long_options);
    long_options.push_back({nullptr, 0, nullptr, 0});
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr)) != -1) {
        if (const CommandOption* row = FindConversionOption(opt)) {
            std::string reason;
            if (!row->take(optarg, &options->conversion, &reason)) {
                std::fprintf(stderr, "dither_folder: -%c: %s\n", opt, EscapeName(reason).c_str());
                return kCannotStart;
            }
            continue;
        }
        switch (opt) {
            case 'j':
                if (!ParseJobs(optarg, &options->jobs)) {
                    std::fprintf(stderr, "dither_folder: -j wants a number of jobs from 1 to 4096, not '%s'\n",
                                 EscapeName(optarg).c_str());
                    return kCannotStart;
                }
                break;
            case 'm':
                if (!ParseMemory(optarg, &options->memory)) {
                    std::fprintf(stderr, "dither_folder: -m wants a number of bytes, as 512M or 2G, not '%s'\n",
                                 EscapeName(optarg).c_str());
                    return kCannotStart;
                }
                break;
            case 'f': options->force = true; break;
            case 'r': options->recursive = true; break;
            case 'v': options->verbose = true; break;
            case 'h':
                std::fputs(Usage().c_str(), stdout);
                std::printf(kHelp, ProgramTable().c_str(), ConversionOptionsHelp().c_str());
                return 0;
            case kVersion: std::printf("dither_folder (ordered_dither) %s\n", DITHER_VERSION); return 0;
            default: {
                // A long option is named as written, up to any "=VALUE".
                const std::string arg = argv[optind - 1];
                const std::string name = optopt == 0 || arg.compare(0, 2, "--") == 0
                                             ? arg.substr(0, arg.find('='))
                                             : std::string("-") + char(optopt);
                return RefuseCommandLine(opt == ':' ? "option '" + name + "' needs a value"
                                                    : "unknown option '" + name + "'");
            }
        }
    }
    if (argc - optind != 3)
        return RefuseCommandLine("wants PROGRAM INPUT_DIR OUTPUT_DIR, not " + std::to_string(argc - optind) +
                                 (argc - optind == 1 ? " operand" : " operands"));
    options->program = argv[optind];
    options->input = argv[optind + 1];
    options->output = argv[optind + 2];
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseOptions(argc, argv, &options);
    if (parsed >= 0) return parsed;
    FolderRequest request;
    request.tool = "dither_folder";
    request.program = options.program;
    request.palette = options.conversion.palette;
    request.options = options.conversion.options;
    request.input = options.input;
    request.output = options.output;
    request.force = options.force;
    request.recursive = options.recursive;
    request.verbose = options.verbose;
    std::string message;
    std::unique_ptr<FolderRun> run;
    PoolSettings settings;
    settings.jobs = options.jobs;
    settings.memory = options.memory;
    settings.terminal = isatty(STDERR_FILENO);
    if (!InstallStopSignals()) {
        std::fprintf(stderr, "dither_folder: cannot make a pipe: %s\n", std::strerror(errno));
        return kCannotStart;
    }
    request.check_program = [&](const std::string& program) {
        settings.program_path = FindProgram(program);
        return settings.program_path.empty() ? program + " is neither next to dither_folder nor on the PATH"
                                             : std::string();
    };
    run = OpenFolderRun(request, &message);
    if (!run) {
        std::fputs(message.c_str(), stderr);
        return kCannotStart;
    }
    std::fputs(run->notes.c_str(), stderr);
    const int stop_signal = ConvertWithProcesses(run.get(), settings);
    std::fputs(FinishFolderRun(run.get(), stop_signal).c_str(), stderr);
    return FolderExitStatus(*run, stop_signal);
}
