#include "process_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image_decode.h"
#include "stop_signals.h"
#include "work_threads.h"

extern char** environ;


namespace {

// A child's messages are kept up to this size; a converter says one line.
const size_t kMessageLimit = 64 * 1024;

struct Child {
    pid_t pid;
    int message_fd;
    size_t task;
    uint64_t memory;
    std::string message;
};

// What the kernel says can be had without swapping; no limit if it cannot tell.
uint64_t AvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kilobytes;
    while (meminfo >> key >> kilobytes) {
        if (key == "MemAvailable:") return kilobytes * 1024;
        meminfo.ignore(256, '\n');
    }
    return UINT64_MAX;
}

// A converter holds the decoded image at four bytes a pixel and the result
// at one, besides its tables; the size is in the image's header, of
// whichever format, read here without decoding anything. Most headers are
// in the first bytes; a JPEG's frame header may follow large metadata, and
// a TIFF's first directory may come after the image data, so the rest of
// such a file is read (up to 64 MiB) when the first bytes do not hold the
// size. A header that tells nothing costs the tables alone: the converter
// will refuse the file, as it does one past the size limits.
uint64_t MemoryFor(const std::string& input) {
    const uint64_t tables = 64u << 20;
    const size_t kFirst = 64 << 10, kMost = 64 << 20;
    std::ifstream in(input, std::ios::binary);
    std::vector<uint8_t> bytes(kFirst);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    const ImageKind kind = SniffImage(bytes.data(), bytes.size());
    ImageSize size = ImageSizeOfBytes(kind, bytes.data(), bytes.size());
    if (!size.found && kind != ImageKind::kUnknown && bytes.size() == kFirst) {
        bytes.resize(kMost);
        in.read(reinterpret_cast<char*>(bytes.data()) + kFirst, static_cast<std::streamsize>(kMost - kFirst));
        bytes.resize(kFirst + static_cast<size_t>(in.gcount()));
        size = ImageSizeOfBytes(kind, bytes.data(), bytes.size());
    }
    // Past the limits the converter refuses the file from its header.
    if (!size.found || size.width > kMaxSide || size.height > kMaxSide || size.width * size.height > kMaxPixels)
        return tables;
    return size.width * size.height * 5 + tables;
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("stopped by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "ended abnormally";
}

size_t TerminalColumns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::vector<std::string> ChildEnvironment(unsigned threads) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0) env.push_back(*e);
    env.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
    return env;
}

// Starts the converter on one file, its standard output and error going to
// a pipe that the main loop reads. 0, or the errno of what failed.
int StartChild(const FolderRun& run, const PoolSettings& settings, size_t index, const std::vector<char*>& envp,
               Child* child) {
    const FolderImage& image = run.tasks[index].image;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);

    const std::vector<std::string> options = ConversionArgv({run.request.palette, run.request.options});
    std::vector<const char*> argv = {run.program.c_str()};
    for (const std::string& option : options) argv.push_back(option.c_str());
    if (run.request.palette) {
        argv.push_back("-p");
        argv.push_back(run.colours.c_str());
    }
    argv.push_back(image.input.c_str());
    argv.push_back(image.output.c_str());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(fds[0]);
        close(fds[1]);
        return error;
    }
    if (pid == 0) {
        // A converter outlives no run: killed outright, the run takes its
        // converters with it, and they remove their temporaries.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0 && null != STDIN_FILENO) dup2(null, STDIN_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        const sigset_t& caught = CaughtSignals();
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(&caught, sig) == 1) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(settings.program_path.c_str(), const_cast<char* const*>(argv.data()), envp.data());
        const std::string why = "cannot start " + settings.program_path + ": " + std::strerror(errno) + "\n";
        (void)!write(STDERR_FILENO, why.data(), why.size());
        _exit(127);
    }
    close(fds[1]);
    child->pid = pid;
    child->message_fd = fds[0];
    child->task = index;
    child->message.clear();
    return 0;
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

void Tell(const std::string& text) { std::fputs(text.c_str(), stderr); }

void Finish(FolderRun* run, const PoolSettings& settings, Child* child, int status) {
    ReadMessages(child);
    if (child->message_fd >= 0) close(child->message_fd);  // a grandchild may hold it open
    child->message_fd = -1;
    std::string failure;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) {
        failure = child->message;
        while (!failure.empty() && (failure.back() == '\n' || failure.back() == '\r')) failure.pop_back();
        if (failure.empty()) failure = DescribeStatus(status);
    }
    Tell(RecordResult(run, child->task, ok ? nullptr : &failure, settings.terminal));
    if (settings.terminal) Tell(RunProgress(*run, TerminalColumns()));
}

bool OutOfResources(int error) { return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM; }

}  // namespace

int ConvertWithProcesses(FolderRun* run, const PoolSettings& settings) {
    const std::vector<FolderTask>& tasks = run->tasks;
    // One single-threaded converter per core converts a folder fastest: the
    // converters' own threads gain less than whole processes do, and their
    // decode and encode run on one thread. When fewer files than that run
    // at once, the spare cores go to the files' threads.
    const unsigned cores = UsableCores();
    size_t jobs = settings.jobs ? settings.jobs : cores;
    const size_t at_once = std::max<size_t>(1, std::min<size_t>(jobs, tasks.size()));
    std::vector<std::string> env = ChildEnvironment(std::max<unsigned>(1, cores / at_once));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const uint64_t available = settings.memory ? settings.memory : AvailableMemory();
    uint64_t committed = 0;
    bool told_fewer = false;

    if (settings.terminal && !tasks.empty()) Tell(RunProgress(*run, TerminalColumns()));
    std::vector<Child> running;
    size_t next = 0;
    while (!StopSignal() && (next < tasks.size() || !running.empty())) {
        while (!StopSignal() && running.size() < jobs && next < tasks.size()) {
            const uint64_t memory = MemoryFor(tasks[next].image.input);
            // The file waits for memory that running converters give back;
            // alone it always starts.
            if (!running.empty() && committed + memory > available) break;
            Child child;
            const int error = StartChild(*run, settings, next, envp, &child);
            if (error && OutOfResources(error) && !running.empty()) {
                jobs = running.size();  // try again when one has ended
                if (!told_fewer && !settings.terminal)
                    Tell(run->request.tool + ": " + std::strerror(error) + ": running " +
                         std::to_string(jobs) + " at once\n");
                told_fewer = true;
                break;
            }
            if (error) {
                const std::string why = "cannot start " + settings.program_path + ": " + std::strerror(error);
                Tell(RecordResult(run, next, &why, settings.terminal));
            } else {
                child.memory = memory;
                committed += memory;
                running.push_back(child);
            }
            ++next;
        }
        std::vector<pollfd> fds = {{WakeDescriptor(), POLLIN, 0}};
        for (const Child& child : running)
            if (child.message_fd >= 0) fds.push_back({child.message_fd, POLLIN, 0});
        // On a terminal the clock in the progress line moves on its own.
        if (poll(fds.data(), fds.size(), settings.terminal ? 500 : -1) < 0 && errno != EINTR) break;
        DrainWakes();
        for (Child& child : running) ReadMessages(&child);
        if (StopSignal()) break;
        int status;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            auto it = std::find_if(running.begin(), running.end(), [pid](const Child& c) { return c.pid == pid; });
            if (it == running.end()) continue;
            committed -= it->memory;
            Finish(run, settings, &*it, status);
            running.erase(it);
        }
        if (settings.terminal && !tasks.empty()) Tell(RunProgress(*run, TerminalColumns()));
    }

    // Stopped: the running converters are ended (they remove their own
    // temporaries); one that had already finished well still counts.
    for (Child& child : running) kill(child.pid, SIGTERM);
    for (Child& child : running) {
        int status = 0;
        pid_t reaped;
        while ((reaped = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (reaped == child.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            Finish(run, settings, &child, status);
        else if (child.message_fd >= 0)
            close(child.message_fd);
    }
    if (settings.terminal && !tasks.empty()) Tell("\n");
    return StopSignal();
}
