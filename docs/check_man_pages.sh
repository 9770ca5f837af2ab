#!/bin/sh
# Checks the manual pages: groff finds nothing to warn about, man renders
# every page, also by name from a man1 hierarchy as after an install, every
# program given has a page of its own, up to date with its template, whose
# header and NAME line name that program.
# Usage: check_man_pages.sh MAN_SOURCE_DIR STRATEGY_LISTING PROGRAM...
set -u
src=$1
listing=$2
shift 2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/man1" "$tmp/generated"
cp -P "$src"/*.1 "$tmp/man1/"
export MANWIDTH=80 MANPAGER=cat PAGER=cat LC_ALL=C.UTF-8

for page in "$tmp"/man1/*.1; do
    name=$(basename "$page" .1)
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$name.1: groff: $warnings"
    man -l "$page" >"$tmp/$name.txt" 2>"$tmp/$name.err" || fail "man -l $name.1 exited with $?"
    [ -s "$tmp/$name.err" ] && fail "man -l $name.1: $(cat "$tmp/$name.err")"
    man -M "$tmp" "$name" >"$tmp/$name.by-name.txt" 2>&1 || fail "man $name: $(cat "$tmp/$name.by-name.txt")"
    cmp -s "$tmp/$name.txt" "$tmp/$name.by-name.txt" || fail "man $name differs from man -l $name.1"
    # The header and the whatis entry name the page's own program.
    title=$(echo "$name" | tr a-z A-Z)
    head -n 1 "$tmp/$name.txt" | grep -q "^$title(1) " || fail "$name.1's header is not $title(1)"
    lexgrog "$page" 2>&1 | grep -q ": \"$name - " || fail "$name.1's NAME line does not name $name"
done
grep -q 'dither_folder \[-j JOBS\] \[-m MEMORY\] \[-f\] \[-r\] \[-v\] \[-t\] \[-F\]' "$tmp/dither_folder.txt" ||
    fail "dither_folder.1 lacks its synopsis"

# The programs' pages are made from one template; none may drift from it.
sh "$(dirname "$0")/make_man_pages.sh" "$tmp/generated" "$listing" || fail "make_man_pages.sh failed"
for page in "$tmp"/generated/*.1; do
    name=$(basename "$page")
    cmp -s "$page" "$src/$name" || fail "$name is not what docs/make_man_pages.sh makes: run it"
done

for program in "$@"; do
    rendered=$tmp/$program.txt
    if [ ! -f "$src/$program.1" ] || [ -L "$src/$program.1" ]; then
        fail "$program has no manual page $program.1 of its own"
        continue
    fi
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'PALETTE FILES' 'EXIT STATUS' DIAGNOSTICS ENVIRONMENT \
                   EXAMPLE 'SEE ALSO'; do
        grep -qx "$section" "$rendered" || fail "$program.1 has no $section section"
    done
    grep -q "^ *$program \[-t\] \[-F\] \[-p PALETTE\] \[-s SIZE\] INPUT" "$rendered" || fail "$program.1 lacks its synopsis"
    grep -qx " *$program -h | --help | --version" "$rendered" || fail "$program.1 lacks -h and --version"
    grep -q "Usage: $program \[-t\] \[-F\] \[-p PALETTE\] \[-s SIZE\] INPUT OUTPUT.png" "$rendered" || fail "$program.1 lacks the usage line"
    grep -q 'OMP_NUM_THREADS' "$rendered" || fail "$program.1 does not describe OMP_NUM_THREADS"
    # Every page describes how each of the programs built devises its plan.
    for other in "$@"; do
        grep -qx "\.B $other" "$src/$program.1" || fail "$program.1 does not describe $other"
    done
done

[ "$failures" -eq 0 ] || exit 1
echo "manual pages: $(ls "$tmp"/man1 | wc -l) pages checked"
