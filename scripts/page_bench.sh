#!/bin/sh
# Times the page through all nine strategies on two 6-megapixel photos in
# headless Chromium: the grainy benchmark photo (close to one colour per
# pixel) and the sample photo scaled to 3000 x 1995 (a few pixels per
# colour); then measures its memory per source pixel, longest main-thread
# task, results' arrival and Cancel's latency on a 12-megapixel JPEG (the
# sample photo scaled to 4000 x 3000), and the memory left after a
# 48-megapixel photo is replaced by a small one, at desktop and phone size.
# Extra arguments go to bench/page_benchmark.py (--runs N, --core
# simd,portable).
# BENCH_SMOKE=1 makes it a smoke run on the built tree, with small pictures
# (the test suite's check that it still runs and prints its tables).
set -e
cd "$(dirname "$0")/.."
if [ "${BENCH_SMOKE:-}" = 1 ]; then
    mkdir -p build/bench/page-smoke
    small=build/bench/page-smoke
    build/bin/make_photo 240 160 $small/grainy.png
    build/bin/make_photo 640 480 $small/huge.png
    /usr/bin/python3 -c 'import sys; from PIL import Image
photo = Image.open(sys.argv[1]).convert("RGB")
photo.save(sys.argv[2])
photo.resize((400, 300)).save(sys.argv[3], quality=90)' samples/chelsea.png $small/chelsea.png $small/chelsea.jpg
    exec /usr/bin/python3 bench/page_benchmark.py --page build/web "$@" --phone-photo $small/chelsea.jpg \
        --huge $small/huge.png $small/grainy.png $small/chelsea.png
fi
sh scripts/web_deps.sh
sh scripts/build.sh >/dev/null
cmake --build build --target make_photo >/dev/null
mkdir -p build/bench/page
[ -f build/bench/page/grainy-6mp.png ] || build/bin/make_photo 3000 2000 build/bench/page/grainy-6mp.png
[ -f build/bench/page/grainy-48mp.png ] || build/bin/make_photo 8000 6000 build/bench/page/grainy-48mp.png
[ -f build/bench/page/chelsea-6mp.png ] || /usr/bin/python3 -c 'import sys; from PIL import Image
Image.open(sys.argv[1]).convert("RGB").resize((3000, 1995), Image.Resampling.LANCZOS).save(sys.argv[2])' \
    samples/chelsea.png build/bench/page/chelsea-6mp.png
[ -f build/bench/page/chelsea-12mp.jpg ] || /usr/bin/python3 -c 'import sys; from PIL import Image
Image.open(sys.argv[1]).convert("RGB").resize((4000, 3000), Image.Resampling.LANCZOS).save(sys.argv[2], quality=90)' \
    samples/chelsea.png build/bench/page/chelsea-12mp.jpg
uptime
/usr/bin/python3 bench/page_benchmark.py --page build/web "$@" --phone-photo build/bench/page/chelsea-12mp.jpg \
    --huge build/bench/page/grainy-48mp.png build/bench/page/grainy-6mp.png build/bench/page/chelsea-6mp.png
uptime
