#!/bin/sh
# Builds everything and checks that PROGRAM's fast plan strategy gives its
# reference's plan at every one of the 16,777,216 colours (minutes; not
# part of the test suite), with the fixed palette or with PALETTE, a palette
# file or a comma-separated list of #RRGGBB colours as the programs' -p
# takes it.
#   sh scripts/check_all_colours.sh PROGRAM [PALETTE]
# BENCH_SMOKE=1: every 4099th colour alone, on the built tree (the test
# suite's check that it still runs).
set -e
cd "$(dirname "$0")/.."
if [ "${BENCH_SMOKE:-}" = 1 ]; then
    exec build/bin/check_all_colours --every 4099 "$@"
fi
sh scripts/build.sh >/dev/null
exec build/bin/check_all_colours "$@"
