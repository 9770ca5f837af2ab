#!/bin/sh
# Builds the PNG fuzzer, that of the other formats, that of animations and
# that of colour histograms' bytes with clang (AddressSanitizer and UBSan
# on) into build-fuzz/ and runs them for SECONDS (default 60), starting
# from the seeds in tests/fuzz/corpus and tests/fuzz/histogram-corpus. A
# crash, a sanitizer report or a difference from libpng's reading fails the
# run and leaves the input in build-fuzz/.
set -e
cd "$(dirname "$0")/.."
seconds=${1:-60}
sh scripts/deps.sh

# clang and its fuzzer runtime are not on a new machine.
probe=$(mktemp -d)
cat >"$probe/probe.cpp" <<'CPP'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
CPP
if ! clang++ -fsanitize=fuzzer,address "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
        rm -rf "$probe"
        echo "clang with its fuzzer runtime is missing; as root run:" >&2
        echo "  apt-get install clang libclang-rt-dev" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-dev >/dev/null
fi
rm -rf "$probe"

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDITHER_SANITIZE=ON -DDITHER_FUZZ=ON -DBUILD_TESTING=OFF -DDITHER_WEB=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target png_fuzzer image_fuzzer animation_fuzzer histogram_fuzzer
mkdir -p build-fuzz/corpus build-fuzz/image-corpus build-fuzz/image-seeds build-fuzz/animation-corpus build-fuzz/histogram-corpus
# Seeds for the other formats, made here by Pillow: a small photo crop in
# each, with and without alpha where the format keeps it.
/usr/bin/python3 - build-fuzz/image-seeds <<'PY'
import sys
from PIL import Image
crop = Image.open("samples/chelsea.png").convert("RGB").crop((200, 100, 224, 116))
for name, image in (("rgb", crop), ("rgba", crop.convert("RGBA")), ("grey", crop.convert("L"))):
    for extension, options in ((".jpg", {"quality": 80}), (".webp", {}), (".webp", {"lossless": True}),
                               (".gif", {}), (".tif", {}), (".tif", {"compression": "tiff_lzw"}), (".bmp", {})):
        if image.mode == "RGBA" and extension in (".jpg", ".bmp"):
            continue
        tag = "-".join(str(v) for v in options.values())
        image.save(f"{sys.argv[1]}/{name}{tag}{extension}", **options)
# What the readers do beyond a still picture: animations (a later frame
# smaller than the screen), interlaced GIF, a JPEG turned by its EXIF
# Orientation, a progressive JPEG, a TIFF with its own Orientation.
out = sys.argv[1]
frames = [crop.convert("RGB"), crop.transpose(Image.Transpose.FLIP_LEFT_RIGHT).convert("RGB")]
frames[0].save(f"{out}/anim.gif", save_all=True, append_images=frames[1:], duration=50, loop=0)
frames[0].save(f"{out}/interlaced.gif", interlace=True)
frames[0].save(f"{out}/anim.webp", save_all=True, append_images=frames[1:], duration=50, lossless=True)
frames[0].save(f"{out}/anim.png", save_all=True, append_images=frames[1:], duration=50, disposal=[0, 2], blend=[0, 1])
exif = Image.Exif()
exif[0x0112] = 6
frames[0].save(f"{out}/turned.jpg", exif=exif)
frames[0].save(f"{out}/progressive.jpg", progressive=True)
frames[0].save(f"{out}/turned.tif", tiffinfo={274: 8})
PY
# BMPs no encoder at hand writes: 16-bit bit fields and RLE8 runs with a move.
/usr/bin/python3 - build-fuzz/image-seeds <<'PY'
import struct, sys
def bmp(width, height, depth, compression, extra, data):
    offset = 14 + 40 + len(extra)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, depth, compression, len(data), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + extra + data
table = bytes([0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0])
with open(f"{sys.argv[1]}/fields565.bmp", "wb") as f:
    f.write(bmp(2, 2, 16, 3, struct.pack("<III", 0xF800, 0x07E0, 0x001F), struct.pack("<4H", 0xF800, 0x07E0, 0x001F, 0xFFFF)))
with open(f"{sys.argv[1]}/runs.bmp", "wb") as f:
    f.write(bmp(4, 3, 8, 1, table, bytes([2, 1, 0, 0, 0, 3, 3, 2, 1, 0, 0, 2, 1, 1, 2, 3, 0, 1])))
with open(f"{sys.argv[1]}/runs4.bmp", "wb") as f:
    f.write(bmp(4, 2, 4, 2, table, bytes([4, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 1])))
PY
# One worker: the row loop's threads are tested elsewhere. Anything a codec library prints is shut out with
# -close_fd_mask=2; the fuzzer's reports still reach the log.
# The PNG decoder gets the time asked for, the other formats' half of it,
# colour histograms' bytes a quarter.
log=build-fuzz/fuzz.log
if OMP_NUM_THREADS=1 build-fuzz/bin/png_fuzzer -max_total_time="$seconds" -close_fd_mask=2 \
    -dict=tests/fuzz/png.dict -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/fuzz/corpus >"$log" 2>&1 &&
    build-fuzz/bin/image_fuzzer -max_total_time="$((seconds / 2 + 1))" -close_fd_mask=2 \
    -artifact_prefix=build-fuzz/ build-fuzz/image-corpus build-fuzz/image-seeds >>"$log" 2>&1 &&
    build-fuzz/bin/animation_fuzzer -max_total_time="$((seconds / 2 + 1))" -close_fd_mask=2 \
    -artifact_prefix=build-fuzz/ build-fuzz/animation-corpus build-fuzz/image-seeds >>"$log" 2>&1 &&
    build-fuzz/bin/histogram_fuzzer -max_total_time="$((seconds / 4 + 1))" -artifact_prefix=build-fuzz/ \
    build-fuzz/histogram-corpus tests/fuzz/histogram-corpus >>"$log" 2>&1; then
    grep -E '^Done|DONE' "$log"
else
    tail -n 60 "$log" >&2
    echo "fuzz: failed; the input that did it is in build-fuzz/, the whole log in $log" >&2
    exit 1
fi
