#!/bin/sh
# Builds everything, then prints the benchmark's tables, ready for the
# documentation: every converter, whole process, against ImageMagick's and
# Pillow's Floyd-Steinberg remap on a grainy photo, a photo scaled up, a
# pixel-art picture and every 24-bit colour once (each with its pixels per
# colour), on every core and again on two (taskset); each program with 16
# and with 256 colours chosen from a 1-megapixel photo; Python's dither
# against Pillow's quantize on a 2048 x 2048 array, on every core and on
# two; the strategies that take a palette with palettes of 2 to 256
# colours; and each fast plan strategy against its reference, per colour on
# one thread. Each table gives the load before and after.
#   sh scripts/bench.sh [IMAGE.png...]
#     BENCH_RUNS=N         runs per tool (5)
#     BENCH_BASELINE=REV   also the programs as built from git revision REV,
#                          in the same turns, each program's times given
#                          against theirs
#     BENCH_TWO_CORES=LIST the two cores of the two-core tables (2,3)
#     BENCH_SMOKE=1        a smoke run on the built tree: the sample photo,
#                          one run each, nothing recorded in docs/ (the test
#                          suite's check that the benchmark still runs)
set -e
cd "$(dirname "$0")/.."
runs="${BENCH_RUNS:-5}"
most=256
if [ "${BENCH_SMOKE:-}" = 1 ]; then
    runs=1
    most=16
    if [ $# -eq 0 ]; then
        # A crop of the sample photo: each table in a second or two.
        /usr/bin/python3 -c 'import sys; from PIL import Image
Image.open("samples/chelsea.png").convert("RGB").crop((200, 100, 232, 124)).save(sys.argv[1])' build/bench-smoke.png
        set -- build/bench-smoke.png
    fi
else
    # ImageMagick, Pillow and the scaled-up photo's source come with the
    # test suite's packages.
    sh scripts/test-deps.sh
    sh scripts/build.sh >/dev/null
fi
# A run on the usual images records what the benchmarks guide shows
# (docs/benchmark/), and docs/tables.py writes it into the guide.
record=build/bench
[ $# -eq 0 ] && record=docs/benchmark
mkdir -p build/bench "$record"
echo "uptime before: $(uptime)"
echo
if [ -n "${BENCH_BASELINE:-}" ]; then
    base=build/baseline
    rm -rf "$base/src"
    mkdir -p "$base/src"
    git archive "$BENCH_BASELINE" | tar -x -C "$base/src"
    cmake -S "$base/src" -B "$base/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDITHER_WEB=OFF >/dev/null
    cmake --build "$base/build" -j "$(nproc)" >/dev/null
    build/bin/program_benchmark --runs "$runs" --baseline "$base/build/bin" "$@" >"$record/programs.md"
else
    build/bin/program_benchmark --runs "$runs" "$@" >"$record/programs.md"
fi
cat "$record/programs.md"
echo
# A laptop's two cores: the same tables with the process held to two.
two="${BENCH_TWO_CORES:-2,3}"
taskset -c "$two" build/bin/program_benchmark --runs "$runs" "$@" >"$record/programs-two-cores.md"
cat "$record/programs-two-cores.md"
echo
# (On the photo given, where one is.)
build/bin/program_benchmark --runs "$runs" --automatic-palettes ${1:+"$1"} >"$record/automatic-palettes.md"
cat "$record/automatic-palettes.md"
echo
if [ -d build/python/ordered_dither ]; then
    PYTHONPATH=build/python /usr/bin/python3 bench/python_benchmark.py --runs "$runs" >"$record/python.md"
    cat "$record/python.md"
    echo
    PYTHONPATH=build/python taskset -c "$two" /usr/bin/python3 bench/python_benchmark.py --runs "$runs" \
        >"$record/python-two-cores.md"
    cat "$record/python-two-cores.md"
else
    echo "the Python module is not built: no Python figures" >&2
fi
echo
build/bin/palette_benchmark --runs "$runs" --most "$most" ${1:+"$1"}
echo
if [ -x build/bin/plan_benchmark ]; then
    if [ "${BENCH_SMOKE:-}" = 1 ]; then
        build/bin/plan_benchmark --benchmark_min_time=0.001
    else
        build/bin/plan_benchmark
    fi
else
    echo "Google Benchmark is missing (libbenchmark-dev): no per-colour figures" >&2
fi
echo
echo "uptime after: $(uptime)"
[ "$record" = build/bench ] || /usr/bin/python3 docs/tables.py
