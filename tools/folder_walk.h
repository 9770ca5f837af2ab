// What a folder run converts: the images of the input folder (and, with
// -r, of its subfolders), and what it leaves alone.
#pragma once

#include <string>
#include <vector>

// ".png" in any letter case, as cameras and other systems name them.
bool EndsWithPng(const std::string& name);

// A name the folder tool converts: .png, .jpg, .jpeg, .webp, .gif, .tif,
// .tiff or .bmp, in any letter case.
bool IsImageName(const std::string& name);

// What the converted file is called: a PNG keeps its name, any other image
// becomes NAME.png.
std::string OutputName(const std::string& name);

struct FolderImage {
    std::string rel;            // the path relative to both folders, as shown
    std::string input, output;  // the two paths
};

struct FolderListing {
    std::vector<FolderImage> images;      // sorted by rel
    std::vector<std::string> folders;     // every folder looked through, relative; "" is the top
    std::vector<std::string> not_png;     // files left alone: no image by their name
    std::vector<std::string> clashing;    // images whose NAME.png another input of the folder makes
    std::vector<std::string> subfolders;  // not entered, for want of -r
    std::vector<std::string> linked;      // links to folders, never followed
    std::vector<std::pair<std::string, std::string>> unreadable;  // folder, why
};

// Hidden files and folders are left alone, as a shell's *.png leaves them;
// that also keeps temporary files and the manifest out of every listing.
FolderListing ListFolder(const std::string& input_root, const std::string& output_root, bool recursive);
