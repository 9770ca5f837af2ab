#include "folder_lock.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

const char kLockName[] = ".dither_folder-lock";

namespace {

std::string Busy(const std::string& folder, const std::string& path) {
    return "another run is converting into " + folder + " (it holds " + path +
           "); let it finish, or stop it, before starting this one";
}

// Whether a live run holds the lock file at path. Only asked, never held:
// each run takes its own lock before it asks about the others', so of two
// runs that start together the later one sees the earlier.
bool HeldByARun(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do error = flock(fd, LOCK_SH | LOCK_NB) == 0 ? 0 : errno;
        while (error == EINTR);
    }
    close(fd);
    return error == EWOULDBLOCK;
}

// A run into a folder that holds this one, or into one that this one holds:
// their clean-ups and results would meet in the folders they share.
std::string NestedRun(const std::string& folder) {
    std::error_code ec;
    const fs::path self = fs::canonical(folder, ec);
    if (ec) return "";
    for (fs::path outer = self.parent_path(); !outer.empty(); outer = outer.parent_path()) {
        const fs::path lock = outer / kLockName;
        if (HeldByARun(lock.string())) return Busy(outer.string(), lock.string());
        if (outer == outer.root_path()) break;
    }
    fs::recursive_directory_iterator it(self, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != kLockName || it->path().parent_path() == self) continue;
        if (HeldByARun(it->path().string())) return Busy(it->path().parent_path().string(), it->path().string());
    }
    return "";
}

}  // namespace

int LockFolder(const std::string& folder, std::string* reason) {
    const std::string path = folder + "/" + kLockName;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        *reason = path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *reason = path + ": not a regular file";
        return -1;
    }
    int error;
    do error = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    while (error == EINTR);
    if (error) {
        close(fd);
        *reason = error == EWOULDBLOCK ? Busy(folder, path) : path + ": " + std::strerror(error);
        return -1;
    }
    *reason = NestedRun(folder);
    if (reason->empty()) return fd;
    close(fd);
    return -1;
}
