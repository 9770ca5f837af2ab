#!/bin/sh
# Builds everything, the page included, and runs the whole test suite, the
# page's browser test included, installing first what only the tests need
# (scripts/test-deps.sh) and what the page needs (scripts/web_deps.sh). A
# build without tests fails it, and the last line says whether the AVX-512
# kernels were tested. Arguments go to ctest: `sh scripts/test.sh -L unit`
# runs the unit tests alone (the labels: README.md, "Tests").
set -e
cd "$(dirname "$0")/.."
sh scripts/test-deps.sh
sh scripts/web_deps.sh
sh scripts/build.sh
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)" "$@"
# Status 77: not tested on this machine, which the line says loudly.
build/bin/kernel_report || [ $? -eq 77 ]
