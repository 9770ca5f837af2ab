// dither_folder: converts every PNG of a folder with one of the converters,
// several at once, and picks up where an interrupted run stopped.
//
//   dither_folder [-j JOBS] [-f] [-r] [-v] [-p PALETTE] PROGRAM INPUT_DIR OUTPUT_DIR
//
// Exit status: 0 when every file was converted or already up to date, 1 when
// any file failed, 2 when the run could not start (bad command line, unknown
// or missing program, bad palette, unusable or overlapping folders), 128 +
// the signal number when stopped by SIGHUP, SIGINT or SIGTERM.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "folder_manifest.h"
#include "palette.h"
#include "palette_file.h"
#include "strategy_registry.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "Usage: dither_folder [-j JOBS] [-f] [-r] [-v] [-p PALETTE] PROGRAM INPUT_DIR OUTPUT_DIR\n";

const char kHelp[] =
    "Converts every PNG image of INPUT_DIR with PROGRAM, several at once, and\n"
    "writes each result under the same name in OUTPUT_DIR. Results that are up\n"
    "to date are kept, so a stopped run picks up where it left off.\n"
    "\n"
    "PROGRAM is one of the converters, by its label or its name:\n"
    "%s"
    "\n"
    "  -j, --jobs=JOBS        run JOBS programs at once (default: one per core)\n"
    "  -f, --force            convert every file again, even when up to date\n"
    "  -r, --recursive        convert the subfolders too, mirroring the tree\n"
    "  -p, --palette=PALETTE  dither to PALETTE instead of the fixed 16 colours: a\n"
    "                         palette file (.gpl, .txt, .hex or an image) or a list\n"
    "                         #RRGGBB,#RRGGBB,...; checked before any program starts\n"
    "  -v, --verbose          name the files and folders left alone\n"
    "  -h, --help             print this help and exit\n"
    "      --version          print the version and exit\n"
    "Options may also follow the operands; a folder whose name begins with '-'\n"
    "goes after '--'.\n"
    "\n"
    "A result is up to date when it is not older than its input and the output\n"
    "folder's manifest, .dither_folder-manifest, shows that this program made it\n"
    "from this very input with this palette. Files of the tool's own temporary\n"
    "naming (.NAME.PID.tmp) whose run has ended are removed.\n"
    "\n"
    "Exit status: 0 when every file was converted or up to date, 1 when any\n"
    "failed, 2 when the run could not start, 128 + N when stopped by signal N\n"
    "(129 SIGHUP, 130 SIGINT, 143 SIGTERM).\n"
    "\n"
    "The manual: man dither_folder\n";

const int kSomeFailed = 1;
const int kCannotStart = 2;

// A child's messages are kept up to this size; a converter says one line.
const size_t kMessageLimit = 64 * 1024;

struct Options {
    unsigned jobs = 0;  // 0: chosen from the machine and the number of files
    bool force = false, recursive = false, verbose = false;
    const char* palette = nullptr;  // as given to -p
    std::string program, input, output;
};

struct Task {
    std::string rel;  // relative path, as shown to the user
    fs::path input, output, temp;
    MadeBy made;  // what the result will have been made by and from
};

// What a look through the input folders found besides the images.
struct Listing {
    std::vector<Task> tasks;
    std::vector<std::string> folders;     // every folder looked through, relative; "" is the top
    std::vector<std::string> not_png;     // files left alone
    std::vector<std::string> subfolders;  // not entered, for want of -r
};

struct Child {
    pid_t pid;
    int message_fd;
    size_t task;
    std::string message;
};

struct Failure {
    std::string rel, message;
};

struct Tally {
    size_t total = 0, done = 0, converted = 0, skipped = 0;
    std::vector<Failure> failures;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

volatile sig_atomic_t stop_signal = 0;
int wake_pipe[2] = {-1, -1};
// The stop signals this run catches; a program it starts has them back at
// their defaults. One ignored when the run began (nohup, a background job)
// stays ignored, for the programs too.
sigset_t caught_signals;

// Every signal that matters (a stop request, a child's exit) also writes a
// byte to a pipe that the main loop polls, so none is missed between checks.
void OnSignal(int sig) {
    const int saved = errno;
    if (sig != SIGCHLD && !stop_signal) stop_signal = sig;
    const char byte = 0;
    ssize_t ignored = write(wake_pipe[1], &byte, 1);  // a full pipe wakes the loop all the same
    (void)ignored;
    errno = saved;
}

void InstallSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigemptyset(&caught_signals);
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
        sigaddset(&caught_signals, sig);
    }
    sigaction(SIGCHLD, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

const char* SignalName(int sig) {
    return sig == SIGHUP ? "SIGHUP" : sig == SIGINT ? "SIGINT" : "SIGTERM";
}

// The full name of the converter named or labelled so; empty for neither.
std::string ProgramFullName(const std::string& given) {
    for (const StrategyInfo& p : kStrategyRegistry)
        if (given == p.program || given == p.label) return p.program;
    return "";
}

std::string ProgramTable() {
    std::string table;
    for (const StrategyInfo& p : kStrategyRegistry) {
        char line[64];
        std::snprintf(line, sizeof line, "  %-7s %s\n", p.label, p.program);
        table += line;
    }
    return table;
}

// "#RRGGBB,..." in palette order: how the manifest names a palette, and
// what the programs are given, so that they use the colours checked here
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

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Next to this executable first (the build tree's bin/ or an installed bin/),
// so a folder run uses the converter built with it; then the PATH.
std::string FindProgram(const std::string& name) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const std::string beside = (fs::path(self).parent_path() / name).string();
        if (IsExecutableFile(beside)) return beside;
    }
    const char* path = std::getenv("PATH");
    if (!path) return "";
    std::string list = path;
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find(':', begin);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(begin, end - begin);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        begin = end + 1;
    }
    return "";
}

// The converters take positional arguments only, but a path that looks like
// an option is still given as "./-name" so no program can mistake it.
std::string NoLeadingDash(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// ".png" in any letter case, as cameras and other systems name them.
bool EndsWithPng(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".png") == 0;
}

// The input as its conversion starts, which is what the result is made from.
MadeBy InputIdentity(const fs::path& input, const std::string& program, const std::string& palette) {
    MadeBy made;
    made.program = program;
    made.palette = palette;
    struct stat st;
    if (stat(input.c_str(), &st) == 0) {
        made.input_size = static_cast<uint64_t>(st.st_size);
        made.input_seconds = st.st_mtim.tv_sec;
        made.input_nanoseconds = st.st_mtim.tv_nsec;
    }
    return made;
}

// Hidden files and folders are left alone, as a shell's *.png leaves them;
// that also keeps this tool's own temporary files out of every listing.
void CollectPngs(const fs::path& input_root, const fs::path& output_root, const fs::path& rel,
                 bool recursive, Listing* listing, std::vector<Failure>* failures) {
    listing->folders.push_back(rel.string());
    std::error_code ec;
    fs::directory_iterator it(input_root / rel, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        const fs::path entry_rel = rel / name;
        std::error_code type_ec;
        // Folders are entered only when they are real ones, never through a
        // link, so a link back up the tree cannot loop.
        if (it->symlink_status(type_ec).type() == fs::file_type::directory) {
            if (recursive)
                CollectPngs(input_root, output_root, entry_rel, true, listing, failures);
            else
                listing->subfolders.push_back(entry_rel.string());
        } else if (EndsWithPng(name) && it->is_regular_file(type_ec)) {
            listing->tasks.push_back({entry_rel.string(), input_root / entry_rel, output_root / entry_rel, {}, {}});
        } else {
            listing->not_png.push_back(entry_rel.string());
        }
    }
    if (ec) failures->push_back({rel.empty() ? "." : rel.string(), "cannot read folder: " + ec.message()});
}

// A temporary file of this tool: ".NAME.PID.tmp", NAME a result's name or
// the manifest's. Returns the PID, or 0 for any other name.
pid_t TemporaryOwner(const std::string& name) {
    const std::string suffix = ".tmp";
    if (name.size() < 2 + suffix.size() || name[0] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string rest = name.substr(1, name.size() - 1 - suffix.size());  // NAME.PID
    const size_t dot = rest.rfind('.');
    if (dot == std::string::npos) return 0;
    const std::string stem = rest.substr(0, dot), digits = rest.substr(dot + 1);
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    if (!EndsWithPng(stem) && "." + stem != kManifestName) return 0;
    return static_cast<pid_t>(std::stol(digits));
}

// The temporary files in a folder whose run has ended (by SIGKILL, a crash,
// a power cut): their owner is no longer a process. A live owner, or a PID
// taken since by some other process, keeps them.
void RemoveStaleTemporaries(const fs::path& folder, std::vector<std::string>* removed) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const pid_t owner = TemporaryOwner(name);
        if (owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(it->path().c_str()) == 0)
            removed->push_back(it->path().string());
    }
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

// An output that is already there, not older than its input, and recorded
// as made from this input by this program with this palette. Equal times
// count as up to date: a file system whose clock ticks coarsely stamps an
// input and an output written within one tick alike.
bool IsUpToDate(const Task& task, const Manifest& manifest) {
    const auto entry = manifest.find(task.rel);
    if (entry == manifest.end() || !(entry->second == task.made)) return false;
    struct stat in, out;
    if (stat(task.input.c_str(), &in) != 0 || stat(task.output.c_str(), &out) != 0) return false;
    if (!S_ISREG(out.st_mode)) return false;
    if (out.st_mtim.tv_sec != in.st_mtim.tv_sec) return out.st_mtim.tv_sec > in.st_mtim.tv_sec;
    return out.st_mtim.tv_nsec >= in.st_mtim.tv_nsec;
}

unsigned UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

std::string FormatDuration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

double Elapsed(const Tally& tally) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tally.start).count();
}

unsigned TerminalColumns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void DrawProgress(const Tally& tally) {
    const double elapsed = Elapsed(tally);
    std::string left = "?";
    if (tally.done > 0)
        left = FormatDuration(elapsed / tally.done * (tally.total - tally.done));
    char text[160];
    std::snprintf(text, sizeof text, " %zu/%zu files, %zu failed, %s elapsed, %s left", tally.done,
                  tally.total, tally.failures.size(), FormatDuration(elapsed).c_str(), left.c_str());
    std::string line = "\r";
    const size_t columns = TerminalColumns();
    const size_t room = columns > std::strlen(text) + 3 ? columns - std::strlen(text) - 3 : 0;
    if (room >= 10) {
        const size_t width = std::min<size_t>(room, 40);
        const size_t filled = tally.total ? width * tally.done / tally.total : width;
        line += "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
    }
    line += text;
    line += "\033[K";  // clear what a longer earlier line left
    std::fputs(line.c_str(), stderr);
}

// The converter names the path it was given; the user knows the file by its
// final name, not by the temporary one.
std::string CleanMessage(std::string message, const Task& task) {
    const std::string temp = NoLeadingDash(task.temp.string());
    const std::string output = task.output.string();
    for (size_t at = message.find(temp); at != std::string::npos; at = message.find(temp, at + output.size()))
        message.replace(at, temp.size(), output);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message;
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("stopped by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "ended abnormally";
}

void Report(Tally* tally, bool tty, const Task& task, const std::string* failure) {
    ++tally->done;
    if (failure)
        tally->failures.push_back({task.rel, *failure});
    else
        ++tally->converted;
    if (tty) {
        DrawProgress(*tally);
    } else if (failure) {
        std::fprintf(stderr, "%zu/%zu failed %s: %s\n", tally->done, tally->total, task.rel.c_str(),
                     failure->c_str());
    } else {
        std::fprintf(stderr, "%zu/%zu converted %s\n", tally->done, tally->total, task.rel.c_str());
    }
}

// Starts the converter on one file, writing to the temporary name, with its
// standard output and error going to a pipe read by the main loop. Returns
// false with a reason when it cannot be started.
bool StartChild(const std::string& program_path, const std::string& program, const std::string* palette,
                const Task& task, size_t index, const std::vector<char*>& envp, Child* child,
                std::string* reason) {
    std::error_code ec;
    fs::create_directories(task.output.parent_path(), ec);
    if (ec) {
        *reason = "cannot create folder " + task.output.parent_path().string() + ": " + ec.message();
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *reason = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    fcntl(fds[0], F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults = caught_signals;
    sigemptyset(&none);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string input = NoLeadingDash(task.input.string());
    const std::string temp = NoLeadingDash(task.temp.string());
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    if (palette) {
        argv.push_back(const_cast<char*>("-p"));
        argv.push_back(const_cast<char*>(palette->c_str()));
    }
    argv.push_back(const_cast<char*>(input.c_str()));
    argv.push_back(const_cast<char*>(temp.c_str()));
    argv.push_back(nullptr);
    const int error = posix_spawn(&child->pid, program_path.c_str(), &actions, &attr, argv.data(),
                                  envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (error != 0) {
        close(fds[0]);
        *reason = "cannot start " + program_path + ": " + std::strerror(error);
        return false;
    }
    child->message_fd = fds[0];
    child->task = index;
    child->message.clear();
    return true;
}

// Reads what the child has written so far; closes the pipe at its end.
void ReadMessages(Child* child) {
    char buffer[4096];
    while (child->message_fd >= 0) {
        const ssize_t n = read(child->message_fd, buffer, sizeof buffer);
        if (n > 0) {
            if (child->message.size() < kMessageLimit)
                child->message.append(buffer, std::min<size_t>(n, kMessageLimit - child->message.size()));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                close(child->message_fd);
                child->message_fd = -1;
            }
            return;
        }
    }
}

// The manifest as this run keeps it. It is written at most once a second
// while programs run, and at the end: a result that a killed run made but
// did not record yet is only made again by the next run.
struct Record {
    Manifest manifest;
    std::string path, temp;
    bool changed = false;
    std::string failure;  // why it could not be written, told in the summary
    std::chrono::steady_clock::time_point written;
};

void Save(Record* record, bool now) {
    if (!record->changed) return;
    const auto clock = std::chrono::steady_clock::now();
    if (!now && clock - record->written < std::chrono::seconds(1)) return;
    std::string reason;
    record->written = clock;  // a failed write, too, is tried again a second later at the soonest
    record->changed = !WriteManifest(record->path, record->temp, record->manifest, &reason);
    record->failure = record->changed ? reason : "";
}

// The output takes its final name only from a converter that succeeded;
// anything else leaves no file under that name.
void FinishChild(Child* child, int status, const Task& task, Tally* tally, bool tty, Record* record) {
    ReadMessages(child);
    if (child->message_fd >= 0) close(child->message_fd);  // a grandchild may hold it open
    child->message_fd = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        if (rename(task.temp.c_str(), task.output.c_str()) == 0) {
            record->manifest[task.rel] = task.made;
            record->changed = true;
            Save(record, false);
            Report(tally, tty, task, nullptr);
            return;
        }
        const std::string failure = "cannot move the result into place: " + std::string(std::strerror(errno));
        unlink(task.temp.c_str());
        Report(tally, tty, task, &failure);
        return;
    }
    unlink(task.temp.c_str());
    std::string failure = CleanMessage(child->message, task);
    if (failure.empty()) failure = DescribeStatus(status);
    Report(tally, tty, task, &failure);
}

std::vector<std::string> ChildEnvironment(unsigned threads) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0) env.push_back(*e);
    env.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
    return env;
}

std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "N things ...", then, with -v, each one's name on a line of its own.
void PrintLeftAlone(const std::vector<std::string>& names, const std::string& line, bool verbose) {
    if (names.empty()) return;
    std::fprintf(stderr, "dither_folder: %s%s\n", line.c_str(), verbose ? "" : " (-v names them)");
    if (!verbose) return;
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) std::fprintf(stderr, "  %s\n", name.c_str());
}

void PrintSummary(const Tally& tally, const std::vector<Task>& tasks, const Listing& listing,
                  const Record& record, bool verbose) {
    std::string head = "dither_folder: ";
    if (stop_signal) head += std::string("interrupted by ") + SignalName(stop_signal) + ": ";
    std::fprintf(stderr, "%s%zu converted, %zu skipped (up to date), %zu failed", head.c_str(),
                 tally.converted, tally.skipped, tally.failures.size());
    if (stop_signal) std::fprintf(stderr, ", %zu not converted", tasks.size() - tally.done);
    std::fprintf(stderr, ", %s elapsed\n", FormatDuration(Elapsed(tally)).c_str());
    PrintLeftAlone(listing.not_png, Count(listing.not_png.size(), "file", "files") + " skipped: not PNG",
                   verbose);
    PrintLeftAlone(listing.subfolders,
                   Count(listing.subfolders.size(), "subfolder", "subfolders") + " not entered: -r converts them too",
                   verbose);
    if (!record.failure.empty())
        std::fprintf(stderr, "dither_folder: cannot write %s: %s; the next run converts these files again\n",
                     record.path.c_str(), record.failure.c_str());
    if (tally.failures.empty()) return;
    std::vector<Failure> failures = tally.failures;
    std::sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) { return a.rel < b.rel; });
    std::fprintf(stderr, "dither_folder: failed files:\n");
    for (const Failure& failure : failures) {
        std::string message = failure.message;
        for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at + 1))
            message.insert(at + 1, "    ");
        std::fprintf(stderr, "  %s: %s\n", failure.rel.c_str(), message.c_str());
    }
}

bool ParseJobs(const char* text, unsigned* jobs) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno || end == text || *end || text[0] == '-' || value < 1 || value > 4096) return false;
    *jobs = static_cast<unsigned>(value);
    return true;
}

int RefuseCommandLine(const std::string& what) {
    if (!what.empty()) std::fprintf(stderr, "dither_folder: %s\n", what.c_str());
    std::fputs(kUsage, stderr);
    std::fputs("Try 'dither_folder --help' for more.\n", stderr);
    return kCannotStart;
}

// Returns -1 when the options are good, else the exit status. Options and
// operands may come in any order, as with GNU tools; "--" ends the options.
int ParseOptions(int argc, char** argv, Options* options) {
    enum { kVersion = 256 };
    const option long_options[] = {
        {"jobs", required_argument, nullptr, 'j'}, {"force", no_argument, nullptr, 'f'},
        {"recursive", no_argument, nullptr, 'r'},  {"verbose", no_argument, nullptr, 'v'},
        {"palette", required_argument, nullptr, 'p'}, {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":j:frvp:h", long_options, nullptr)) != -1) {
        switch (opt) {
            case 'j':
                if (!ParseJobs(optarg, &options->jobs)) {
                    std::fprintf(stderr, "dither_folder: -j wants a number of jobs from 1 to 4096, not '%s'\n",
                                 optarg);
                    return kCannotStart;
                }
                break;
            case 'f': options->force = true; break;
            case 'r': options->recursive = true; break;
            case 'v': options->verbose = true; break;
            case 'p': options->palette = optarg; break;
            case 'h':
                std::fputs(kUsage, stdout);
                std::printf(kHelp, ProgramTable().c_str());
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

// Checks the folders; creates the output folder. Returns false after saying why.
bool PrepareFolders(const Options& options) {
    std::error_code ec;
    if (!fs::is_directory(options.input, ec)) {
        std::fprintf(stderr, "dither_folder: %s: %s\n", options.input.c_str(),
                     ec ? ec.message().c_str() : "not a folder");
        return false;
    }
    const fs::path input = WithoutTrailingSlash(fs::canonical(options.input, ec));
    const fs::path output = WithoutTrailingSlash(ec ? fs::path() : fs::weakly_canonical(options.output, ec));
    if (ec) {
        std::fprintf(stderr, "dither_folder: %s\n", ec.message().c_str());
        return false;
    }
    // Outputs inside the input folder would be converted again by the next
    // run; an input inside the output folder can have its files overwritten.
    if (IsInside(output, input) || IsInside(input, output)) {
        std::fprintf(stderr, "dither_folder: the input folder %s and the output folder %s overlap; "
                     "give two separate folders\n", options.input.c_str(), options.output.c_str());
        return false;
    }
    fs::create_directories(options.output, ec);
    if (ec || !fs::is_directory(options.output)) {
        std::fprintf(stderr, "dither_folder: %s: %s\n", options.output.c_str(),
                     ec ? ec.message().c_str() : "not a folder");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseOptions(argc, argv, &options);
    if (parsed >= 0) return parsed;
    const std::string program = ProgramFullName(options.program);
    if (program.empty()) {
        std::fprintf(stderr, "dither_folder: unknown program '%s'; it must be one of these, by label or name:\n%s",
                     options.program.c_str(), ProgramTable().c_str());
        return kCannotStart;
    }
    const std::string program_path = FindProgram(program);
    if (program_path.empty()) {
        std::fprintf(stderr, "dither_folder: %s is neither next to dither_folder nor on the PATH\n",
                     program.c_str());
        return kCannotStart;
    }
    // A bad palette would fail every file alike: it is refused before any
    // folder is made or any program started.
    std::string palette = ColourList(DefaultPalette());
    if (options.palette) {
        std::string reason;
        const std::unique_ptr<Palette> given = PaletteFromArgument(options.palette, &reason);
        if (!given) {
            std::fprintf(stderr, "dither_folder: %s\n", reason.c_str());
            return kCannotStart;
        }
        palette = ColourList(*given);
    }
    if (!PrepareFolders(options)) return kCannotStart;

    Tally tally;
    Listing listing;
    const fs::path output_root = NoLeadingDash(options.output);
    CollectPngs(NoLeadingDash(options.input), output_root, "", options.recursive, &listing, &tally.failures);
    std::vector<Task>& found = listing.tasks;
    std::sort(found.begin(), found.end(), [](const Task& a, const Task& b) { return a.rel < b.rel; });

    const std::string temp_suffix = "." + std::to_string(getpid()) + ".tmp";
    std::vector<std::string> removed;
    for (const std::string& folder : listing.folders) RemoveStaleTemporaries(output_root / folder, &removed);
    PrintLeftAlone(removed, "removed " + Count(removed.size(), "temporary file", "temporary files") +
                   " of earlier runs that have ended", options.verbose);

    Record record;
    record.path = (output_root / kManifestName).string();
    record.temp = record.path + temp_suffix;
    std::string untrusted;
    if (!ReadManifest(record.path, &record.manifest, &untrusted)) {
        std::fprintf(stderr, "dither_folder: %s: %s, so it is not trusted: every file is converted again\n",
                     record.path.c_str(), untrusted.c_str());
        record.changed = true;  // replaced by a sound one even if nothing is converted
    }

    std::vector<Task> tasks;
    for (Task& task : found) {
        task.made = InputIdentity(task.input, program, palette);
        if (!options.force && IsUpToDate(task, record.manifest)) {
            ++tally.skipped;
            continue;
        }
        task.temp = task.output.parent_path() / ("." + task.output.filename().string() + temp_suffix);
        tasks.push_back(task);
    }
    tally.total = tasks.size();

    // One single-threaded converter per core converts a folder fastest: the
    // converters' own threads gain less than whole processes do, and their
    // decode and encode run on one thread. When fewer files than that run
    // at once, the spare cores go to the files' threads.
    const unsigned cores = UsableCores();
    const unsigned jobs = options.jobs ? options.jobs : cores;
    const size_t at_once = std::max<size_t>(1, std::min<size_t>(jobs, tasks.size()));
    std::vector<std::string> env = ChildEnvironment(std::max<unsigned>(1, cores / at_once));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const std::string* child_palette = options.palette ? &palette : nullptr;

    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "dither_folder: cannot make a pipe: %s\n", std::strerror(errno));
        return kCannotStart;
    }
    InstallSignals();
    const bool tty = isatty(STDERR_FILENO);
    if (tty && !tasks.empty()) DrawProgress(tally);

    std::vector<Child> running;
    size_t next = 0;
    while (!stop_signal && (next < tasks.size() || !running.empty())) {
        while (!stop_signal && running.size() < jobs && next < tasks.size()) {
            Child child;
            std::string reason;
            if (StartChild(program_path, program, child_palette, tasks[next], next, envp, &child, &reason))
                running.push_back(child);
            else
                Report(&tally, tty, tasks[next], &reason);
            ++next;
        }
        std::vector<pollfd> fds = {{wake_pipe[0], POLLIN, 0}};
        for (const Child& child : running)
            if (child.message_fd >= 0) fds.push_back({child.message_fd, POLLIN, 0});
        // On a terminal the clock in the progress line moves on its own.
        if (poll(fds.data(), fds.size(), tty ? 500 : -1) < 0 && errno != EINTR) break;
        char drain[64];
        while (read(wake_pipe[0], drain, sizeof drain) > 0) {
        }
        for (Child& child : running) ReadMessages(&child);
        if (stop_signal) break;
        int status;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            auto it = std::find_if(running.begin(), running.end(), [pid](const Child& c) { return c.pid == pid; });
            if (it == running.end()) continue;
            FinishChild(&*it, status, tasks[it->task], &tally, tty, &record);
            running.erase(it);
        }
        if (tty && !tasks.empty()) DrawProgress(tally);
    }

    // Stopped: the running converters are ended and their temporary files
    // removed; one that had already finished well still keeps its result.
    for (Child& child : running) kill(child.pid, SIGTERM);
    for (Child& child : running) {
        int status = 0;
        pid_t reaped;
        while ((reaped = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (reaped == child.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            FinishChild(&child, status, tasks[child.task], &tally, tty, &record);
        } else {
            if (child.message_fd >= 0) close(child.message_fd);
            unlink(tasks[child.task].temp.c_str());
        }
    }
    Save(&record, true);
    if (tty && !tasks.empty()) std::fputc('\n', stderr);
    PrintSummary(tally, tasks, listing, record, options.verbose);
    if (stop_signal) return 128 + stop_signal;
    return tally.failures.empty() ? 0 : kSomeFailed;
}
