// What the file layer's calls share: a FileError told to the caller.
#pragma once

#include <cstddef>

#include "api_support.h"
#include "image_file.h"

namespace od_api {

// What the call learnt about the file at fault, as far as the caller's
// record has room for it.
inline void Report(od_file_error* error, const FileError& what) {
    if (!error || error->size < sizeof(size_t)) return;
    if (error->size >= offsetof(od_file_error, path) + sizeof error->path) error->path = what.path;
    if (error->size >= offsetof(od_file_error, errno_value) + sizeof error->errno_value)
        error->errno_value = what.errno_value;
}

// The failure's code and message, and the file at fault in *error.
inline int FileFailure(const FileError& what, od_file_error* error, char* err, size_t err_size) {
    Report(error, what);
    const int code = what.cancelled ? OD_ERROR_CANCELLED : what.no_memory ? OD_ERROR_OUT_OF_MEMORY : OD_ERROR_FILE;
    return Fail(code, err, err_size, what.message);
}

}  // namespace od_api
