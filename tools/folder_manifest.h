// The record that a folder run keeps in its output folder of what made each
// result there, so that a result counts as up to date only when it is the
// very file that this program made from this very input with this palette.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// One hidden file at the top of the output folder.
extern const char kManifestName[];

// A file as stat(2) shows it: a file written or replaced since differs in
// at least one of these, whatever its clock says.
struct FileIdentity {
    uint64_t size = 0, inode = 0;
    int64_t mtime_seconds = 0, ctime_seconds = 0;
    long mtime_nanoseconds = 0, ctime_nanoseconds = 0;
};

// False when the file cannot be looked at (or is no regular file).
bool IdentityOf(const std::string& path, FileIdentity* identity);

struct MadeBy {
    std::string program;  // the converter's full name
    std::string palette;  // its colours, "#RRGGBB,..." in palette order
    std::string options;  // the converter's other options, as its arguments ("-t"); "" for none
    FileIdentity input;   // the input as its conversion started
    FileIdentity result;  // the result as the converter left it
};

bool operator==(const FileIdentity& a, const FileIdentity& b);
bool operator==(const MadeBy& a, const MadeBy& b);

// Results by their path relative to the output folder.
using Manifest = std::map<std::string, MadeBy>;

// The manifest at path; a missing one is empty. A file that is not a
// manifest in every line (damaged, cut short, of an earlier version, or some
// other file of that name) is not trusted at all: false with the reason, and
// an empty manifest.
bool ReadManifest(const std::string& path, Manifest* manifest, std::string* reason);

// Replaces the manifest through the one write path, so a reader finds the
// old manifest or the new one, never a part.
bool WriteManifest(const std::string& path, const Manifest& manifest, std::string* reason);
