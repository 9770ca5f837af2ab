#!/bin/sh
# Builds everything, tests included, with AddressSanitizer and UBSan into
# build-sanitize/ and runs the whole test suite there. Any report fails it.
# The page and the Python module are left out: neither the browser nor
# Debian's interpreter loads the sanitizer runtime, and the main build tests
# both against the programs.
set -e
cd "$(dirname "$0")/.."
sh scripts/test-deps.sh
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDITHER_SANITIZE=ON -DDITHER_WEB=OFF -DDITHER_PYTHON=OFF >/dev/null
cmake --build build-sanitize -j "$(nproc)"
# A report ends with status 86, so that it never passes for the status 1 of
# a refused input.
ASAN_OPTIONS=exitcode=86:detect_leaks=1 UBSAN_OPTIONS=exitcode=86:print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j "$(nproc)" \
    -E '^(ReadmeQuickStart|CellListBudget\..*|Driver\.OutOfMemoryIsOneLineAndStatusOne|LibraryErrors\.EveryEntryPointReportsRunningOutOfMemory|PluginHost\..*)$'
# Left out above, and run by the main build: the quick start links a C
# program without the sanitizer runtime, the table budget reads the heap
# through mallinfo2, which the sanitizer's allocator does not feed, and an
# address-space limit cannot hold the sanitizer's shadow memory; and the
# plug-in host unloads the library, whose tables and threads' records the
# leak check then counts as lost.
# Whether the AVX-512 kernels were tested (status 77: not on this machine).
build-sanitize/bin/kernel_report || [ $? -eq 77 ]
