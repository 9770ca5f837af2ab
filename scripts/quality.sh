#!/bin/sh
# Builds everything, then measures how close each converter and each peer
# (ImageMagick's and Pillow's remaps and their own palettes, pngquant, and no
# dither) comes to the test photos with every palette, and how fast each one
# is; writes the figures to docs/quality/results.json, draws
# docs/quality/quality-speed.png and .svg from them, writes their tables into
# docs/benchmarks.md and prints them.
#   sh scripts/quality.sh [PALETTE,...]      (QUALITY_RUNS=N: timed runs, 5)
# BENCH_SMOKE=1 makes it a smoke run on the built tree: a small crop of the
# sample photo, the fixed palette, one timed run, its tables printed and
# nothing recorded in docs/ (the test suite's check that it still runs).
set -e
cd "$(dirname "$0")/.."
export PYTHONDONTWRITEBYTECODE=1
if [ "${BENCH_SMOKE:-}" = 1 ]; then
    mkdir -p build/quality
    /usr/bin/python3 -c 'import sys; from PIL import Image
Image.open("samples/chelsea.png").convert("RGB").crop((160, 80, 224, 128)).save(sys.argv[1])' build/quality/smoke.png
    /usr/bin/python3 bench/quality/quality.py --runs 1 --palettes fixed --photos build/quality/smoke.png \
        --speed-image build/quality/smoke.png --json build/quality/smoke.json >/dev/null
    exec /usr/bin/python3 bench/quality/quality.py --report build/quality/smoke.json
fi
# ImageMagick and the Python packages are needed by this benchmark alone
# (and the last by its tests), so deps.sh leaves them out.
missing=
[ -x /usr/bin/convert ] || missing="$missing imagemagick"
[ -x /usr/bin/pngquant ] || missing="$missing pngquant"
for module in numpy:python3-numpy scipy:python3-scipy skimage:python3-skimage PIL:python3-pil \
    matplotlib:python3-matplotlib; do
    /usr/bin/python3 -c "import importlib.util as u, sys; sys.exit(u.find_spec('${module%%:*}') is None)" \
        2>/dev/null || missing="$missing ${module#*:}"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "packages the quality benchmark needs are missing; as root run:" >&2
        echo "  apt-get install$missing" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq $missing >/dev/null
fi
sh scripts/build.sh >/dev/null
# The photo that the speed benchmark makes from the sample, timed here too.
[ -f build/bench/photo-4mp.png ] || build/bin/program_benchmark --runs 1 >/dev/null
export PYTHONDONTWRITEBYTECODE=1
/usr/bin/python3 bench/quality/quality.py --runs "${QUALITY_RUNS:-5}" --json docs/quality/results.json \
    ${1:+--palettes "$1"}
/usr/bin/python3 bench/quality/chart.py docs/quality/results.json docs/quality/quality-speed
/usr/bin/python3 docs/tables.py
