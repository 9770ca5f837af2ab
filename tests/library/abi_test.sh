#!/bin/sh
# Holds both libraries' ABI (abidw's description of every exported function,
# its version node and the records it reaches) to the baselines kept in
# library/abi/: a change that removes or alters a function or a record, or
# moves a function to another node, fails; new functions in the newest node
# and members appended to od_options or od_file_error pass. The check is
# first tried on changes made to a baseline, each of which it must tell.
#
# When a change to the ABI is meant (a new release's node, say), refresh the
# baselines from a Release build and commit them with the change:
#   sh tests/library/abi_test.sh build . /usr/bin/python3 --update
# A new function needs its line in the packages' symbols files; --symbols
# writes them from the build (each function since its node's release).
# Usage: abi_test.sh BUILD_DIR SOURCE_DIR PYTHON [--update | --symbols]
set -u
export LC_ALL=C
build=$1 source=$2 python=$3 update=${4:-}
for tool in abidw abidiff; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is missing (sh scripts/test-deps.sh installs abigail-tools)"
        [ "${CI:-}" = true ] && exit 1
        exit 77
    fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
header=$source/include/ordered_dither.h
major=$(sed -n 's/^#define OD_VERSION_MAJOR \([0-9]*\)$/\1/p' "$header")
minor=$(sed -n 's/^#define OD_VERSION_MINOR \([0-9]*\)$/\1/p' "$header")
failures=0
for pair in ordered_dither:ORDERED_DITHER ordered_dither_core:ORDERED_DITHER_CORE; do
    name=${pair%%:*} node=${pair#*:}_$major.$minor
    library=$build/library/lib$name.so.1
    baseline=$source/library/abi/lib$name.abi
    [ -f "$library" ] || {
        echo "FAIL: no $library (build the project first)"
        exit 1
    }
    # Only the interface's own types, with no path of this machine in them.
    abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --drop-undefined-syms \
        --headers-dir "$source/include" --drop-private-types --exported-interfaces-only --type-id-style hash \
        --out-file "$tmp/$name.abi" "$library" || {
        echo "FAIL: abidw could not read $library"
        exit 1
    }
    sed -i "s|path='$source/|path='|; s|path='$(cd "$source" && pwd -P)/|path='|" "$tmp/$name.abi"
    if [ "$update" = --update ]; then
        mkdir -p "$(dirname "$baseline")"
        cp "$tmp/$name.abi" "$baseline"
        echo "wrote $baseline"
        continue
    fi
    if [ "$update" = --symbols ]; then
        # Each function since the release of its node: NODE_1.1 since 1.1.0.
        case $name in ordered_dither) package=libordered-dither1 ;; *) package=libordered-dither-core1 ;; esac
        symbols=$source/debian/$package.symbols
        {
            head -n 2 "$symbols"
            nm -D --defined-only "$library" | awk '$2 == "A" {print $3 "@" $3} $2 == "T" {sub("@@", "@", $3); print $3}' |
                sort | sed 's/^\(.*_\([0-9]*\)\.\([0-9]*\)\)$/ \1 \2.\3.0/'
        } >"$tmp/symbols" && mv "$tmp/symbols" "$symbols"
        echo "wrote $symbols"
        continue
    fi
    [ -f "$baseline" ] || {
        echo "FAIL: no baseline $baseline"
        exit 1
    }
    if [ "$name" = ordered_dither ]; then
        "$python" "$source/tests/library/abi_check.py" abidiff --self-test "$baseline" "$node" ||
            failures=$((failures + 1))
    fi
    "$python" "$source/tests/library/abi_check.py" abidiff "$baseline" "$tmp/$name.abi" "$node" || {
        echo "FAIL: lib$name's ABI breaks its baseline (a change meant: see the refresh command in $0)"
        failures=$((failures + 1))
    }
done
[ "$failures" -eq 0 ] || exit 1
[ -n "$update" ] || echo "ABI: both libraries only add to their baselines, in the nodes of $major.$minor"
