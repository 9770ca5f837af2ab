#!/bin/sh
# Installs the build into a temporary prefix and uses the library from
# there as callers do: the files and symbols installed, C99 programs built
# through pkg-config (shared and static) and through find_package, and the
# example, each checked against the programs' own output.
# Usage: library_install_test.sh CMAKE BUILD_DIR SOURCE_DIR PROGRAM_DIR C_FLAGS
set -u
cmake=$1 build=$2 source=$3 programs=$4 c_flags=$5
cc=${CC:-cc}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
for tool in pkg-config "$cc" nm objdump; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is missing (sh scripts/test-deps.sh installs it)"
        [ "${CI:-}" = true ] && exit 1
        exit 77
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || {
    cat "$tmp/install.log"
    exit 1
}
library=$(find "$prefix" -name libordered_dither.so.1)
[ -n "$library" ] || {
    echo "FAIL: no libordered_dither.so.1 under the prefix"
    exit 1
}
libdir=$(dirname "$library")

# The files, the links from the development name to the versioned one.
for file in "$prefix/include/ordered_dither.h" "$libdir/libordered_dither.a" "$libdir/pkgconfig/ordered-dither.pc" \
    "$libdir/cmake/OrderedDither/OrderedDitherConfig.cmake" \
    "$libdir/cmake/OrderedDither/OrderedDitherConfigVersion.cmake"; do
    [ -f "$file" ] || fail "not installed: ${file#"$prefix"/}"
done
[ "$(readlink "$libdir/libordered_dither.so")" = libordered_dither.so.1 ] || fail "libordered_dither.so is no link to .so.1"
[ -f "$libdir/$(readlink "$library")" ] || fail "libordered_dither.so.1 links to nothing"
objdump -p "$library" | grep -q 'SONAME *libordered_dither\.so\.1$' || fail "the SONAME is not libordered_dither.so.1"

# Exactly the header's functions are exported, nothing else.
nm -D --defined-only "$library" | awk '{print $3}' | sort >"$tmp/exported"
grep -o '\bod_[a-z_]*(' "$prefix/include/ordered_dither.h" | tr -d '(' | sort -u >"$tmp/declared"
cmp -s "$tmp/exported" "$tmp/declared" ||
    fail "exported symbols differ from the header's functions: $(diff "$tmp/declared" "$tmp/exported" | grep '^[<>]' | tr '\n' ' ')"
nm -D --defined-only "$library" | awk '$2 != "T" {print}' | grep . && fail "exported symbols other than functions"

# pkg-config, as the library's guide shows it.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion ordered-dither)" = "$(sed -n 's/^#define OD_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/ordered_dither.h")" ] ||
    fail "pkg-config's version is not the header's"
# (pkg-config ends its output with a space.)
cflags=$(pkg-config --cflags ordered-dither | sed 's/ *$//') libs=$(pkg-config --libs ordered-dither | sed 's/ *$//')
static_libs=$(pkg-config --static --libs ordered-dither)
[ "$cflags" = "-I$prefix/include" ] || fail "pkg-config --cflags gives: $cflags"
[ "$libs" = "-L$libdir -lordered_dither" ] || fail "pkg-config --libs gives: $libs"
for lib in -lgd -lpng -lstdc++ -lm; do
    echo " $static_libs " | grep -q -- " $lib " || fail "pkg-config --static --libs lacks $lib: $static_libs"
done
! echo " $static_libs " | grep -q -- "omp" || fail "pkg-config --static --libs names an OpenMP runtime: $static_libs"
gd_cflags=$(pkg-config --cflags gdlib) gd_libs=$(pkg-config --libs gdlib)
c99="-std=c99 -pedantic -Wall -Wextra -Werror $c_flags"
# shellcheck disable=SC2086
$cc $c99 $cflags $gd_cflags "$source/tests/library/c_api_test.c" -o "$tmp/c_shared" $libs $gd_libs ||
    fail "c_api_test does not build against the shared library"
objdump -p "$tmp/c_shared" | grep -q 'NEEDED *libordered_dither\.so\.1$' || fail "c_shared does not load the shared library"
# The static library, picked by name beside the shared one.
# shellcheck disable=SC2086
$cc $c99 $cflags $gd_cflags "$source/tests/library/c_api_test.c" -o "$tmp/c_static" \
    $(echo "$static_libs" | sed 's/-lordered_dither/-l:libordered_dither.a/') $gd_libs ||
    fail "c_api_test does not build against the static library"
objdump -p "$tmp/c_static" | grep -q 'libordered_dither' && fail "c_static needs the shared library"

# find_package, with the version asked for: 1.0 is found, 2.0 is not.
"$cmake" -S "$source/tests/library/find_package" -B "$tmp/find" -DCMAKE_PREFIX_PATH="$prefix" -DOD_WANT=1.0 \
    -DCMAKE_C_FLAGS="$c_flags" >"$tmp/find.log" 2>&1 && "$cmake" --build "$tmp/find" >>"$tmp/find.log" 2>&1 ||
    fail "find_package(OrderedDither 1.0) build: $(tail -n 20 "$tmp/find.log")"
"$cmake" -S "$source/tests/library/find_package" -B "$tmp/find2" -DCMAKE_PREFIX_PATH="$prefix" -DOD_WANT=2.0 \
    >"$tmp/find2.log" 2>&1 && fail "find_package(OrderedDither 2.0) found version 1"

# The example, built with the guide's command.
# shellcheck disable=SC2086
$cc $c_flags "$source/examples/dither_raw.c" $cflags $libs -o "$tmp/dither_raw" || fail "the example does not build"

# Each build on the sample, for a strategy that reads the 2x2 tile and one
# that reads linear light, against the program's output.
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
for label in 1d 3a; do
    case $label in 1d) program=kestrel_ordered_dither_1d ;; 3a) program=kestrel_ordered_dither_3a ;; esac
    "$programs/$program" "$source/samples/chelsea.png" "$tmp/program-$label.png" || fail "$program failed"
    for test in "$tmp/c_shared" "$tmp/c_static" "$tmp/find/c_api_test"; do
        [ -x "$test" ] || continue
        work=$tmp/work-$label-$(basename "$test")
        mkdir -p "$work"
        "$test" "$source/samples/chelsea.png" "$tmp/program-$label.png" $label "$work" || fail "$test $label"
        cmp -s "$work/library.png" "$tmp/program-$label.png" || fail "$test: od_convert_file gives other bytes than $program"
    done
    work=$tmp/work-$label-c_shared
    if [ -x "$tmp/dither_raw" ] && [ -f "$work/size" ]; then
        # shellcheck disable=SC2046
        "$tmp/dither_raw" $(cat "$work/size") $label <"$work/input.rgb" >"$tmp/example.idx" || fail "the example failed"
        cmp -s "$tmp/example.idx" "$work/expected.idx" || fail "the example's indices differ from $program's"
    fi
done
if [ -x "$tmp/dither_raw" ]; then
    "$tmp/dither_raw" 4 4 </dev/null >/dev/null 2>"$tmp/short.err" && fail "the example took short input"
    grep -q 'expected 48 bytes of RGB' "$tmp/short.err" || fail "the example's message: $(cat "$tmp/short.err")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "library install: header, symbols, pkg-config, static, find_package and the example checked"
