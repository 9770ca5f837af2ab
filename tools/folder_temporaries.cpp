#include "folder_temporaries.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "folder_manifest.h"
#include "folder_walk.h"
#include "write_file.h"

namespace fs = std::filesystem;

namespace {

// ".NAME.PID.tmp", NAME a result's name or the manifest's, as earlier
// versions named them: the PID, or 0 for any other name.
pid_t EarlierOwner(const std::string& name) {
    const std::string suffix = ".tmp";
    if (name.size() < 2 + suffix.size() || name[0] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string rest = name.substr(1, name.size() - 1 - suffix.size());  // NAME.PID
    const size_t dot = rest.rfind('.');
    if (dot == std::string::npos) return 0;
    const std::string stem = rest.substr(0, dot), digits = rest.substr(dot + 1);
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    if (!EndsWithPng(stem) && "." + stem != kManifestName) return 0;
    return static_cast<pid_t>(std::stol(digits));
}

}  // namespace

std::vector<std::string> RemoveStaleTemporaries(const std::string& folder) {
    std::vector<std::string> removed;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string(), name = it->path().filename().string();
        if (IsWriteTemporaryName(name)) {
            if (RemoveAbandonedTemporary(path)) removed.push_back(path);
            continue;
        }
        const pid_t owner = EarlierOwner(name);
        if (owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0)
            removed.push_back(path);
    }
    return removed;
}
