#!/bin/sh
# Peak memory of a program's --frames against the clip's length: the same
# moving-disc clip (640 x 426, APNG made by Pillow) of 50 and of 400 frames,
# into a GIF and an APNG with a palette chosen from every frame (two passes).
# Memory should not grow with the frames: one canvas is 1.1 MB, the whole
# 400 frames decoded 436 MB.
# Usage: frames_memory.sh BUILD_DIR SOURCE_DIR [PROGRAM]
set -eu
build=$1 source=$2 program=${3:-kestrel_ordered_dither_1d}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 - "$source/samples/chelsea.png" "$tmp" <<'PY'
import sys
from PIL import Image, ImageDraw
base = Image.open(sys.argv[1]).convert("RGB").resize((640, 426))
for n in (50, 400):
    frames = []
    for k in range(n):
        frame = base.copy()
        x = k * 2 % 600
        ImageDraw.Draw(frame).ellipse((x, 100, x + 40, 140), fill=(200, 40, 40))
        frames.append(frame)
    frames[0].save(f"{sys.argv[2]}/clip{n}.png", save_all=True, append_images=frames[1:], duration=40, loop=0)
PY
echo "uptime: $(uptime)"
echo "| frames | output | peak resident MB | wall s | CPU s | output bytes |"
echo "|---:|---|---:|---:|---:|---:|"
for n in 50 400; do
    for suffix in gif png; do
        /usr/bin/time -f "%M %e %U %S" -o "$tmp/time" "$build/bin/$program" -p auto:64 --frames \
            "$tmp/clip$n.png" "$tmp/out.$suffix"
        read -r rss wall user system <"$tmp/time"
        echo "| $n | $suffix | $(awk "BEGIN { printf \"%.1f\", $rss / 1024 }") | $wall |" \
             "$(awk "BEGIN { printf \"%.2f\", $user + $system }") | $(wc -c <"$tmp/out.$suffix") |"
    done
done
echo "uptime: $(uptime)"
