#include "folder_lock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

const char kLockName[] = ".dither_folder-lock";

int LockFolder(const std::string& folder, std::string* reason) {
    const std::string path = folder + "/" + kLockName;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *reason = path + ": " + std::strerror(errno);
        return -1;
    }
    int error;
    do error = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    while (error == EINTR);
    if (!error) return fd;
    close(fd);
    *reason = error == EWOULDBLOCK
                  ? "another run is converting into " + folder + " (it holds " + path +
                        "); let it finish, or stop it, before starting this one"
                  : path + ": " + std::strerror(error);
    return -1;
}
