#!/bin/sh
# Builds the converters and dithers the bundled sample photo.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
sh scripts/build.sh >/dev/null
out="$PWD/build/chelsea-1a.png"
build/bin/kestrel_ordered_dither_1a samples/chelsea.png "$out"
echo "dithered samples/chelsea.png -> $out"
