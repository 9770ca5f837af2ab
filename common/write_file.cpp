#include "write_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Writes the whole encoded image or, where it can, nothing. Room for a
// regular file is reserved before any of its old bytes is overwritten, so a
// full disk or a file-size limit leaves an existing file (the input itself,
// when both paths are one) as it was; a file spoilt by a later failure is
// removed rather than left as a truncated PNG. Devices and pipes (/dev/stdout)
// are written as they are and never removed.
bool WriteAll(const char* path, const void* data, size_t size, std::string* reason) {
    bool created = true;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    int error = regular ? posix_fallocate(fd, 0, static_cast<off_t>(size)) : 0;
    if (error == EOPNOTSUPP) error = 0;  // a file system that cannot reserve

    bool written = false;
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; !error && done < size;) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            written = true;
        } else if (n == 0 || errno != EINTR) {
            error = n == 0 ? EIO : errno;
        }
    }
    // An older, longer file loses what lay past the new end; one that was
    // never written keeps its length, which a reservation may have changed.
    if (!error && regular && ftruncate(fd, static_cast<off_t>(size)) != 0) error = errno;
    if (error && regular && !created && !written) (void)!ftruncate(fd, st.st_size);
    if (close(fd) != 0 && !error) error = errno;
    if (!error) return true;
    if (regular && (created || written)) unlink(path);
    *reason = std::strerror(error);
    errno = error;
    return false;
}
