// The one write path of every output: programs, library and folder tool.
#pragma once

#include <cstddef>
#include <string>

// Writes the whole encoded image to path, or leaves what was there as it
// was. A regular file (new, or the target of a symbolic link) is written to
// a temporary file in its folder, flushed, and renamed over it, keeping an
// old file's permissions. Standard output ("-", /dev/stdout, /dev/fd/N),
// pipes, terminals and other devices are written as a stream from where
// they stand, never truncated or removed. False with the errno text in
// reason (errno holds the error).
//
// With Streams::kRefused, a path that names a stream (a descriptor, FIFO,
// socket or device) is refused, unopened, with "not a regular file" (errno
// EINVAL): for files that must be files, such as a folder run's results
// and manifest.
enum class Streams { kWritten, kRefused };
bool WriteAll(const char* path, const void* data, size_t size, std::string* reason,
              Streams streams = Streams::kWritten);

// The temporary files WriteAll makes: ".ordered_dither.XXXXXXXX.tmp", kept
// locked (flock) by their writer while it lives. True for such a name.
bool IsWriteTemporaryName(const std::string& name);

// Removes the temporary at path when no live writer holds its lock (its
// writer crashed or was killed). True when it was removed.
bool RemoveAbandonedTemporary(const std::string& path);

// For a program: a stop signal (SIGHUP, SIGINT, SIGTERM) during a write
// removes the temporary before the program ends by it, and a file-size
// limit fails the write instead of killing the program. Signals ignored
// from the start stay ignored.
void RemoveTemporaryOnStopSignals();
