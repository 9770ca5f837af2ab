// A write() that fails part-way, loaded into a built program with
// LD_PRELOAD, so that the tests reach what a program does when a disk fills
// after some bytes of its output are written. Only writes to regular files
// are touched; standard output and error (which a test may capture in a
// file), pipes and devices pass through.
//   WRITE_FAULT_AFTER=N    N bytes in all reach regular files, then every
//                          write to one fails (a write crossing N is cut short)
//   WRITE_FAULT_ERRNO=E    the failure: ENOSPC (the default) or EIO
//   WRITE_FAULT_CHUNK=N    at most N bytes a call, as a slow device returns
//   WRITE_FAULT_KILL_AFTER=N  the process signals itself once N bytes in all
//                          have reached regular files, as a power cut, the
//                          OOM killer or a user's kill would stop it mid-write
//   WRITE_FAULT_SIGNAL=S   that signal: KILL (the default), TERM, INT or HUP
//   WRITE_FAULT_NO_FALLOCATE=1  a file system that cannot reserve room (ramfs,
//                          ext2, NFSv3): posix_fallocate fails as glibc's
//                          fallback does on a write-only descriptor
//   WRITE_FAULT_SIGNAL_AT_LOCK=1  the process sends itself WRITE_FAULT_SIGNAL
//                          as it locks a temporary it has just made: the
//                          moment between making the file and anything else
//   WRITE_FAULT_PAUSE_AT_RENAME=PATH  as a temporary is about to be renamed,
//                          its path is written to PATH.at, and the rename
//                          waits until PATH exists (another run's clean-up
//                          may act meanwhile)
#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

size_t Setting(const char* name, size_t otherwise) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

int Failure() {
    const char* text = std::getenv("WRITE_FAULT_ERRNO");
    return text && std::strcmp(text, "EIO") == 0 ? EIO : ENOSPC;
}

int KillSignal() {
    const char* text = std::getenv("WRITE_FAULT_SIGNAL");
    if (!text) return SIGKILL;
    return std::strcmp(text, "TERM") == 0 ? SIGTERM : std::strcmp(text, "INT") == 0 ? SIGINT
           : std::strcmp(text, "HUP") == 0 ? SIGHUP : SIGKILL;
}

// The programs write their output from one thread.
size_t written_so_far = 0;

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    static const WriteFunction next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    struct stat st;
    if (fd <= STDERR_FILENO || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return next(fd, data, size);
    const size_t allowed = Setting("WRITE_FAULT_AFTER", SIZE_MAX);
    if (written_so_far >= allowed && size > 0) {
        errno = Failure();
        return -1;
    }
    size_t part = size;
    if (part > allowed - written_so_far) part = allowed - written_so_far;
    const size_t kill_after = Setting("WRITE_FAULT_KILL_AFTER", SIZE_MAX);
    if (written_so_far >= kill_after) raise(KillSignal());
    if (part > kill_after - written_so_far) part = kill_after - written_so_far;
    const size_t chunk = Setting("WRITE_FAULT_CHUNK", SIZE_MAX);
    if (part > chunk) part = chunk;
    const ssize_t n = next(fd, data, part);
    if (n > 0) written_so_far += static_cast<size_t>(n);
    return n;
}

namespace {

bool NoFallocate() {
    const char* text = std::getenv("WRITE_FAULT_NO_FALLOCATE");
    return text && *text && std::strcmp(text, "0") != 0;
}

}  // namespace

extern "C" int posix_fallocate(int fd, off_t offset, off_t length) {
    using Function = int (*)(int, off_t, off_t);
    static const Function next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "posix_fallocate"));
    return NoFallocate() ? EBADF : next(fd, offset, length);
}

extern "C" int posix_fallocate64(int fd, off_t offset, off_t length) { return posix_fallocate(fd, offset, length); }

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
    using Function = int (*)(int, int, off_t, off_t);
    static const Function next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "fallocate"));
    if (!NoFallocate()) return next(fd, mode, offset, length);
    errno = EOPNOTSUPP;
    return -1;
}

extern "C" int fallocate64(int fd, int mode, off_t offset, off_t length) {
    return fallocate(fd, mode, offset, length);
}

namespace {

bool IsTemporary(const char* path) { return path && std::strstr(path, "/.ordered_dither.") != nullptr; }

}  // namespace

extern "C" int flock(int fd, int operation) {
    using Function = int (*)(int, int);
    static const Function next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "flock"));
    char link[64], path[PATH_MAX + 1];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, PATH_MAX);
    path[n > 0 ? n : 0] = '\0';
    if (Setting("WRITE_FAULT_SIGNAL_AT_LOCK", 0) && operation == LOCK_EX && IsTemporary(path)) raise(KillSignal());
    return next(fd, operation);
}

extern "C" int rename(const char* from, const char* to) {
    using Function = int (*)(const char*, const char*);
    static const Function next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "rename"));
    const char* go = std::getenv("WRITE_FAULT_PAUSE_AT_RENAME");
    if (go && *go && IsTemporary(from)) {
        const std::string at = std::string(go) + ".at", ready = at + ".part";
        if (FILE* out = std::fopen(ready.c_str(), "w")) {
            std::fputs(from, out);
            std::fclose(out);
            next(ready.c_str(), at.c_str());
        }
        while (access(go, F_OK) != 0) usleep(10000);
    }
    return next(from, to);
}
