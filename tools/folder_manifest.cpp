// The manifest is text, one result per line after a header line:
//   PROGRAM <tab> PALETTE <tab> INPUT <tab> RESULT <tab> PATH
// where INPUT and RESULT are each SIZE <tab> MTIME <tab> CTIME <tab> INODE,
// the times as SECONDS.NANOSECONDS, and backslash, tab, carriage return and newline in PATH written as \\, \t,
// \r and \n, so that any file name fits on one line.
#include "folder_manifest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <sys/stat.h>

#include "write_file.h"

const char kManifestName[] = ".dither_folder-manifest";

namespace {

const char kHeader[] = "dither_folder manifest 3";

// Longer than any line this tool writes: 256 colours, the numbers, and a
// path of 4096 bytes, every byte escaped.
const size_t kLineLimit = 16 * 1024;

std::string Escape(const std::string& path) {
    std::string out;
    for (const char c : path) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out;
}

bool Unescape(const std::string& text, std::string* path) {
    path->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *path += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\': *path += '\\'; break;
            case 't': *path += '\t'; break;
            case 'r': *path += '\r'; break;
            case 'n': *path += '\n'; break;
            default: return false;
        }
    }
    return !path->empty();
}

// Digits only, no sign, no overflow.
bool ParseUnsigned(const std::string& text, size_t max_digits, uint64_t* value) {
    if (text.empty() || text.size() > max_digits) return false;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// "SECONDS.NNNNNNNNN", seconds possibly negative (a time before 1970).
bool ParseTime(const std::string& text, int64_t* seconds, long* nanoseconds) {
    const size_t dot = text.find('.');
    if (dot == std::string::npos || text.size() - dot - 1 != 9) return false;
    const bool negative = text[0] == '-';
    uint64_t whole, part;
    if (!ParseUnsigned(text.substr(negative, dot - negative), 18, &whole) ||
        !ParseUnsigned(text.substr(dot + 1), 9, &part))
        return false;
    *seconds = negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
    *nanoseconds = static_cast<long>(part);
    return true;
}

bool ParseIdentity(const std::string* fields, FileIdentity* identity) {
    return ParseUnsigned(fields[0], 20, &identity->size) &&
           ParseTime(fields[1], &identity->mtime_seconds, &identity->mtime_nanoseconds) &&
           ParseTime(fields[2], &identity->ctime_seconds, &identity->ctime_nanoseconds) &&
           ParseUnsigned(fields[3], 20, &identity->inode);
}

bool ParseLine(const std::string& line, std::string* path, MadeBy* made) {
    std::string fields[11];
    size_t begin = 0;
    for (std::string& field : fields) {
        const size_t tab = line.find('\t', begin);
        if (tab == std::string::npos) return false;
        field = line.substr(begin, tab - begin);
        begin = tab + 1;
    }
    made->program = fields[0];
    made->palette = fields[1];
    made->options = fields[2];
    return !made->program.empty() && !made->palette.empty() && ParseIdentity(fields + 3, &made->input) &&
           ParseIdentity(fields + 7, &made->result) && Unescape(line.substr(begin), path);
}

std::string TimeText(int64_t seconds, long nanoseconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(seconds), nanoseconds);
    return text;
}

std::string IdentityText(const FileIdentity& identity) {
    return std::to_string(identity.size) + "\t" + TimeText(identity.mtime_seconds, identity.mtime_nanoseconds) +
           "\t" + TimeText(identity.ctime_seconds, identity.ctime_nanoseconds) + "\t" +
           std::to_string(identity.inode);
}

}  // namespace

bool IdentityOf(const std::string& path, FileIdentity* identity) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    identity->size = static_cast<uint64_t>(st.st_size);
    identity->inode = static_cast<uint64_t>(st.st_ino);
    identity->mtime_seconds = st.st_mtim.tv_sec;
    identity->mtime_nanoseconds = st.st_mtim.tv_nsec;
    identity->ctime_seconds = st.st_ctim.tv_sec;
    identity->ctime_nanoseconds = st.st_ctim.tv_nsec;
    return true;
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.size == b.size && a.inode == b.inode && a.mtime_seconds == b.mtime_seconds &&
           a.mtime_nanoseconds == b.mtime_nanoseconds && a.ctime_seconds == b.ctime_seconds &&
           a.ctime_nanoseconds == b.ctime_nanoseconds;
}

bool operator==(const MadeBy& a, const MadeBy& b) {
    return a.program == b.program && a.palette == b.palette && a.options == b.options && a.input == b.input &&
           a.result == b.result;
}

bool ReadManifest(const std::string& path, Manifest* manifest, std::string* reason) {
    manifest->clear();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        *reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = "not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *reason = "cannot be read";
        return false;
    }
    std::vector<char> buffer(kLineLimit + 1);
    for (size_t number = 1;; ++number) {
        in.getline(buffer.data(), buffer.size());
        if (in.eof() && in.gcount() == 0 && number > 1) return true;  // the end, after a whole line
        const auto fail = [&](const char* what) {
            manifest->clear();
            *reason = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (in.bad()) return fail("cannot be read");
        if (in.fail() && !in.eof()) return fail("too long");
        // A last line without its newline is a write that was cut short.
        if (in.eof()) return fail(number == 1 ? "empty file" : "cut short");
        const std::string line(buffer.data());
        if (static_cast<size_t>(in.gcount()) != line.size() + 1) return fail("holds a zero byte");
        if (number == 1) {
            if (line != kHeader)
                return fail(line.compare(0, 23, "dither_folder manifest ") == 0 ? "of another version"
                                                                              : "not a dither_folder manifest");
            continue;
        }
        std::string result;
        MadeBy made;
        if (!ParseLine(line, &result, &made)) return fail("malformed");
        (*manifest)[result] = made;
    }
}

bool WriteManifest(const std::string& path, const Manifest& manifest, std::string* reason) {
    std::string text = std::string(kHeader) + "\n";
    for (const auto& entry : manifest) {
        const MadeBy& made = entry.second;
        text += made.program + "\t" + made.palette + "\t" + made.options + "\t" + IdentityText(made.input) + "\t" +
                IdentityText(made.result) + "\t" + Escape(entry.first) + "\n";
    }
    return WriteAll(path.c_str(), text.data(), text.size(), reason, Streams::kRefused);
}
