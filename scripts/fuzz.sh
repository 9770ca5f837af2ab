#!/bin/sh
# Builds the PNG fuzzer and that of the other formats with clang (AddressSanitizer and UBSan on) into
# build-fuzz/ and runs it for SECONDS (default 60), starting from the seeds
# in tests/fuzz/corpus. A crash, a sanitizer report or a difference from
# libpng's reading fails the run and leaves the input in build-fuzz/.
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
cmake --build build-fuzz -j "$(nproc)" --target png_fuzzer image_fuzzer
mkdir -p build-fuzz/corpus build-fuzz/image-corpus build-fuzz/image-seeds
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
PY
# One worker: the row loop's threads are tested elsewhere. libpng's own warnings, printed by libgd's decoder, are
# shut out with -close_fd_mask=2; the fuzzer's reports still reach the log.
# The PNG decoder gets the time asked for, the other formats' half of it.
log=build-fuzz/fuzz.log
if OMP_NUM_THREADS=1 build-fuzz/bin/png_fuzzer -max_total_time="$seconds" -close_fd_mask=2 \
    -dict=tests/fuzz/png.dict -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/fuzz/corpus >"$log" 2>&1 &&
    build-fuzz/bin/image_fuzzer -max_total_time="$((seconds / 2 + 1))" -close_fd_mask=2 \
    -artifact_prefix=build-fuzz/ build-fuzz/image-corpus build-fuzz/image-seeds >>"$log" 2>&1; then
    grep -E '^Done|DONE' "$log"
else
    tail -n 60 "$log" >&2
    echo "fuzz: failed; the input that did it is in build-fuzz/, the whole log in $log" >&2
    exit 1
fi
