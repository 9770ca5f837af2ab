#include "folder_walk.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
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
        } else if (IsImageName(name) && it->is_regular_file(type_ec)) {
            listing->images.push_back({entry_rel.string(), (input_root / entry_rel).string(),
                                       (output_root / rel / OutputName(name)).string()});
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

namespace {

constexpr const char* kImageExtensions[] = {".png", ".jpg", ".jpeg", ".webp", ".gif", ".tif", ".tiff", ".bmp"};

// The length of the image extension the name ends with, 0 for none.
size_t ImageExtension(const std::string& name) {
    for (const char* extension : kImageExtensions) {
        const size_t length = std::strlen(extension);
        if (name.size() > length && strcasecmp(name.c_str() + name.size() - length, extension) == 0) return length;
    }
    return 0;
}

}  // namespace

bool IsImageName(const std::string& name) { return ImageExtension(name) > 0; }

std::string OutputName(const std::string& name) {
    return EndsWithPng(name) ? name : name.substr(0, name.size() - ImageExtension(name)) + ".png";
}

FolderListing ListFolder(const std::string& input_root, const std::string& output_root, bool recursive) {
    FolderListing listing;
    Collect(input_root, output_root, "", recursive, &listing);
    std::sort(listing.images.begin(), listing.images.end(),
              [](const FolderImage& a, const FolderImage& b) { return a.rel < b.rel; });
    // Two inputs that would make one output: the PNG keeps it, else the
    // first by name; the others are left alone, so no result overwrites another.
    std::map<std::string, size_t> keeper;
    for (size_t i = 0; i < listing.images.size(); ++i) {
        auto [at, fresh] = keeper.emplace(listing.images[i].output, i);
        if (!fresh && EndsWithPng(listing.images[i].rel) && !EndsWithPng(listing.images[at->second].rel))
            at->second = i;
    }
    std::vector<FolderImage> kept;
    for (size_t i = 0; i < listing.images.size(); ++i) {
        if (keeper[listing.images[i].output] == i)
            kept.push_back(std::move(listing.images[i]));
        else
            listing.clashing.push_back(listing.images[i].rel);
    }
    listing.images = std::move(kept);
    return listing;
}
