#include "folder_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <strings.h>

namespace fs = std::filesystem;

namespace {

void Collect(const fs::path& input_root, const fs::path& output_root, const fs::path& rel, bool recursive,
             FolderListing* listing) {
    listing->folders.push_back(rel.string());
    std::error_code ec;
    fs::directory_iterator it(input_root / rel, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        const fs::path entry_rel = rel / name;
        std::error_code type_ec;
        const fs::file_type own = it->symlink_status(type_ec).type();
        // Folders are entered only when they are real ones, never through a
        // link, so a link back up the tree cannot loop.
        if (own == fs::file_type::directory) {
            if (recursive)
                Collect(input_root, output_root, entry_rel, true, listing);
            else
                listing->subfolders.push_back(entry_rel.string());
        } else if (own == fs::file_type::symlink && it->is_directory(type_ec)) {
            listing->linked.push_back(entry_rel.string());
        } else if (EndsWithPng(name) && it->is_regular_file(type_ec)) {
            listing->images.push_back({entry_rel.string(), (input_root / entry_rel).string(),
                                       (output_root / entry_rel).string()});
        } else {
            listing->not_png.push_back(entry_rel.string());
        }
    }
    if (ec) listing->unreadable.push_back({rel.empty() ? "." : rel.string(), "cannot read folder: " + ec.message()});
}

}  // namespace

bool EndsWithPng(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".png") == 0;
}

FolderListing ListFolder(const std::string& input_root, const std::string& output_root, bool recursive) {
    FolderListing listing;
    Collect(input_root, output_root, "", recursive, &listing);
    std::sort(listing.images.begin(), listing.images.end(),
              [](const FolderImage& a, const FolderImage& b) { return a.rel < b.rel; });
    return listing;
}
