/* ordered_dither: the nine ordered-dither strategies of the converters, on
 * pixels in memory and on files, from C99 or C++.
 *
 * Two libraries share this header:
 *   libordered_dither_core  pixels, palettes and strategies, no image codec:
 *                           the sections up to "The file layer" below
 *                           (pkg-config ordered-dither-core, CMake target
 *                           OrderedDither::core). What the page links.
 *   libordered_dither       everything here: the core and the file layer
 *                           over it, PNG in and out, palette files and
 *                           palette images (pkg-config ordered-dither, CMake
 *                           target OrderedDither::ordered_dither).
 * Link one of them, not both.
 *
 * Threads: a call works on its caller's thread and on threads it starts
 * for itself and joins before it returns; none is left between calls, none
 * waits or spins, and fork() is safe after any call. threads 0 asks for the
 * usable cores (the CPUs of the process's affinity, and no more than the
 * CPU quota of its control groups allows: cgroup v2 cpu.max or v1
 * cpu.cfs_quota_us, rounded up, read again at most once a second), shared
 * by all calls in the process that pass 0: together they start at most
 * the usable cores less one, however many threads of yours call at once.
 * n asks for at most n (fewer on a small block). A progress callback
 * (od_options) is called on the caller's thread alone.
 * Every function may be called from any number of threads at once, with
 * any mix of strategies and palettes, except that a palette must not be
 * freed (od_palette_free) while a call is using it.
 *
 * Errors: the functions that can fail return 0 (OD_OK) or a negative
 * od_error (od_strerror names it), those of the first version a palette or
 * NULL; when err is not NULL they write a one-line message of at most
 * err_size bytes into it, always NUL-terminated (an empty string on
 * success). Running out of memory is OD_ERROR_OUT_OF_MEMORY from every entry
 * point. No C++ exception escapes, the library never writes outside the
 * buffers it is given, and it never prints, installs handlers or changes
 * the state of the caller's process (the codecs' error handlers are the
 * call's own, so a host's stay in place, and nothing points into the
 * library once it is unloaded); the descriptors it opens are close-on-exec
 * and closed before it returns.
 *
 * Ownership: a palette a call makes belongs to the caller, who ends it with
 * od_palette_free; the library keeps no pointer the caller passed once the
 * call returns. Strings the library returns are static.
 *
 * Cost: a strategy builds the tables it needs for a palette on its first
 * use with that palette (some grow as new colours need them), and keeps
 * them for later calls, within a budget shared by every palette of the
 * process: when a call ends, the tables of palettes no call is using are
 * dropped, least recently used first (the default palette's too), until
 * those kept take at most 256 MB; the palette of the call that ended keeps
 * its own even past that, so that the tiles of one picture never build
 * them twice. od_release_tables drops them all; od_palette_free a
 * palette's. A call that needs dropped tables builds them again.
 * Measured (bench/table_cost: 1024 x 1024 noise, each pixel its own
 * colour, one thread; 4 Jan 2027, a shared 15-core x86-64 machine at load
 * 130): with 16 colours the tables take 26 MB for 1a, 26 MB for 1ba, 33 MB
 * for 1bb, 3 MB for 1c, 5 MB for 1d and 0.1 MB at most for 2a, 2b, 3a and
 * tessel, the first call taking up to 0.4 s longer than later ones; with
 * 256 colours 135, 90, 122, 13 and 50 MB for 1a to 1d and 1.6 MB at most
 * for the others, the first call up to 26 s longer (1d; 1a 7 s). A picture
 * of fewer colours grows less of them.
 *
 * Versions: a library of the same major version as the header serves it;
 * od_version_number() >= OD_VERSION_NUMBER tells that the library is at
 * least as new as the header a program was built with. */
#ifndef ORDERED_DITHER_H
#define ORDERED_DITHER_H

#include <stddef.h>
#include <stdint.h>

#define OD_VERSION_MAJOR 1
#define OD_VERSION_MINOR 1
#define OD_VERSION_PATCH 0
#define OD_VERSION_STRING "1.1.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH: 10100 for 1.1.0. */
#define OD_VERSION_NUMBER (OD_VERSION_MAJOR * 10000 + OD_VERSION_MINOR * 100 + OD_VERSION_PATCH)

/* No pointer is declared nonnull: a NULL argument is an error the library
   reports (OD_ERROR_NULL_ARGUMENT, or NULL or -1 where a function says so),
   never undefined behaviour. */
#if defined(__GNUC__) || defined(__clang__)
#define OD_API __attribute__((visibility("default")))
#define OD_WARN_UNUSED __attribute__((warn_unused_result))
#else
#define OD_API
#define OD_WARN_UNUSED
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a call returns: 0 on success, each failure its own negative value. */
enum od_error {
    OD_OK = 0,
    OD_ERROR_UNKNOWN_STRATEGY = -1,   /* strategy is not 0 .. od_strategy_count() - 1 */
    OD_ERROR_NULL_ARGUMENT = -2,      /* a required pointer is NULL */
    OD_ERROR_BAD_FORMAT = -4,         /* format is neither OD_RGB8 nor OD_RGBA8 */
    OD_ERROR_BAD_STRIDE = -5,         /* a stride shorter than one row */
    OD_ERROR_OVERFLOW = -6,           /* a buffer's byte count does not fit in size_t */
    OD_ERROR_TOO_LARGE = -7,          /* more pixels than the programs take */
    OD_ERROR_BAD_ORIGIN = -8,         /* origin + size beyond the largest uint32_t coordinate */
    OD_ERROR_BAD_THREADS = -9,        /* threads below 0 or above OD_MAX_THREADS */
    OD_ERROR_OUT_OF_MEMORY = -10,
    OD_ERROR_FILE = -11,              /* a file could not be opened, read, decoded or written */
    OD_ERROR_INTERNAL = -12,          /* a fault inside the library; the message says which */
    OD_ERROR_BAD_PALETTE = -13,       /* not a palette: too few or too many colours, a repeated one, a bad line */
    OD_ERROR_PALETTE_IMAGE = -14,     /* od_palette_from_text was given an image; see there */
    OD_ERROR_BAD_OPTIONS = -15,       /* an od_options record whose size is not set; see there */
    OD_ERROR_BAD_INDEX = -16,         /* od_palette_entry: index not below od_palette_size */
    OD_ERROR_CANCELLED = -17,         /* the options' progress callback asked to stop; nothing was written */
    OD_ERROR_BAD_HISTOGRAM = -18,     /* od_histogram_from_bytes: bytes no histogram gives */
    OD_ERROR_BAD_PIXEL_SIZE = -19,    /* a pixel size above OD_MAX_PIXEL_SIZE (or 0 for od_average_blocks) */
    OD_ERROR_BAD_IMAGE = -20,         /* bytes in memory that are no picture the file layer reads (since 1.1) */
    OD_ERROR_OVERLAP = -21            /* od_dither's indices overlap its pixels (since 1.1) */
};

/* The largest input the programs take, and so od_dither: at most
   OD_MAX_PIXELS pixels and OD_MAX_SIDE pixels a side. */
#define OD_MAX_PIXELS ((uint64_t)1 << 28)
#define OD_MAX_SIDE 1000000u
/* The most worker threads one od_dither call starts. */
#define OD_MAX_THREADS 1024
/* Palette files: text of at most OD_MAX_PALETTE_TEXT_BYTES, image files of
   at most OD_MAX_PALETTE_FILE_BYTES holding at most OD_MAX_PALETTE_PIXELS
   pixels. */
#define OD_MAX_PALETTE_TEXT_BYTES ((size_t)1 << 20)
#define OD_MAX_PALETTE_FILE_BYTES ((size_t)16 << 20)
#define OD_MAX_PALETTE_PIXELS ((uint64_t)1 << 20)

/* ======================================================================
 * The core: libordered_dither_core
 * ====================================================================== */

/* A one-line description of an od_error, e.g. "out of memory"; "unknown
   error" for a value that is none. A static string. */
OD_API const char *od_strerror(int code);

/* The library's version, OD_VERSION_STRING of its build. A static string. */
OD_API const char *od_version(void);

/* The library's version as OD_VERSION_NUMBER of its build. */
OD_API uint32_t od_version_number(void);

/* The limits above at run time, for callers that cannot read a macro (the
   page's script): the value, or 0 for an unknown one. */
enum od_limit {
    OD_LIMIT_PIXELS = 0,              /* OD_MAX_PIXELS */
    OD_LIMIT_SIDE = 1,                /* OD_MAX_SIDE */
    OD_LIMIT_PALETTE_PIXELS = 2,      /* OD_MAX_PALETTE_PIXELS */
    OD_LIMIT_PALETTE_FILE_BYTES = 3,  /* OD_MAX_PALETTE_FILE_BYTES */
    OD_LIMIT_PALETTE_TEXT_BYTES = 4   /* OD_MAX_PALETTE_TEXT_BYTES */
};
OD_API uint32_t od_limit(enum od_limit which);

/* Options of the calls that take them. Start from OD_OPTIONS_INIT and set
   the members wanted: size tells the library which version of the record
   the caller was built with, so that members added later break no caller.
   A member's 0 is always its default. The library reads the first `size`
   bytes as far as it knows the record: members it knows beyond them take
   their defaults, members of a newer header than the library's are not
   read (od_version_number() tells whether the library has them). A size
   shorter than the first version's record is OD_ERROR_BAD_OPTIONS. NULL
   means every default. */
/* Told how far a call has come: done of total units of work (rows of
   pixels, summed over every step of the call; total may grow between calls
   when a call learns of more work). Called on the caller's thread, between
   pieces of work, never from a worker; a non-zero return stops the call,
   which then returns OD_ERROR_CANCELLED and leaves no output. */
typedef int (*od_progress)(void *data, uint64_t done, uint64_t total);

typedef struct od_options {
    size_t size;     /* sizeof(od_options), as OD_OPTIONS_INIT sets it */
    int threads;     /* workers, as od_dither's threads; 0 = the default */
    /* Nonzero, as the programs' -t: an OD_RGBA8 pixel whose alpha is below
       128 (a file's pixel below half alpha) gets the index
       od_palette_size(palette), after the palette's colours, and every
       other pixel its index as without; od_convert_file_ex writes that entry
       marked transparent by the PNG's tRNS. A palette of 256 colours leaves
       no room: OD_ERROR_BAD_PALETTE. */
    int transparency;
    /* od_convert_file_ex: 2 to 256 dithers to so many colours chosen from
       the picture, as the programs' -p auto:N (the palette argument is then
       not read and may be NULL; with transparency, 255 at most, chosen from
       the pixels that stay opaque); 0, the default, uses the palette. */
    unsigned auto_colours;
    /* Since 1.1. Above 1, as the programs' -s N: the picture is first
       averaged over N x N blocks (od_convert_file_ex and the calls on
       encoded pictures, as od_average_blocks does), and the result is the
       reduced picture's, its palette from the picture too. 0 and 1 leave
       the picture as it is; above OD_MAX_PIXEL_SIZE is
       OD_ERROR_BAD_PIXEL_SIZE. od_dither_ex, whose indices are the size of
       its block, does not read it. */
    unsigned pixel_size;
    /* Since 1.1. When not NULL, called as od_progress says with
       progress_data; NULL, the default, is never told. */
    od_progress progress;
    void *progress_data;
    /* Since 1.1. Nonzero, as the programs' --frames: od_convert_file_ex
       writes every frame of an animated input, as od_convert_animation
       does (an APNG, or an animated GIF for an output named .gif); a still
       input gives the still PNG as without. */
    int frames;
} od_options;
#define OD_OPTIONS_INIT {sizeof(od_options), 0, 0, 0, 0, NULL, NULL, 0}

/* Pixels in memory: bytes per pixel, red first; an alpha byte is read past
   and ignored, as the programs ignore alpha. */
enum od_format { OD_RGB8 = 3, OD_RGBA8 = 4 };

/* ---- Palettes ---------------------------------------------------------- */

/* A palette of 2 to 256 distinct colours; opaque and immutable. */
typedef struct od_palette od_palette;

/* The 16 colours the programs use; owned by the library. od_palette_free
   leaves it alone, so it may be freed like any other palette. NULL only if
   its first call finds no memory (a later call tries again). */
OD_API const od_palette *od_default_palette(void);

/* A new palette of the n colours given (0xRRGGBB, the top byte ignored; the
   array is not kept) in *palette. Fails, leaving *palette NULL, with
   OD_ERROR_BAD_PALETTE for fewer than 2 or more than 256 colours or two
   entries of the same colour, OD_ERROR_NULL_ARGUMENT or
   OD_ERROR_OUT_OF_MEMORY. */
OD_API OD_WARN_UNUSED int od_palette_new_ex(const uint32_t *colours, size_t n, od_palette **palette, char *err,
                                            size_t err_size);

/* The same as od_palette_new_ex, returning the palette or NULL (with the
   message in err); the form of the first version. */
OD_API OD_WARN_UNUSED od_palette *od_palette_new(const uint32_t *colours, size_t n, char *err,
                                                 size_t err_size);

/* A palette from the bytes of a text palette file, as the programs read
   one: a GIMP palette (.gpl), a Paint.NET palette (.txt) or a list of
   RRGGBB or #RRGGBB lines (.hex). The format is told by the content first
   and by the extension of `name` only where the content does not tell;
   messages start with `name` (NULL: "palette") and give the line at fault,
   in the programs' words. OD_ERROR_BAD_PALETTE for a text that is none,
   OD_ERROR_TOO_LARGE past OD_MAX_PALETTE_TEXT_BYTES, and
   OD_ERROR_PALETTE_IMAGE when the bytes are a PNG image (its signature, or
   no text format and a name ending in .png): decode it and pass its pixels
   to od_palette_from_pixels, or pass the bytes to od_palette_from_bytes of
   the file layer. bytes may be NULL when size is 0. */
OD_API OD_WARN_UNUSED int od_palette_from_text(const void *bytes, size_t size, const char *name,
                                               od_palette **palette, char *err, size_t err_size);

/* The palette files' extensions, each with its dot, separated by commas
   (".png,.gpl,.txt,.hex"), for a file chooser's filter. A static string.
   Since 1.1. */
OD_API const char *od_palette_extensions(void);

/* A palette of an image's distinct colours in the order they first appear,
   row after row, alpha ignored: what the programs make of a palette image.
   Rows as od_dither reads them (format, pixel_stride). OD_ERROR_BAD_PALETTE for
   fewer than 2 or more than 256 colours, OD_ERROR_TOO_LARGE past
   OD_MAX_PALETTE_PIXELS; messages start with `name` (NULL: "palette"). */
OD_API OD_WARN_UNUSED int od_palette_from_pixels(const uint8_t *pixels, enum od_format format, size_t pixel_stride,
                                                 uint32_t width, uint32_t height, const char *name,
                                                 od_palette **palette, char *err, size_t err_size);

/* A new palette of at most n colours (2 to 256) chosen from a width x
   height image (rows pixel_stride bytes apart, as od_dither reads them; the
   pixels are not modified) for ordered dithering: its colours' mixes cover
   the picture's colours. The image's own colours when it holds n or fewer
   (counted exactly, however close), else n colours, or fewer only when the
   picture's colours crowd into fewer than n of the 32768 cells of 8 x 8 x 8
   values that the choice works on; always at least 2. With skip_transparent nonzero and
   OD_RGBA8, pixels whose alpha is below 128 play no part. The same pixels
   and n give the same palette on any machine and number of threads; the
   colours come in ascending luma. NULL with a one-line reason for an n
   outside 2 .. 256 and for the buffer faults od_dither reports; width or
   height 0 (pixels may be NULL) gives black and white. The caller owns the
   result and ends it with od_palette_free. */
OD_API OD_WARN_UNUSED od_palette *od_palette_from_image(const uint8_t *pixels, enum od_format format,
                                                        size_t pixel_stride, uint32_t width, uint32_t height,
                                                        size_t n, int skip_transparent, char *err,
                                                        size_t err_size);

/* The same in *palette, returning the code of the failure (the codes
   od_dither gives for the buffer, OD_ERROR_BAD_PALETTE for n outside
   2 .. 256, OD_ERROR_OUT_OF_MEMORY); *palette is then NULL. Since 1.1. */
OD_API OD_WARN_UNUSED int od_palette_from_image_ex(const uint8_t *pixels, enum od_format format,
                                                   size_t pixel_stride, uint32_t width, uint32_t height, size_t n,
                                                   int skip_transparent, od_palette **palette, char *err,
                                                   size_t err_size);

/* The number of colours, 0 for NULL. */
OD_API size_t od_palette_size(const od_palette *palette);

/* Entry index as 0xRRGGBB in *colour; the index od_dither writes for that
   entry. OD_ERROR_NULL_ARGUMENT, or OD_ERROR_BAD_INDEX when index is not
   below od_palette_size (*colour is then left alone). */
OD_API OD_WARN_UNUSED int od_palette_entry(const od_palette *palette, size_t index, uint32_t *colour);

/* Entry index as 0xRRGGBB, and 0 both for black and for a NULL palette or an
   index out of range: the form of the first version; od_palette_entry tells
   the two apart. */
OD_API uint32_t od_palette_colour(const od_palette *palette, size_t index);

/* Ends a palette and the tables strategies built for it; a no-op on the
   default palette and on NULL. No call may be using the palette. */
OD_API void od_palette_free(const od_palette *palette);

/* Since 1.1. Drops the tables strategies built for every palette that no
   call is using now, the default palette's too (see "Cost" above); later
   calls build again what they need. Returns the bytes it freed. Safe at
   any time, from any thread. */
OD_API size_t od_release_tables(void);

/* ---- Colour histograms ------------------------------------------------- */

/* What od_palette_from_image counts of a picture before it chooses, gathered
   piece by piece: the tiles of an image too large to hold at once, the
   frames of an animation, the chunks of an array spread over processes.
   Adding the blocks of a picture to one histogram, or to several merged in
   any order and grouping, gives the same histogram as adding the whole
   picture at once, and so od_palette_from_histogram gives exactly the
   palette od_palette_from_image gives for it. A histogram holds about
   1.3 MB; it is used from one thread at a time (calls on different
   histograms may run at once). Since 1.1. */
typedef struct od_histogram od_histogram;

/* The most pixels one histogram counts, merges included. */
#define OD_MAX_HISTOGRAM_PIXELS ((uint64_t)1 << 56)

/* A new, empty histogram in *histogram, which the caller ends with
   od_histogram_free. OD_ERROR_NULL_ARGUMENT or OD_ERROR_OUT_OF_MEMORY,
   leaving *histogram NULL. */
OD_API OD_WARN_UNUSED int od_histogram_new(od_histogram **histogram, char *err, size_t err_size);

/* Counts a width x height block of pixels, rows as od_dither reads them
   (format, pixel_stride; the pixels are not modified); alpha plays no part
   but that, with skip_transparent nonzero and OD_RGBA8, a pixel whose alpha
   is below 128 is not counted. Width or height 0 counts nothing (pixels may
   then be NULL). Fails, counting nothing, for a NULL histogram, the buffer
   faults od_dither reports, and OD_ERROR_TOO_LARGE when the histogram
   would hold more than OD_MAX_HISTOGRAM_PIXELS pixels. */
OD_API OD_WARN_UNUSED int od_histogram_add(od_histogram *histogram, const uint8_t *pixels, enum od_format format,
                                           size_t pixel_stride, uint32_t width, uint32_t height,
                                           int skip_transparent, char *err, size_t err_size);

/* Adds the counts of from to into, as if into had counted from's pixels
   too; from is not modified and may be into. OD_ERROR_NULL_ARGUMENT, or
   OD_ERROR_TOO_LARGE past OD_MAX_HISTOGRAM_PIXELS; into is then unchanged. */
OD_API OD_WARN_UNUSED int od_histogram_merge(od_histogram *into, const od_histogram *from, char *err,
                                             size_t err_size);

/* The number of pixels counted; 0 for NULL. */
OD_API uint64_t od_histogram_pixels(const od_histogram *histogram);

/* The histogram as bytes, to move it between processes or machines (at
   most about 1.4 MB; little-endian, the same on every machine, and the same
   bytes for the same counts whatever order they were gathered in):
   od_histogram_byte_size is the number of bytes (0 for NULL), which
   od_histogram_to_bytes writes to bytes when capacity holds them, else
   OD_ERROR_TOO_LARGE, writing nothing. od_histogram_from_bytes makes a new
   histogram of such bytes in *histogram, or fails with
   OD_ERROR_BAD_HISTOGRAM for bytes that no histogram gives (cut short,
   damaged, of another library version's form), leaving *histogram NULL. */
OD_API size_t od_histogram_byte_size(const od_histogram *histogram);
OD_API OD_WARN_UNUSED int od_histogram_to_bytes(const od_histogram *histogram, void *bytes, size_t capacity,
                                                char *err, size_t err_size);
OD_API OD_WARN_UNUSED int od_histogram_from_bytes(const void *bytes, size_t size, od_histogram **histogram,
                                                  char *err, size_t err_size);

/* A new palette of at most n colours (2 to 256) chosen from the pixels the
   histogram counted, in *palette: exactly od_palette_from_image's for the
   same pixels and n, on any number of threads (threads as od_dither's).
   OD_ERROR_BAD_PALETTE for an n outside 2 .. 256, OD_ERROR_BAD_THREADS,
   OD_ERROR_NULL_ARGUMENT; *palette is then NULL. An empty histogram gives
   black and white. */
OD_API OD_WARN_UNUSED int od_palette_from_histogram(const od_histogram *histogram, size_t n, int threads,
                                                    od_palette **palette, char *err, size_t err_size);

/* Ends a histogram; a no-op on NULL. */
OD_API void od_histogram_free(od_histogram *histogram);

/* ---- Pixel size -------------------------------------------------------- */

/* The largest pixel size, as the programs' -s N takes it. */
#define OD_MAX_PIXEL_SIZE 64u

/* The picture made coarser, as the programs' -s N and od_options'
   pixel_size do before dithering: each block of pixel_size x pixel_size
   pixels becomes one pixel, the last column and row of blocks over the
   pixels they have, so the reduced picture is ceil(width / pixel_size) x
   ceil(height / pixel_size) pixels, in the same format, rows reduced_stride
   bytes apart (at least a reduced row). Each byte of a pixel, alpha too, is
   its block's mean rounded half up, (sum + count / 2) / count in integers;
   with transparency a reduced pixel is transparent when that mean alpha is
   below 128, so a block is transparent when its pixels are mostly so. The
   pixels are not modified and must not overlap reduced; pixel_size 1
   copies them. Width or height 0 is a no-op. Fails, writing nothing, with
   OD_ERROR_BAD_PIXEL_SIZE for a pixel_size of 0 or above OD_MAX_PIXEL_SIZE,
   and the buffer faults od_dither reports. Since 1.1. */
OD_API OD_WARN_UNUSED int od_average_blocks(const uint8_t *pixels, enum od_format format, size_t pixel_stride,
                                            uint32_t width, uint32_t height, unsigned pixel_size,
                                            uint8_t *reduced, size_t reduced_stride, char *err, size_t err_size);

/* ---- Strategies -------------------------------------------------------- */

/* The number of strategies, 9; they are numbered 0 to 8 in the order of the
   labels below. */
OD_API int od_strategy_count(void);

/* The program that runs the strategy, e.g. "kestrel_ordered_dither_2b", or
   NULL when strategy is unknown. A static string. */
OD_API const char *od_strategy_name(int strategy);

/* Its short label: "1a", "1ba", "1bb", "1c", "1d", "2a", "2b", "3a" or
   "tessel"; NULL when strategy is unknown. A static string. */
OD_API const char *od_strategy_label(int strategy);

/* One line on how it devises its plans, as its program's --help says it,
   e.g. "the nearest colour, split in linear light between similar lumas";
   NULL when strategy is unknown. A static string. */
OD_API const char *od_strategy_summary(int strategy);

/* 1 when a pixel's place in the 8 x 8 threshold matrix picks its colour
   among those its plan mixes (every strategy of 1.0), 0 when the output is
   the colour's alone, -1 when strategy is unknown. Since 1.1. */
OD_API int od_strategy_positional(int strategy);

/* The number of the strategy with this program name or label (exact, case
   sensitive), or -1 when there is none. */
OD_API int od_strategy_find(const char *name_or_label);

/* ---- Dithering --------------------------------------------------------- */

/* Dithers a width x height block of an image whose top-left pixel is pixel
   (origin_x, origin_y) of the whole image; writes one palette index per
   pixel. threads 0 = the shared default (above). Returns 0, or a negative od_error
   with a one-line message in err (when err is not NULL, at most err_size
   bytes).

   Row y of the block starts at pixels + y * pixel_stride (pixel_stride is in
   bytes, at least width * format) and its indices at indices + y *
   index_stride (at least width); nothing past the last pixel of a row is read
   or written, and the pixels are not modified. The whole image with origin
   (0, 0) gives exactly the indices the strategy's program writes, and any
   block gives exactly that block of the whole image's result, whatever the
   order of the calls and the number of threads: an image may be cut into
   tiles dithered anywhere. The indices must not overlap the pixels
   (OD_ERROR_OVERLAP since 1.1, writing nothing), nor the indices of another
   call at the same time.

   Width or height 0 is a no-op that returns 0 (the pointers may then be
   NULL). Otherwise it fails, writing nothing, for an unknown strategy, a NULL
   palette, pixels or indices, a format that is not an od_format, a stride
   shorter than a row, a buffer size that overflows size_t, a block of more
   than OD_MAX_PIXELS pixels or OD_MAX_SIDE a side, origin_x + width or
   origin_y + height above UINT32_MAX, and threads outside 0 ..
   OD_MAX_THREADS. When memory runs out midway (OD_ERROR_OUT_OF_MEMORY) the
   indices hold no result. */
OD_API OD_WARN_UNUSED int od_dither(int strategy, const od_palette *palette, const uint8_t *pixels,
                                    enum od_format format, size_t pixel_stride, uint32_t width,
                                    uint32_t height, uint32_t origin_x, uint32_t origin_y,
                                    uint8_t *indices, size_t index_stride, int threads, char *err,
                                    size_t err_size);

/* od_dither with options: their threads in place of the argument, their
   transparency, and their progress, told after each piece of rows (and of
   colours' plans) the caller's thread finishes; cancelled, the call
   returns OD_ERROR_CANCELLED and the indices hold no result. options may
   be NULL. */
OD_API OD_WARN_UNUSED int od_dither_ex(int strategy, const od_palette *palette, const uint8_t *pixels,
                                       enum od_format format, size_t pixel_stride, uint32_t width,
                                       uint32_t height, uint32_t origin_x, uint32_t origin_y, uint8_t *indices,
                                       size_t index_stride, const od_options *options, char *err,
                                       size_t err_size);

/* ======================================================================
 * The file layer: libordered_dither
 * ====================================================================== */

/* Where a file call failed, for callers that want more than the message:
   start from OD_FILE_ERROR_INIT (size tells the library how much of the
   record it may write, so that members added later break no caller). */
typedef struct od_file_error {
    size_t size;           /* sizeof(od_file_error), as OD_FILE_ERROR_INIT sets it */
    const char *path;      /* the argument naming the file at fault (one of
                              the call's own pointers), or NULL when no file is */
    int errno_value;       /* errno of the failed system call; 0 when the
                              file was read but its content is at fault */
} od_file_error;
#define OD_FILE_ERROR_INIT {sizeof(od_file_error), NULL, 0}

/* A palette from a palette file's bytes, every format the programs read:
   the text formats of od_palette_from_text and PNG images, whose distinct
   colours are the palette (od_palette_from_pixels). At most
   OD_MAX_PALETTE_FILE_BYTES; `name` as for od_palette_from_text. */
OD_API OD_WARN_UNUSED int od_palette_from_bytes(const void *bytes, size_t size, const char *name,
                                                od_palette **palette, char *err, size_t err_size);

/* A palette read from the file at path, as the programs read -p FILE:
   every format of od_palette_from_bytes. OD_ERROR_FILE when the file
   cannot be opened or read (error->errno_value says why), otherwise the
   codes of od_palette_from_bytes; the message names the file, the line
   where there is one, and what is wrong. error may be NULL. */
OD_API OD_WARN_UNUSED int od_palette_load_ex(const char *path, od_palette **palette, od_file_error *error,
                                             char *err, size_t err_size);

/* The same as od_palette_load_ex, returning the palette or NULL (with the
   message in err); the form of the first version. */
OD_API OD_WARN_UNUSED od_palette *od_palette_load(const char *path, char *err, size_t err_size);

/* A palette as the programs' -p takes its argument: a palette file's path
   (every format of od_palette_load_ex) when it names an existing file or
   holds neither a comma nor a leading '#', else a list of colours
   "#RRGGBB,RRGGBB,...". "auto:N" (N from 2 to 256) asks for N colours
   chosen from the picture: with auto_colours not NULL it is set to N and
   *palette left NULL, the call succeeding; with auto_colours NULL it is
   OD_ERROR_BAD_PALETTE, as is a malformed auto:. Otherwise *auto_colours is
   set to 0. OD_ERROR_FILE when the file cannot be read (error->errno_value
   says why; error may be NULL), else the codes of od_palette_load_ex; the
   messages are the programs'. Since 1.1. */
OD_API OD_WARN_UNUSED int od_palette_from_argument(const char *argument, unsigned *auto_colours,
                                                   od_palette **palette, od_file_error *error, char *err,
                                                   size_t err_size);

/* The whole job of a program on files, with its decoders, limits and safe
   write: reads the picture at input_path (a PNG, JPEG, WebP, GIF, TIFF or
   BMP, told by its content; the first frame of an animation; "-" reads
   standard input) and writes the palette PNG that the strategy's program
   writes, byte for byte, to output_path ("-" and "/dev/stdout" write to
   standard output). On failure no partial output file is left:
   OD_ERROR_FILE names the file at fault (error->path is input_path or
   output_path, error->errno_value the system's reason where a call
   failed; a damaged, cut short or oversized picture is OD_ERROR_FILE too,
   with errno_value 0), and the other codes are od_dither's; cancelled by
   the options' progress, OD_ERROR_CANCELLED, with no output file written
   (an existing one is left as it was). options and error may be NULL. */
OD_API OD_WARN_UNUSED int od_convert_file_ex(int strategy, const od_palette *palette, const char *input_path,
                                             const char *output_path, const od_options *options,
                                             od_file_error *error, char *err, size_t err_size);

/* od_convert_file_ex with every option at its default; the form of the
   first version. */
OD_API OD_WARN_UNUSED int od_convert_file(int strategy, const od_palette *palette, const char *input_path,
                                          const char *output_path, char *err, size_t err_size);

/* Bytes in and out, for a caller whose pictures are in memory (a server's
   uploads). od_convert_buffer reads an encoded picture of input_size bytes
   (every format od_convert_file_ex reads) and gives the PNG that
   od_convert_file_ex would write for it, with the same options, in *png
   (*png_size bytes), which the caller frees with od_free. od_decode_image
   gives the picture's pixels as the library dithers them: *width x *height
   OD_RGBA8 pixels, rows of width * 4 bytes top to bottom, freed with
   od_free. OD_ERROR_BAD_IMAGE for bytes of no format read or a damaged or
   cut short picture, OD_ERROR_TOO_LARGE past OD_MAX_PIXELS or OD_MAX_SIDE,
   OD_ERROR_BAD_OPTIONS for options asking for frames, OD_ERROR_NULL_ARGUMENT,
   OD_ERROR_OUT_OF_MEMORY, and od_dither's codes; the outputs are then NULL
   and 0. Since 1.1. */
OD_API OD_WARN_UNUSED int od_convert_buffer(int strategy, const od_palette *palette, const void *input,
                                            size_t input_size, const od_options *options, void **png,
                                            size_t *png_size, char *err, size_t err_size);
OD_API OD_WARN_UNUSED int od_decode_image(const void *input, size_t input_size, uint8_t **pixels, uint32_t *width,
                                          uint32_t *height, char *err, size_t err_size);

/* Frees what od_convert_buffer and od_decode_image handed out; a no-op on
   NULL. Since 1.1. */
OD_API void od_free(void *buffer);

/* ---- Animations -------------------------------------------------------- */

/* The most frames a clip may hold, and the most pixels over all its frames
   (the canvas times the frames). */
#define OD_MAX_FRAMES 100000u
#define OD_MAX_CLIP_PIXELS ((uint64_t)1 << 34)

/* An animation read frame by frame: an animated GIF, APNG or WebP, every
   frame composed onto the whole canvas as viewers show it (frame
   rectangles, transparency, disposal and blending), or any still image the
   programs read as a clip of one frame. It holds the file's bytes and a
   frame or two of the canvas, never the whole clip. Used from one thread
   at a time. */
typedef struct od_animation od_animation;

/* Opens the file at path in *animation. OD_ERROR_FILE when it cannot be
   read, is no image the programs read, its header is damaged (a damaged
   frame is od_animation_next's to report), or its canvas is beyond
   OD_MAX_PIXELS or OD_MAX_SIDE or (where its header tells) its clip beyond
   OD_MAX_FRAMES or OD_MAX_CLIP_PIXELS; error and the message as for
   od_convert_file_ex. The caller ends it with od_animation_close. */
OD_API OD_WARN_UNUSED int od_animation_open(const char *path, od_animation **animation, od_file_error *error,
                                            char *err, size_t err_size);

/* The canvas, which every frame fills; 0 for NULL. */
OD_API uint32_t od_animation_width(const od_animation *animation);
OD_API uint32_t od_animation_height(const od_animation *animation);

/* How many times the clip plays, 0 for ever; known once the first frame is
   read (a GIF tells it beside its frames). */
OD_API uint32_t od_animation_plays(const od_animation *animation);

/* The next frame: 1 with *pixels at width x height OD_RGBA8 pixels (rows
   width * 4 bytes apart, owned by the animation, valid until the next call
   on it) and *delay_ms how long it shows (10 ms or less is shown as 100,
   as browsers do); 0 after the last frame; OD_ERROR_FILE for a frame that
   cannot be read or past the limits. */
OD_API OD_WARN_UNUSED int od_animation_next(od_animation *animation, const uint8_t **pixels, uint32_t *delay_ms,
                                            char *err, size_t err_size);

/* Back to before the first frame, for a second pass over the clip: a
   palette from every frame is each frame added to one od_histogram, then
   od_palette_from_histogram, as od_convert_animation chooses it. */
OD_API void od_animation_rewind(od_animation *animation);

/* Ends an animation; a no-op on NULL. */
OD_API void od_animation_close(od_animation *animation);

/* What an animation writer writes. */
enum od_animation_format { OD_APNG = 0, OD_GIF = 1 };

/* A clip written frame by frame with one palette. The first frame is
   stored whole, each later one as the rectangle of indices that changed,
   its unchanged pixels transparent where the format leaves an entry for it:
   with fewer than 256 colours and no transparency an entry after the
   palette's, transparent, is added for them; with 256 colours the
   rectangle is stored as it is; with transparency an APNG frame replaces
   its rectangle, and each GIF frame is stored whole and cleared once shown.
   A clip of one frame is a still image: for OD_APNG the still PNG of the
   programs. The encoded file is kept until od_animation_writer_finish,
   which writes it in one piece; nothing is written before. Used from one
   thread at a time. */
typedef struct od_animation_writer od_animation_writer;

/* A writer of width x height frames in palette's colours (the palette is
   not kept), played plays times (0 for ever). With transparency nonzero
   the index od_palette_size(palette) is a transparent pixel, as od_dither_ex
   writes it (a palette of 256 colours leaves no room: OD_ERROR_BAD_PALETTE).
   OD_ERROR_BAD_FORMAT for a format that is none, OD_ERROR_TOO_LARGE past
   OD_MAX_PIXELS or OD_MAX_SIDE, OD_ERROR_NULL_ARGUMENT. */
OD_API OD_WARN_UNUSED int od_animation_writer_new(enum od_animation_format format, const od_palette *palette,
                                                  uint32_t width, uint32_t height, uint32_t plays,
                                                  int transparency, od_animation_writer **writer, char *err,
                                                  size_t err_size);

/* Adds a frame of indices as od_dither wrote them (rows index_stride bytes
   apart, at least width; not modified), shown for delay_ms.
   OD_ERROR_BAD_INDEX for an index past the palette (and its transparent
   entry), OD_ERROR_TOO_LARGE past OD_MAX_FRAMES or OD_MAX_CLIP_PIXELS,
   OD_ERROR_BAD_STRIDE, OD_ERROR_NULL_ARGUMENT; the frame is then not added
   and the clip so far stands. */
OD_API OD_WARN_UNUSED int od_animation_writer_append(od_animation_writer *writer, const uint8_t *indices,
                                                     size_t index_stride, uint32_t delay_ms, char *err,
                                                     size_t err_size);

/* Writes the clip to path safely, as od_convert_file_ex writes (standard
   output for "-"): OD_ERROR_FILE for a clip of no frame or a write that
   failed (error->errno_value says why; no partial file is left). The
   writer takes no frame afterwards; end it with od_animation_writer_free. */
OD_API OD_WARN_UNUSED int od_animation_writer_finish(od_animation_writer *writer, const char *path,
                                                     od_file_error *error, char *err, size_t err_size);

/* Ends a writer, writing nothing that was not finished; a no-op on NULL. */
OD_API void od_animation_writer_free(od_animation_writer *writer);

/* The programs' --frames on files: every frame of the inputs (an animation
   gives all its frames, a still image one shown 100 ms; all of one canvas
   size) dithered with one palette into output_path, an animated GIF for a
   name ending in .gif and an APNG otherwise. options->auto_colours chooses
   the palette from every frame together (palette is then not read): a
   first pass over the clip gathers their colours, the second dithers. The
   clip plays as its one input says, for ever for several. Codes and
   messages as od_convert_file_ex; nothing is written on failure. */
OD_API OD_WARN_UNUSED int od_convert_animation(int strategy, const od_palette *palette,
                                               const char *const *input_paths, size_t input_count,
                                               const char *output_path, const od_options *options,
                                               od_file_error *error, char *err, size_t err_size);

/* ---- Folder runs ------------------------------------------------------- */

/* What the folder tool does with a folder, for a front end that converts
   the files its own way (the cluster command hands each to a Dask worker):
   which images to convert, which results are up to date (the output
   folder's manifest), one run at a time on an output folder (a lock held
   while the run is open), the clean-up of temporary files that ended
   writers left, the lines and the summary told, and the exit status. A run
   is used from one thread at a time. */
typedef struct od_folder_run od_folder_run;

#define OD_FOLDER_FORCE 1u     /* convert every file, even when up to date */
#define OD_FOLDER_RECURSIVE 2u /* the subfolders too, mirrored */
#define OD_FOLDER_VERBOSE 4u   /* name the files and folders left alone */

/* Opens a run: checks program (a strategy's label or program name) and
   palette (as the programs' -p takes it; NULL for the default), checks the
   two folders (they must not overlap) and makes the output folder, takes
   its lock, removes temporaries that ended writers left, reads the manifest
   and lists the images. Messages start with tool. NULL, with the message in
   err (one line or more, to be printed as they are), when the run cannot
   start: the folder tool's exit status 2. The caller ends the run with
   od_folder_close. */
OD_API OD_WARN_UNUSED od_folder_run *od_folder_open(const char *tool, const char *program, const char *palette,
                                                    const char *input_dir, const char *output_dir,
                                                    unsigned flags, char *err, size_t err_size);

/* od_folder_open with the options every file is converted with (their
   transparency and pixel_size; auto_colours comes from palette "auto:N",
   threads and progress are the caller's own). The manifest records them,
   so a result made with other options is not up to date. options may be
   NULL. Since 1.1. */
OD_API OD_WARN_UNUSED od_folder_run *od_folder_open_ex(const char *tool, const char *program, const char *palette,
                                                       const od_options *options, const char *input_dir,
                                                       const char *output_dir, unsigned flags, char *err,
                                                       size_t err_size);

/* What to tell before the work starts (temporaries removed, a manifest not
   trusted), "" for nothing. The strings a run returns are its own, valid
   until the next call on it. */
OD_API const char *od_folder_notes(const od_folder_run *run);

/* The strategy's number, and the palette to convert with (owned by the
   run). -1 and NULL for a NULL run. */
OD_API int od_folder_strategy(const od_folder_run *run);
OD_API const od_palette *od_folder_palette(const od_folder_run *run);

/* The files to convert (those up to date are not among them), in order of
   their names, each by its input and output path; NULL for a task that is
   not below od_folder_task_count. Each is converted to its output path
   directly: od_convert_file writes it safely. */
OD_API size_t od_folder_task_count(const od_folder_run *run);
OD_API const char *od_folder_task_input(const od_folder_run *run, size_t task);
OD_API const char *od_folder_task_output(const od_folder_run *run, size_t task);

/* Counts a finished task, once: failure NULL when its result is in place
   (then recorded in the manifest as the file on disk), else the reason.
   Returns the line to print ("3/10 converted NAME\n"), or "" when terminal
   is not 0 (show od_folder_progress instead); NULL for a bad run or task. */
OD_API const char *od_folder_record(od_folder_run *run, size_t task, const char *failure, int terminal);

/* The progress line for a terminal of so many columns, starting with a
   carriage return. */
OD_API const char *od_folder_progress(const od_folder_run *run, unsigned columns);

/* Ends the work: saves the manifest, removes what ended writers left,
   releases the lock. stop_signal: the signal that stopped the run early, or
   0. Returns the summary to print; NULL for a NULL run. */
OD_API const char *od_folder_finish(od_folder_run *run, int stop_signal);

/* 0 when every file was converted or up to date, 1 when any failed (or the
   manifest could not be written), 128 + stop_signal when stopped. */
OD_API int od_folder_exit_status(const od_folder_run *run, int stop_signal);

/* Ends a run, finishing it first if od_folder_finish was not called; a
   no-op on NULL. */
OD_API void od_folder_close(od_folder_run *run);

#ifdef __cplusplus
}
#endif

#endif /* ORDERED_DITHER_H */
