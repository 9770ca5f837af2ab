#include "write_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kTemporaryPrefix[] = ".ordered_dither.";
const char kTemporarySuffix[] = ".tmp";
const size_t kRandomLetters = 8;

// The temporary a program is writing, for its stop-signal handler. Only
// programs turn this on; the library may write from many threads at once.
bool track_temporary = false;
volatile sig_atomic_t temporary_set = 0;
char temporary_path[PATH_MAX + 1];

bool Fail(int error, std::string* reason) {
    *reason = std::strerror(error);
    errno = error;
    return false;
}

// Standard output by any of its names, and every other descriptor by its
// /proc or /dev/fd name: the descriptor this process already holds, which
// is where the caller's redirection (">>" included) put it.
int DescriptorNamed(const std::string& path) {
    if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/"), own}) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = path.substr(prefix.size());
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::atoi(digits.c_str());
    }
    return -1;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links to the file they name, which need not exist yet.
// Sets *fd instead where a link leads to one of this process's descriptors.
bool FollowLinks(std::string* path, int* fd, int* error) {
    for (int hops = 0; hops < 40; ++hops) {
        if ((*fd = DescriptorNamed(*path)) >= 0) return true;
        struct stat st;
        if (lstat(path->c_str(), &st) != 0) {
            if (errno == ENOENT) return true;
            *error = errno;
            return false;
        }
        if (!S_ISLNK(st.st_mode)) return true;
        char target[PATH_MAX + 1];
        const ssize_t n = readlink(path->c_str(), target, PATH_MAX);
        if (n < 0) {
            *error = errno;
            return false;
        }
        target[n] = '\0';
        if (DescriptorNamed(target) < 0 && target[0] != '/') {
            *path = FolderOf(*path) + "/" + target;
        } else {
            *path = target;
        }
    }
    *error = ELOOP;
    return false;
}

int WriteEvery(int fd, const char* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0)
            return EIO;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

bool WriteStream(int fd, const void* data, size_t size, std::string* reason) {
    const int error = WriteEvery(fd, static_cast<const char*>(data), size);
    return error ? Fail(error, reason) : true;
}

std::string RandomLetters() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kRandomLetters];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u ^
                             static_cast<unsigned long>(clock()) ^ static_cast<unsigned long>(time(nullptr));
        for (unsigned char& r : random) r = static_cast<unsigned char>(seed = seed * 6364136223846793005u + 1, seed >> 33);
    }
    std::string letters;
    for (const unsigned char r : random) letters += kLetters[r % 36];
    return letters;
}

// A new temporary in folder, locked, or -1 with errno set. The lock tells a
// folder run's clean-up that its writer lives; one that took the name's
// lock first and removed it leaves a file no longer linked, so a new name
// is taken.
int CreateTemporary(const std::string& folder, mode_t mode, std::string* path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = folder + "/" + kTemporaryPrefix + RandomLetters() + kTemporarySuffix;
        const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        struct stat st;
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

void Remember(const std::string& path) {
    if (!track_temporary) return;
    temporary_set = 0;
    if (path.size() < sizeof temporary_path) {
        std::memcpy(temporary_path, path.c_str(), path.size() + 1);
        temporary_set = 1;
    }
}

void Forget() {
    if (track_temporary) temporary_set = 0;
}

void OnStopSignal(int sig) {
    if (temporary_set) unlink(temporary_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

bool WriteRegular(const std::string& target, const void* data, size_t size, std::string* reason) {
    struct stat old;
    const bool exists = stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return Fail(errno, reason);
    if (exists && S_ISDIR(old.st_mode)) return Fail(EISDIR, reason);
    // A file this user may not write stays as it is, though its folder
    // would let a rename replace it.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return Fail(errno, reason);

    // A stop signal between making the temporary and remembering it would
    // leave it behind: it waits until the handler knows the name.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&stops, sig);
    if (track_temporary) pthread_sigmask(SIG_BLOCK, &stops, &before);
    std::string temp;
    const int fd = CreateTemporary(FolderOf(target), exists ? 0600 : 0666, &temp);
    const int create_errno = errno;
    if (fd >= 0) Remember(temp);
    if (track_temporary) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) return Fail(create_errno, reason);
    int error = WriteEvery(fd, static_cast<const char*>(data), size);
    if (!error && exists) {
        if (fchmod(fd, old.st_mode & 07777) != 0) error = errno;
        // Another owner is kept where this user may give the file away
        // (root), and otherwise becomes this user, as an editor's save does.
        if (!error && (old.st_uid != geteuid() || old.st_gid != getegid()))
            (void)!fchown(fd, old.st_uid, old.st_gid);
    }
    if (!error && fsync(fd) != 0) error = errno;
    // The lock is held until the rename is done, so that no clean-up can
    // take the temporary for one whose writer has gone. Once the bytes are
    // on disk and in place, closing cannot lose them.
    if (!error && rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error) unlink(temp.c_str());
    Forget();
    close(fd);
    return error ? Fail(error, reason) : true;
}

}  // namespace

bool WriteAll(const char* path, const void* data, size_t size, std::string* reason, Streams streams) {
    std::string target = path;
    int fd = -1, error = 0;
    if (target.empty()) return Fail(ENOENT, reason);
    if (!FollowLinks(&target, &fd, &error)) return Fail(error, reason);
    struct stat st;
    const bool stream = fd >= 0 || (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
    if (stream && streams == Streams::kRefused) {
        // Never opened: a FIFO without a reader would hold the writer for good.
        *reason = "not a regular file";
        errno = EINVAL;
        return false;
    }
    if (fd >= 0) return WriteStream(fd, data, size, reason);
    if (stream) {
        fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return Fail(errno, reason);
        const bool written = WriteStream(fd, data, size, reason);
        error = errno;
        if (close(fd) != 0 && written) return Fail(errno, reason);
        errno = error;
        return written;
    }
    return WriteRegular(target, data, size, reason);
}

bool IsWriteTemporaryName(const std::string& name) {
    const size_t prefix = sizeof kTemporaryPrefix - 1, suffix = sizeof kTemporarySuffix - 1;
    if (name.size() != prefix + kRandomLetters + suffix || name.compare(0, prefix, kTemporaryPrefix) != 0 ||
        name.compare(prefix + kRandomLetters, suffix, kTemporarySuffix) != 0)
        return false;
    for (size_t i = prefix; i < prefix + kRandomLetters; ++i)
        if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9'))) return false;
    return true;
}

bool RemoveAbandonedTemporary(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat held, named;
    bool removed = false;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        removed = unlink(path.c_str()) == 0;
    close(fd);
    return removed;
}

void RemoveTemporaryOnStopSignals() {
    track_temporary = true;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
    struct sigaction before;
    if (sigaction(SIGXFSZ, nullptr, &before) == 0 && before.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
}
