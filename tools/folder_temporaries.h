// Temporary files that ended writers left in an output folder.
#pragma once

#include <string>
#include <vector>

// Removes, from one folder, the write path's temporaries (by their name,
// the write path's own mark) that no live writer holds; returns their
// paths. Folders and every other file stay, whatever their name looks
// like: a user's ".holiday.png.99999.tmp" is the user's.
std::vector<std::string> RemoveStaleTemporaries(const std::string& folder);
