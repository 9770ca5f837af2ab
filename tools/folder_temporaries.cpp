#include "folder_temporaries.h"

#include <filesystem>
#include <system_error>

#include "write_file.h"

namespace fs = std::filesystem;

std::vector<std::string> RemoveStaleTemporaries(const std::string& folder) {
    std::vector<std::string> removed;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string(), name = it->path().filename().string();
        if (IsWriteTemporaryName(name) && RemoveAbandonedTemporary(path)) removed.push_back(path);
    }
    return removed;
}
