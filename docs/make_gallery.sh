#!/bin/sh
# Regenerates every picture in docs/gallery/ from the built programs: the
# palette swatch, each program's output on the sample photo, and a 4x
# enlargement of the same 64x48 crop by the cat's eye from the photo and from
# each output; then the same again with the PICO-8 palette
# (docs/palettes/pico-8.gpl) in docs/gallery/pico-8/. A program not built
# yet is skipped and its pictures are left as they are. The same build gives
# the same bytes on every run.
set -e
cd "$(dirname "$0")/.."
sh scripts/build.sh >/dev/null

sample=samples/chelsea.png
gallery=docs/gallery
palette=docs/palettes/pico-8.gpl
tool=build/docs/gallery_tool
eye="168 84 64 48 4"
mkdir -p "$gallery/pico-8"

"$tool" swatch "$gallery/palette.png"
"$tool" swatch "$palette" "$gallery/pico-8/palette.png"
"$tool" enlarge "$sample" $eye "$gallery/chelsea-eye.png"
for program in $(cut -d'|' -f2 build/strategies.txt); do
    if [ ! -x "build/bin/$program" ]; then
        echo "skipped $program: not built yet"
        continue
    fi
    "build/bin/$program" "$sample" "$gallery/$program.png"
    "$tool" enlarge "$gallery/$program.png" $eye "$gallery/$program-eye.png"
    "build/bin/$program" -p "$palette" "$sample" "$gallery/pico-8/$program.png"
    "$tool" enlarge "$gallery/pico-8/$program.png" $eye "$gallery/pico-8/$program-eye.png"
    echo "made $gallery/$program.png, $program-eye.png and their PICO-8 versions in $gallery/pico-8/"
done
