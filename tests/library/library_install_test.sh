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
core=$(find "$prefix" -name libordered_dither_core.so.1)
[ -n "$library" ] && [ -n "$core" ] || {
    echo "FAIL: no libordered_dither.so.1 and libordered_dither_core.so.1 under the prefix"
    exit 1
}
libdir=$(dirname "$library")

# The files, the links from the development names to the versioned ones.
for file in "$prefix/include/ordered_dither.h" "$libdir/libordered_dither.a" "$libdir/libordered_dither_core.a" \
    "$libdir/pkgconfig/ordered-dither.pc" "$libdir/pkgconfig/ordered-dither-core.pc" \
    "$libdir/cmake/OrderedDither/OrderedDitherConfig.cmake" \
    "$libdir/cmake/OrderedDither/OrderedDitherConfigVersion.cmake"; do
    [ -f "$file" ] || fail "not installed: ${file#"$prefix"/}"
done
for name in libordered_dither libordered_dither_core; do
    [ "$(readlink "$libdir/$name.so")" = $name.so.1 ] || fail "$name.so is no link to .so.1"
    [ -f "$libdir/$(readlink "$libdir/$name.so.1")" ] || fail "$name.so.1 links to nothing"
    objdump -p "$libdir/$name.so.1" | grep -q "SONAME *$name\.so\.1\$" || fail "the SONAME of $name is not $name.so.1"
done

# The core needs no image codec; the whole library is whole by itself.
objdump -p "$core" | grep NEEDED | grep -i 'gd\|png\|libz\|jpeg\|X11' && fail "the core links an image codec"
objdump -p "$library" | grep -q 'NEEDED *libordered_dither_core' && fail "libordered_dither needs the core library"
# The file layer needs each format's own library, zlib, libdeflate (for
# PNG input) and the C and C++ runtimes, and nothing else (no libgd and
# what it drags in); a sanitized build needs the sanitizers' runtimes too.
extra=$(objdump -p "$library" | awk '$1 == "NEEDED" {print $2}' |
    grep -v -x -E 'lib(jpeg\.so\.62|webp\.so\.7|webpdemux\.so\.2|gif\.so\.7|tiff\.so\.6|png16\.so\.16|deflate\.so\.0|z\.so\.1|stdc\+\+\.so\.6|m\.so\.6|gcc_s\.so\.1|c\.so\.6)|ld-linux[-a-z0-9_]*\.so\.[0-9]' |
    { if [ -n "$c_flags" ]; then grep -v -x -E 'lib(asan|ubsan)\.so\.[0-9]+'; else cat; fi; } || true)
[ -z "$extra" ] || fail "libordered_dither needs more than the codecs and runtimes: $extra"

# Exactly the header's functions are exported, each library those of its
# own section, each in a version node of its own library; nothing else. The
# symbols files of the packages list each with its node, so that a new
# function cannot reach the packages unlisted (dpkg-gensymbols -c4 fails).
header=$prefix/include/ordered_dither.h
split=$(grep -n '^ \* The file layer: libordered_dither$' "$header" | cut -d: -f1)
[ -n "$split" ] || fail "the header has no file layer section"
head -n "$split" "$header" | grep -o '\bod_[a-z_]*(' | tr -d '(' | sort -u >"$tmp/declared-core"
grep -o '\bod_[a-z_]*(' "$header" | tr -d '(' | sort -u >"$tmp/declared-files"
for pair in "$core:core:ORDERED_DITHER_CORE:libordered-dither-core1" "$library:files:ORDERED_DITHER:libordered-dither1"; do
    file=${pair%%:*} rest=${pair#*:}
    part=${rest%%:*} rest=${rest#*:}
    prefix_node=${rest%%:*} package=${rest#*:}
    nm -D --defined-only "$file" | awk '$2 == "T" {print $3}' >"$tmp/versioned-$part"
    sed 's/@@.*$//' "$tmp/versioned-$part" | sort >"$tmp/exported-$part"
    cmp -s "$tmp/exported-$part" "$tmp/declared-$part" ||
        fail "$part: exported symbols differ from the header's: $(diff "$tmp/declared-$part" "$tmp/exported-$part" | grep '^[<>]' | tr '\n' ' ')"
    grep -v "@@${prefix_node}_[0-9]*\.[0-9]*\$" "$tmp/versioned-$part" | grep . && fail "$part exports functions outside its nodes"
    nm -D --defined-only "$file" | awk '$2 != "T" && $3 !~ /^'"$prefix_node"'_[0-9]+\.[0-9]+$/ {print}' | grep . &&
        fail "$part exports more than functions"
    sed -n 's/^ \([^ ]*\) [0-9.]*$/\1/p' "$source/debian/$package.symbols" | sort >"$tmp/listed-$part"
    { sed 's/@@/@/' "$tmp/versioned-$part"; nm -D --defined-only "$file" | awk '$2 == "A" {print $3 "@" $3}'; } |
        sort >"$tmp/found-$part"
    cmp -s "$tmp/listed-$part" "$tmp/found-$part" ||
        fail "debian/$package.symbols differs from what $part exports (sh tests/library/abi_test.sh BUILD . /usr/bin/python3 --symbols writes it): $(diff "$tmp/listed-$part" "$tmp/found-$part" | grep '^[<>]' | tr '\n' ' ')"
done
# The functions of the first release stay in its node.
for pair in "$core:ORDERED_DITHER_CORE_1.0" "$library:ORDERED_DITHER_1.0"; do
    for name in od_dither od_palette_new od_version_number; do
        nm -D --defined-only "${pair%%:*}" | grep -q " T $name@@${pair#*:}\$" || fail "$name is not in ${pair#*:}"
    done
done
nm -D --defined-only "$core" | grep -q ' T od_dither_ex@@ORDERED_DITHER_CORE_1.1$' || fail "od_dither_ex is not in ORDERED_DITHER_CORE_1.1"
nm -D --defined-only "$library" | grep -q ' T od_folder_open@@ORDERED_DITHER_1.1$' || fail "od_folder_open is not in ORDERED_DITHER_1.1"

# pkg-config, as the library's guide shows it.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion ordered-dither)" = "$(sed -n 's/^#define OD_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/ordered_dither.h")" ] ||
    fail "pkg-config's version is not the header's"
# (pkg-config ends its output with a space.)
cflags=$(pkg-config --cflags ordered-dither | sed 's/ *$//') libs=$(pkg-config --libs ordered-dither | sed 's/ *$//')
core_libs=$(pkg-config --libs ordered-dither-core | sed 's/ *$//')
static_libs=$(pkg-config --static --libs ordered-dither)
# A shared link gets the library's own flags alone: the codecs the static
# file layer needs are in Libs.private as the build resolved them, so no
# other module's file is read (nor needed) and none of its flags comes along.
[ "$cflags" = "-I$prefix/include" ] || fail "pkg-config --cflags gives: $cflags"
[ "$libs" = "-L$libdir -lordered_dither" ] || fail "pkg-config --libs gives: $libs"
[ "$core_libs" = "-L$libdir -lordered_dither_core" ] || fail "pkg-config --libs ordered-dither-core gives: $core_libs"
grep -q '^Requires' "$libdir/pkgconfig/ordered-dither.pc" "$libdir/pkgconfig/ordered-dither-core.pc" &&
    fail "an installed .pc file requires other modules"
# --static gives every archive a module of the template needs.
modules=$(sed -n 's/^Requires\.private://p' "$source/library/ordered-dither.pc.in")
[ -n "$modules" ] || fail "library/ordered-dither.pc.in names no codec module"
# shellcheck disable=SC2086
for lib in $(pkg-config --static --libs-only-l $modules) -ljpeg -lwebp -lwebpdemux -lgif -ltiff '-lpng[0-9]*' -lz -lstdc++ -lm; do
    echo " $static_libs " | grep -q -- " $lib " || fail "pkg-config --static --libs lacks $lib: $static_libs"
done
! echo " $static_libs " | grep -q -- "omp" || fail "pkg-config --static --libs names an OpenMP runtime: $static_libs"
gd_cflags=$(pkg-config --cflags gdlib) gd_libs=$(pkg-config --libs gdlib)
c99="-std=c99 -pedantic -Wall -Wextra -Werror $c_flags"
# shellcheck disable=SC2086
$cc $c99 $cflags $gd_cflags "$source/tests/library/c_api_test.c" -o "$tmp/c_shared" $libs $gd_libs ||
    fail "c_api_test does not build against the shared library"
objdump -p "$tmp/c_shared" | grep -q 'NEEDED *libordered_dither\.so\.1$' || fail "c_shared does not load the shared library"
# The static libraries with nothing but pkg-config's --static words: the
# core and the file layer wholly static, and the file layer's archive over
# the system's shared codecs.
if [ -z "$c_flags" ]; then
    # shellcheck disable=SC2046
    $cc -static $c99 $cflags "$source/examples/dither_raw.c" -o "$tmp/raw_static" \
        $(pkg-config --static --libs ordered-dither-core) >"$tmp/static.log" 2>&1 ||
        fail "cc -static with pkg-config --static --libs ordered-dither-core: $(grep -v warning "$tmp/static.log" | head -n 5)"
    objdump -p "$tmp/raw_static" | grep -q NEEDED && fail "the -static example needs shared libraries"
    # The file layer wholly static too: every codec comes as an archive.
    # shellcheck disable=SC2046
    $cc -static $c99 $cflags "$source/tests/library/convert_static.c" -o "$tmp/convert_static" \
        $(pkg-config --static --libs ordered-dither) >"$tmp/static.log" 2>&1 ||
        fail "cc -static with pkg-config --static --libs ordered-dither: $(grep -v warning "$tmp/static.log" | head -n 5)"
    objdump -p "$tmp/convert_static" 2>/dev/null | grep -q NEEDED && fail "the -static file layer needs shared libraries"
    if [ -x "$tmp/convert_static" ]; then
        "$programs/kestrel_ordered_dither_1d" "$source/samples/chelsea.png" "$tmp/program-static-1d.png"
        "$tmp/convert_static" "$source/samples/chelsea.png" "$tmp/static-1d.png" 1d || fail "convert_static failed"
        cmp -s "$tmp/static-1d.png" "$tmp/program-static-1d.png" ||
            fail "the wholly static od_convert_file gives other bytes than the program"
    fi
fi
# shellcheck disable=SC2046
$cc $c99 $cflags $gd_cflags "$source/tests/library/c_api_test.c" -o "$tmp/c_static" \
    -Wl,-Bstatic -lordered_dither -Wl,-Bdynamic \
    $(pkg-config --static --libs ordered-dither | sed 's/-lordered_dither //') $gd_libs ||
    fail "c_api_test does not build against the static libraries with pkg-config --static --libs"
objdump -p "$tmp/c_static" | grep -q 'libordered_dither' && fail "c_static needs the shared library"
# The archive's internals stay inside it: a C++ caller of its own WriteAll,
# Palette, DefaultPalette... links, and both its names and the library work.
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 $c_flags $cflags "$source/tests/library/own_names.cpp" -o "$tmp/own_names" \
    -Wl,-Bstatic -lordered_dither -Wl,-Bdynamic \
    $(pkg-config --static --libs ordered-dither | sed 's/-lordered_dither //') >"$tmp/own.log" 2>&1 ||
    fail "a caller with its own WriteAll does not link the static library: $(grep -m 3 'multiple definition\|error' "$tmp/own.log")"
if [ -x "$tmp/own_names" ]; then
    "$programs/kestrel_ordered_dither_1a" "$source/samples/chelsea.png" "$tmp/program-1a.png"
    "$tmp/own_names" "$source/samples/chelsea.png" "$tmp/own.png" || fail "own_names failed"
    cmp -s "$tmp/own.png" "$tmp/program-1a.png" || fail "own_names: od_convert_file gives other bytes than the program"
fi

# find_package, with the version asked for: 1.0 is found, 2.0 is not.
"$cmake" -S "$source/tests/library/find_package" -B "$tmp/find" -DCMAKE_PREFIX_PATH="$prefix" -DOD_WANT=1.0 \
    -DCMAKE_C_FLAGS="$c_flags" >"$tmp/find.log" 2>&1 && "$cmake" --build "$tmp/find" >>"$tmp/find.log" 2>&1 ||
    fail "find_package(OrderedDither 1.0) build: $(tail -n 20 "$tmp/find.log")"
[ -x "$tmp/find/c_api_test_static" ] && objdump -p "$tmp/find/c_api_test_static" | grep -q 'libordered_dither' &&
    fail "OrderedDither::ordered_dither_static links the shared library"
"$cmake" -S "$source/tests/library/find_package" -B "$tmp/find2" -DCMAKE_PREFIX_PATH="$prefix" -DOD_WANT=2.0 \
    >"$tmp/find2.log" 2>&1 && fail "find_package(OrderedDither 2.0) found version 1"

# The example, built with the guide's command: it dithers pixels alone,
# built against the core, and loads no image codec.
# shellcheck disable=SC2086
$cc $c_flags "$source/examples/dither_raw.c" $cflags $core_libs -o "$tmp/dither_raw" || fail "the example does not build"
LD_LIBRARY_PATH=$libdir ldd "$tmp/dither_raw" 2>&1 | grep -i 'libgd\|libpng\|libordered_dither\.so' &&
    fail "the pixels-only example loads the file layer or a codec"

# Each build on the sample, for a strategy that reads the 2x2 tile and one
# that reads linear light, against the program's output.
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
for label in 1d 3a; do
    case $label in 1d) program=kestrel_ordered_dither_1d ;; 3a) program=kestrel_ordered_dither_3a ;; esac
    "$programs/$program" "$source/samples/chelsea.png" "$tmp/program-$label.png" || fail "$program failed"
    for test in "$tmp/c_shared" "$tmp/c_static" "$tmp/find/c_api_test" "$tmp/find/c_api_test_static"; do
        [ -x "$test" ] || continue
        work=$tmp/work-$label-$(basename "$test")
        mkdir -p "$work"
        "$test" "$source/samples/chelsea.png" "$tmp/program-$label.png" $label "$work" || fail "$test $label"
        cmp -s "$work/library.png" "$tmp/program-$label.png" || fail "$test: od_convert_file gives other bytes than $program"
        cmp -s "$work/again.png" "$tmp/program-$label.png" || fail "$test: od_convert_file_ex gives other bytes than $program"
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
