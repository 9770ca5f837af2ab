#!/bin/sh
# A benchmark or measuring script the guides name, in its smoke mode
# (BENCH_SMOKE=1: a tiny picture, one run, on the built tree): it must still
# run and print its table. Its figures are not checked.
#   smoke_test.sh SOURCE_DIR NAME
# Status 77: what the script needs is not built here (never under CI).
set -u
source=$1
name=$2
cd "$source"
export BENCH_SMOKE=1 PYTHONDONTWRITEBYTECODE=1
need() {
    [ -e "$1" ] && return 0
    echo "not built: $1"
    [ "${CI:-}" = true ] && exit 1
    exit 77
}
case $name in
    bench) command="sh scripts/bench.sh" ;;
    python) need build/python/ordered_dither
            command="env PYTHONPATH=build/python /usr/bin/python3 bench/python_benchmark.py" ;;
    cluster) need build/python/ordered_dither
             command="env PYTHONPATH=build/python /usr/bin/python3 bench/cluster_benchmark.py 2a" ;;
    page) need build/web/index.html
          command="sh scripts/page_bench.sh" ;;
    memory) command="sh bench/memory.sh" ;;
    quality) command="sh scripts/quality.sh" ;;
    check_all_colours) command="sh scripts/check_all_colours.sh kestrel_ordered_dither_2b" ;;
    *) echo "smoke_test.sh: no benchmark $name" >&2; exit 2 ;;
esac
out=$(mktemp)
trap 'rm -f "$out"' EXIT
$command >"$out" 2>&1
status=$?
if [ $status -ne 0 ]; then
    cat "$out"
    echo "FAIL: $command ended with status $status"
    exit 1
fi
# A table: a markdown rule, or the colour check's one result line.
if ! grep -q -e '^|---' -e 'give the reference plan' "$out"; then
    cat "$out"
    echo "FAIL: $command printed no table"
    exit 1
fi
echo "$command: ran and printed its table"
