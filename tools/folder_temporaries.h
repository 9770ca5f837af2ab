// Temporary files that ended writers left in an output folder.
#pragma once

#include <string>
#include <vector>

// Removes, from one folder, the write path's temporaries that no live
// writer holds, and those of the earlier naming (.NAME.PID.tmp) whose
// process is gone; returns their paths. Folders and other files stay.
std::vector<std::string> RemoveStaleTemporaries(const std::string& folder);
