#!/bin/sh
# Peak resident memory of the converters on a 16-megapixel photo-like image,
# in bytes per pixel. A measurement, not a test: each program takes a few
# seconds, all nine with the photo made first well under a minute.
#   sh bench/memory.sh [PROGRAM...]    (default: every program)
# BENCH_SMOKE=1 makes it a smoke run on the built tree, on a 256 x 256 photo
# (the test suite's check that it still runs and prints its table). GNU time
# comes with the test suite's packages (scripts/test-deps.sh).
set -e
cd "$(dirname "$0")/.."
if [ ! -x /usr/bin/time ]; then
    echo "GNU time is missing (scripts/test-deps.sh installs it)" >&2
    exit 1
fi
width=4000
height=4000
if [ "${BENCH_SMOKE:-}" = 1 ]; then
    width=256
    height=256
else
    sh scripts/build.sh >/dev/null
    cmake --build build --target make_photo >/dev/null
fi
mkdir -p build/bench
photo=build/bench/photo-${width}x${height}.png
[ -f "$photo" ] || build/bin/make_photo "$width" "$height" "$photo"
if [ $# -eq 0 ]; then
    set -- $(cut -d'|' -f2 build/strategies.txt)
fi
echo "Peak resident memory on a $width x $height photo; uptime: $(uptime)"
echo
echo "| Program | Peak MB | Bytes a pixel | Budget (6 bytes a pixel + 50 MB) |"
echo "|---|---:|---:|---|"
for program in "$@"; do
    build/bin/make_photo 1 1 build/bench/out.png  # no earlier output to reuse
    /usr/bin/time -f %M -o build/bench/rss.txt build/bin/"$program" "$photo" build/bench/out.png
    awk -v p="$program" -v pixels=$((width * height)) '{
        bytes = $1 * 1024
        printf "| %s | %.1f | %.2f | %s |\n", p, bytes / 1e6, bytes / pixels,
               bytes <= 6 * pixels + 50e6 ? "within" : "OVER"
    }' build/bench/rss.txt
done
