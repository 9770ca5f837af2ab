// One folder run at a time on an output folder.
#pragma once

#include <string>

// The hidden file at the top of the output folder whose lock (flock) a run
// holds while it lives: the kernel ends it with its holder however that
// ends, and it holds across PID namespaces and, on NFS, across machines.
extern const char kLockName[];

// Takes the folder's lock: its descriptor, or -1 with a one-line reason
// (another run holds it, or a run into a folder that holds this one or
// that this one holds, or the file cannot be made).
int LockFolder(const std::string& folder, std::string* reason);
