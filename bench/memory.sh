#!/bin/sh
# Peak resident memory of the converters on a 16-megapixel photo-like image,
# in bytes per pixel. A measurement, not a test: each program takes a few
# seconds, all nine with the photo made first well under a minute.
#   sh bench/memory.sh [PROGRAM...]    (default: every program)
set -e
cd "$(dirname "$0")/.."
sh scripts/build.sh >/dev/null
cmake --build build --target make_photo >/dev/null
if [ ! -x /usr/bin/time ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "GNU time is missing; as root run: apt-get install time" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
fi

width=4000
height=4000
photo=build/bench/photo-${width}x${height}.png
[ -f "$photo" ] || build/bin/make_photo "$width" "$height" "$photo"
if [ $# -eq 0 ]; then
    set -- $(cut -d'|' -f2 build/strategies.txt)
fi
for program in "$@"; do
    build/bin/make_photo 1 1 build/bench/out.png  # no earlier output to reuse
    /usr/bin/time -f %M -o build/bench/rss.txt build/bin/"$program" "$photo" build/bench/out.png
    awk -v p="$program" -v pixels=$((width * height)) '{
        bytes = $1 * 1024
        printf "%s: peak %.1f MB for %d pixels, %.2f bytes/pixel (budget 6 bytes/pixel + 50 MB: %s)\n",
               p, bytes / 1e6, pixels, bytes / pixels, bytes <= 6 * pixels + 50e6 ? "within" : "OVER"
    }' build/bench/rss.txt
done
