#!/bin/sh
# Installs the build into a temporary prefix, and under DESTDIR, and checks
# that exactly the programs and their manual pages land there and that an
# installed program dithers like the one in the build tree.
# Usage: install_test.sh CMAKE BUILD_DIR GALLERY_TOOL SAMPLE.png PROGRAM...
set -u
cmake=$1 build=$2 gallery_tool=$3 sample=$4
shift 4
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

# Nothing but the programs: no test binaries, no gallery tool.
expected=$(printf '%s\n' "$@" dither_folder | sort)
[ "$(ls "$prefix/bin" | sort)" = "$expected" ] || fail "bin holds: $(ls "$prefix/bin" | tr '\n' ' ')"
export MANWIDTH=80 MANPAGER=cat PAGER=cat LC_ALL=C.UTF-8
for program in "$@"; do
    [ -x "$prefix/bin/$program" ] || fail "$program not installed"
    man -M "$prefix/share/man" "$program" 2>&1 | grep -q "^ *$program \\[-t\\] \\[-F\\] \\[-p PALETTE\\] \\[-s SIZE\\] INPUT" ||
        fail "man $program does not show its synopsis"
    man -M "$prefix/share/man" "$program" 2>&1 | head -n 1 | grep -q "^$(echo "$program" | tr a-z A-Z)(1) " ||
        fail "man $program shows another program's header"
done

man -M "$prefix/share/man" dither_folder 2>&1 | grep -q "^ *dither_folder \\[-j JOBS\\]" ||
    fail "man dither_folder does not show its synopsis"

# A 24x16 crop of the sample, through the installed first program.
"$gallery_tool" enlarge "$sample" 150 100 24 16 1 "$tmp/small.png" || exit 1
program=$1
PATH="$prefix/bin:$PATH" "$program" "$tmp/small.png" "$tmp/installed.png" ||
    fail "installed $program exited with $?"
"$build/bin/$program" "$tmp/small.png" "$tmp/built.png"
cmp -s "$tmp/installed.png" "$tmp/built.png" || fail "installed $program gives other bytes than the built one"

# A packager's staged install: DESTDIR goes before the prefix.
DESTDIR=$tmp/stage "$cmake" --install "$build" --prefix /usr >/dev/null 2>&1 || fail "DESTDIR install failed"
[ -x "$tmp/stage/usr/bin/$program" ] || fail "DESTDIR install has no usr/bin/$program"
[ -f "$tmp/stage/usr/share/man/man1/$program.1.gz" ] || fail "DESTDIR install has no usr/share/man/man1/$program.1.gz"

[ "$failures" -eq 0 ] || exit 1
echo "install: $# programs installed and checked"
