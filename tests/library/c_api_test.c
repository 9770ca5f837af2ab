/* The installed library as a C99 caller meets it: the header alone, the
 * exported functions, and the program's result on one PNG.
 *   c_api_test INPUT.png PROGRAM_OUTPUT.png STRATEGY WORK_DIR
 * PROGRAM_OUTPUT.png is what the strategy's program made of INPUT.png.
 * Writes WORK_DIR/library.png (od_convert_file, for the caller to compare
 * with the program's bytes), and WORK_DIR/input.rgb, WORK_DIR/expected.idx
 * and WORK_DIR/size ("WIDTH HEIGHT") for the example program. */
#include <ordered_dither.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gd.h>

static int failures = 0;

#define CHECK(condition, ...)                       \
    do {                                            \
        if (!(condition)) {                         \
            fprintf(stderr, "FAIL line %d: ", __LINE__); \
            fprintf(stderr, __VA_ARGS__);           \
            fputc('\n', stderr);                    \
            ++failures;                             \
        }                                           \
    } while (0)

static gdImagePtr Load(const char *path) {
    FILE *in = fopen(path, "rb");
    gdImagePtr image = in ? gdImageCreateFromPng(in) : NULL;
    if (in) fclose(in);
    return image;
}

static int Save(const char *path, const void *data, size_t size) {
    FILE *out = fopen(path, "wb");
    int ok = out && fwrite(data, 1, size, out) == size;
    if (out && fclose(out) != 0) ok = 0;
    return ok;
}

static char *Join(const char *dir, const char *name) {
    char *path = malloc(strlen(dir) + strlen(name) + 2);
    if (path) sprintf(path, "%s/%s", dir, name);
    return path;
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "Usage: %s INPUT.png PROGRAM_OUTPUT.png STRATEGY WORK_DIR\n", argv[0]);
        return 2;
    }
    char err[256];
    const int strategy = od_strategy_find(argv[3]);
    CHECK(strategy >= 0, "no strategy %s", argv[3]);
    if (strategy < 0) return 1;

    /* What the header promises. */
    CHECK(strcmp(od_version(), OD_VERSION_STRING) == 0, "version %s, header %s", od_version(), OD_VERSION_STRING);
    CHECK(od_strategy_count() >= 9, "%d strategies", od_strategy_count());
    CHECK(od_strategy_find(od_strategy_name(strategy)) == strategy, "name of %s", argv[3]);
    CHECK(od_strategy_find("no such strategy") == -1, "an unknown name was found");
    CHECK(od_palette_size(od_default_palette()) == 16, "default palette of %zu", od_palette_size(od_default_palette()));
    {
        char expected[64];
        snprintf(expected, sizeof expected, "unknown strategy %d (0 to %d)", od_strategy_count(),
                 od_strategy_count() - 1);
        CHECK(od_dither(od_strategy_count(), od_default_palette(), NULL, OD_RGB8, 3, 1, 1, 0, 0, NULL, 1, 0, err,
                        sizeof err) == OD_ERROR_UNKNOWN_STRATEGY && strcmp(err, expected) == 0,
              "unknown strategy: %s", err);
    }
    {
        const uint32_t two[] = {0x000000, 0xFFFFFF};
        od_palette *custom = od_palette_new(two, 2, err, sizeof err);
        const uint8_t pixel[4] = {0, 0, 0, 0};
        uint8_t index = 0xEE;
        CHECK(custom && od_palette_colour(custom, 1) == 0xFFFFFF, "od_palette_new: %s", err);
        /* Black is the palette's entry 0 itself, whatever the strategy. */
        CHECK(od_dither(strategy, custom, pixel, OD_RGBA8, 4, 1, 1, 0, 0, &index, 1, 1, err, sizeof err) == OD_OK &&
                  index == 0,
              "black on a black and white palette: index %d, %s", index, err);
        od_palette_free(custom);
    }

    /* The calls that say more than the first version's. */
    CHECK(od_version_number() == OD_VERSION_NUMBER && OD_VERSION_NUMBER == 10000 * OD_VERSION_MAJOR +
                                                        100 * OD_VERSION_MINOR + OD_VERSION_PATCH,
          "version number %u", (unsigned)od_version_number());
    CHECK(strcmp(od_strerror(OD_ERROR_OUT_OF_MEMORY), "out of memory") == 0 && strcmp(od_strerror(1), "unknown error") == 0,
          "od_strerror: %s", od_strerror(OD_ERROR_OUT_OF_MEMORY));
    CHECK(od_limit(OD_LIMIT_PIXELS) == OD_MAX_PIXELS && od_limit(OD_LIMIT_PALETTE_PIXELS) == OD_MAX_PALETTE_PIXELS,
          "od_limit");
    {
        const uint32_t two[] = {0x000000, 0xFFFFFF}, same[] = {0x123456, 0x123456};
        od_palette *made = NULL;
        uint32_t colour = 0xABCDEF;
        CHECK(od_palette_new_ex(same, 2, &made, err, sizeof err) == OD_ERROR_BAD_PALETTE && made == NULL &&
                  strcmp(err, "colours 0 and 1 are the same (#123456)") == 0,
              "od_palette_new_ex of a repeated colour: %s", err);
        CHECK(od_palette_new_ex(two, 2, &made, err, sizeof err) == OD_OK && made, "od_palette_new_ex: %s", err);
        /* Black is an entry, not an error; an index past the end is one. */
        CHECK(od_palette_entry(made, 0, &colour) == OD_OK && colour == 0, "entry 0 is %06X", (unsigned)colour);
        CHECK(od_palette_entry(made, 2, &colour) == OD_ERROR_BAD_INDEX && colour == 0, "entry 2");
        od_palette_free(made);
        /* The default palette is freed like any other, without a cast. */
        od_palette_free(od_default_palette());
        CHECK(od_palette_size(od_default_palette()) == 16, "the default palette was freed");
    }
    {
        const char gpl[] = "GIMP Palette\n0 0 0\n255 255 255 white\n9 9\n";
        const char png_signature[] = "\x89PNG\r\n\x1a\n....";
        od_palette *made = NULL;
        CHECK(od_palette_from_text(gpl, sizeof gpl - 1, "two.gpl", &made, err, sizeof err) == OD_ERROR_BAD_PALETTE &&
                  strcmp(err, "two.gpl: line 4: expected R G B and an optional name") == 0,
              "od_palette_from_text: %s", err);
        CHECK(od_palette_from_text(gpl, 31, "two.gpl", &made, err, sizeof err) == OD_OK && od_palette_size(made) == 2,
              "od_palette_from_text: %s", err);
        od_palette_free(made);
        CHECK(od_palette_from_text(png_signature, sizeof png_signature - 1, "swatches.png", &made, err, sizeof err) ==
                  OD_ERROR_PALETTE_IMAGE && made == NULL,
              "od_palette_from_text of an image: %s", err);
    }
    {
        const char *missing = "/nonexistent/palette.gpl";
        od_file_error where = OD_FILE_ERROR_INIT;
        od_palette *made = NULL;
        CHECK(od_palette_load_ex(missing, &made, &where, err, sizeof err) == OD_ERROR_FILE && made == NULL &&
                  where.path == missing && where.errno_value == ENOENT,
              "od_palette_load_ex of a missing file: %s (errno %d)", err, where.errno_value);
    }

    /* The whole image against the program's output. */
    gdImagePtr input = Load(argv[1]), program = Load(argv[2]);
    CHECK(input && program && !gdImageTrueColor(program), "cannot read %s or %s", argv[1], argv[2]);
    if (!input || !program) return 1;
    const uint32_t width = gdImageSX(input), height = gdImageSY(input);
    uint8_t *rgb = malloc((size_t)width * height * 3);
    uint8_t *indices = malloc((size_t)width * height);
    uint8_t *expected = malloc((size_t)width * height);
    if (!rgb || !indices || !expected) return 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const int c = gdImageGetTrueColorPixel(input, (int)x, (int)y);
            uint8_t *p = rgb + ((size_t)y * width + x) * 3;
            p[0] = (uint8_t)gdTrueColorGetRed(c);
            p[1] = (uint8_t)gdTrueColorGetGreen(c);
            p[2] = (uint8_t)gdTrueColorGetBlue(c);
            expected[(size_t)y * width + x] = (uint8_t)gdImageGetPixel(program, (int)x, (int)y);
        }
    for (int i = 0; i < gdImageColorsTotal(program); ++i) {
        const uint32_t c = (uint32_t)gdImageRed(program, i) << 16 | (uint32_t)gdImageGreen(program, i) << 8 |
                           (uint32_t)gdImageBlue(program, i);
        CHECK(od_palette_colour(od_default_palette(), (size_t)i) == c, "palette entry %d", i);
    }
    const int code = od_dither(strategy, od_default_palette(), rgb, OD_RGB8, (size_t)width * 3, width, height, 0, 0,
                               indices, width, 0, err, sizeof err);
    CHECK(code == OD_OK, "od_dither: %d %s", code, err);
    CHECK(memcmp(indices, expected, (size_t)width * height) == 0, "indices differ from %s", argv[2]);

    /* The file job, and what the example program is checked with. */
    char *library_png = Join(argv[4], "library.png"), *rgb_path = Join(argv[4], "input.rgb");
    char *idx_path = Join(argv[4], "expected.idx"), *size_path = Join(argv[4], "size");
    char size[32];
    const int size_length = sprintf(size, "%u %u\n", (unsigned)width, (unsigned)height);
    CHECK(od_convert_file(strategy, od_default_palette(), argv[1], library_png, err, sizeof err) == OD_OK,
          "od_convert_file: %s", err);
    {
        /* A record from a newer header is read as far as this library
           knows it; one whose size was never set is refused. */
        struct {
            od_options options;
            int newer;
        } longer = {OD_OPTIONS_INIT, 1};
        od_options one_thread = OD_OPTIONS_INIT, unset = {0, 1, 0, 0, 0, NULL, NULL, 0};
        od_file_error where = OD_FILE_ERROR_INIT;
        char *again = Join(argv[4], "again.png");
        longer.options.size = sizeof longer;
        one_thread.threads = 1;
        CHECK(od_convert_file_ex(strategy, od_default_palette(), argv[1], again, &unset, NULL, err, sizeof err) ==
                  OD_ERROR_BAD_OPTIONS && strcmp(err, "options.size is 0; start from OD_OPTIONS_INIT") == 0,
              "options of size 0: %s", err);
        CHECK(od_convert_file_ex(strategy, od_default_palette(), argv[1], again, &longer.options, NULL, err, sizeof err) ==
                  OD_OK,
              "newer options: %s", err);
        CHECK(od_convert_file_ex(strategy, od_default_palette(), argv[1], again, &one_thread, &where, err, sizeof err) ==
                  OD_OK,
              "od_convert_file_ex: %s", err);
        CHECK(od_convert_file_ex(strategy, od_default_palette(), argv[4], again, NULL, &where, err, sizeof err) ==
                  OD_ERROR_FILE && where.path == argv[4] && where.errno_value == EISDIR,
              "a folder as input: %s (errno %d)", err, where.errno_value);
        free(again);
    }
    CHECK(Save(rgb_path, rgb, (size_t)width * height * 3) && Save(idx_path, expected, (size_t)width * height) &&
              Save(size_path, size, (size_t)size_length),
          "cannot write into %s", argv[4]);

    free(library_png);
    free(rgb_path);
    free(idx_path);
    free(size_path);
    free(rgb);
    free(indices);
    free(expected);
    gdImageDestroy(input);
    gdImageDestroy(program);
    if (failures) return 1;
    printf("c_api_test %s: %ux%u pixels as the program gives them\n", od_strategy_label(strategy), (unsigned)width,
           (unsigned)height);
    return 0;
}
