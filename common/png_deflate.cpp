// The deflate step of the PNG writer, through zlib (png_encode.h says
// which settings, and why).
#include <new>

#include <zlib.h>

#include "png_encode.h"

bool DeflateZlib(const uint8_t* raw, size_t size, std::vector<uint8_t>* stream) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    bool done = true;
    try {
        stream->resize(deflateBound(&z, size));
        z.next_in = const_cast<Bytef*>(raw);
        z.next_out = stream->data();
        // In pieces, for a size_t of more than 4 GB; the output does not
        // depend on how the input is handed over.
        int status = Z_OK;
        size_t left = size;
        while (status == Z_OK) {
            const uInt piece = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
            z.avail_in = piece;
            left -= piece;
            const size_t room = stream->size() - (z.next_out - stream->data());
            z.avail_out = room > (1u << 30) ? (1u << 30) : static_cast<uInt>(room);
            status = deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
            left += z.avail_in;
        }
        done = status == Z_STREAM_END;
        stream->resize(z.total_out);
    } catch (const std::bad_alloc&) {
        done = false;
    }
    deflateEnd(&z);
    return done;
}
