#!/bin/sh
# Configures and builds everything into build/ (Release); it installs
# nothing (scripts/sample.sh and scripts/test.sh run the deps scripts first).
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
