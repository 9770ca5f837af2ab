#!/bin/sh
# pip install --no-build-isolation of a copy of the source tree into a venv
# that sees Debian's packages, with no index to reach: the package builds
# with the system's CMake and setuptools, imports from the venv with the
# library linked in, and gives the program's indices.
# Usage: pip_install_test.sh SOURCE_DIR PROGRAM_DIR PYTHON
set -u
source=$1 programs=$2 python=$3
skip() {
    echo "$*"
    [ "${CI:-}" = true ] && exit 1
    exit 77
}
"$python" -c "import setuptools, pip, ensurepip" 2>/dev/null ||
    skip "pip, setuptools or venv is missing (sh scripts/test-deps.sh installs python3-pip, python3-setuptools, python3-venv)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A copy, so that the build writes nothing into the tree under test.
mkdir "$tmp/source"
(cd "$source" && tar cf - --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./node_modules \
    --exclude=./web/node_modules --exclude=./python/typecheck/node_modules .) |
    (cd "$tmp/source" && tar xf -) || exit 1
"$python" -m venv --system-site-packages "$tmp/venv" || exit 1
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
    "$tmp/venv/bin/python" -m pip install --no-build-isolation "$tmp/source" >"$tmp/pip.log" 2>&1 || {
    cat "$tmp/pip.log"
    exit 1
}
# The build keeps to its own folder, not a CMake build's build/.
[ ! -e "$tmp/source/build" ] || { echo "pip's build wrote into build/"; exit 1; }
mkdir "$tmp/work" && cd "$tmp/work" || exit 1
env -u PYTHONPATH "$tmp/venv/bin/python" - "$tmp/venv" "$programs" "$source/samples/chelsea.png" <<'PY' || exit 1
import os, subprocess, sys
import numpy
from PIL import Image
import ordered_dither, ordered_dither.dask
import ordered_dither.cluster  # and its folder runs, built too

venv, programs, sample = sys.argv[1:]
assert ordered_dither.__file__.startswith(venv), ordered_dither.__file__
assert "libordered_dither" not in open("/proc/self/maps").read()  # linked in
pixels = numpy.asarray(Image.open(sample).convert("RGB"))[:40, :60].copy()
Image.fromarray(pixels).save("crop.png")
for strategy in ordered_dither.STRATEGIES:
    program = os.path.join(programs, ordered_dither.PROGRAMS[ordered_dither.STRATEGIES.index(strategy)])
    subprocess.run([program, "crop.png", "program.png"], check=True)
    assert (numpy.asarray(Image.open("program.png")) == ordered_dither.dither(pixels, strategy)).all(), strategy
PY
# The commands: one file as the program converts it, byte for byte, and the
# cluster command's help.
"$tmp/venv/bin/ordered-dither" 2b -p auto:8 crop.png command.png || exit 1
"$programs/kestrel_ordered_dither_2b" -p auto:8 crop.png program.png || exit 1
cmp command.png program.png || { echo "ordered-dither and the program differ"; exit 1; }
"$tmp/venv/bin/ordered-dither-cluster" --help | grep -q "PROGRAM INPUT_DIR OUTPUT_DIR" ||
    { echo "ordered-dither-cluster --help"; exit 1; }
"$tmp/venv/bin/python" -m pip show ordered-dither | grep -q "^Version: " || exit 1
echo "pip install: built from the source with Debian's packages, imported from the venv, the programs' indices"
