#!/bin/sh
# Installs the build into a temporary prefix and imports ordered_dither from
# there with Debian's python3: the files land in Debian's layout, the
# extension finds the installed library (not the build tree's), its results
# are the program's, and the README's Python example runs as written.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR PROGRAM_DIR PYTHON
set -u
cmake=$1 build=$2 source=$3 programs=$4 python=$5
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || {
    cat "$tmp/install.log"
    exit 1
}
site=$prefix/lib/python3/dist-packages
for file in __init__.py py.typed _ordered_dither.pyi; do
    [ -f "$site/ordered_dither/$file" ] || fail "not installed: lib/python3/dist-packages/ordered_dither/$file"
done
extension=$(ls "$site"/ordered_dither/_ordered_dither.*.so 2>/dev/null)
[ -n "$extension" ] || fail "no extension under lib/python3/dist-packages/ordered_dither"

# Away from the build tree, with the build tree's library out of reach.
mkdir "$tmp/work" && ln -s "$source/samples" "$tmp/work/samples"
cd "$tmp/work" || exit 1
export PYTHONPATH="$site"
"$python" - "$prefix" "$programs" <<'PY' || fail "the installed module"
import os, subprocess, sys
import numpy
from PIL import Image
import ordered_dither

prefix, programs = sys.argv[1:]
assert ordered_dither.__file__.startswith(prefix), ordered_dither.__file__
maps = open("/proc/self/maps").read()
library = [line.split()[-1] for line in maps.splitlines() if "libordered_dither.so" in line]
assert library and all(path.startswith(prefix) for path in library), library
pixels = numpy.asarray(Image.open("samples/chelsea.png").convert("RGB"))[:40, :60].copy()
Image.fromarray(pixels).save("crop.png")
subprocess.run([os.path.join(programs, "kestrel_ordered_dither_1d"), "crop.png", "program.png"], check=True)
assert (numpy.asarray(Image.open("program.png")) == ordered_dither.dither(pixels, "1d")).all()
PY

# The README's example, its first python block.
awk '/^```python$/ {on = 1; next} on && /^```$/ {exit} on {print}' "$source/README.md" >example.py
[ "$(wc -l <example.py)" -eq 5 ] || fail "the README's example is not five lines: $(cat example.py)"
"$python" example.py || fail "the README's example fails"
"$programs/kestrel_ordered_dither_2b" samples/chelsea.png program-2b.png
"$python" - <<'PY' || fail "the README's example does not write the program's pixels"
import numpy
from PIL import Image
a, b = Image.open("chelsea-2b.png"), Image.open("program-2b.png")
assert a.mode == b.mode == "P" and (numpy.asarray(a) == numpy.asarray(b)).all()
assert a.getpalette()[:48] == b.getpalette()[:48]
PY

[ "$failures" -eq 0 ] || exit 1
echo "python install: imported from the prefix, the program's pixels, the README's example runs"
