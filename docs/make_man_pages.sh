#!/bin/sh
# Writes the manual page of each of the nine programs from one template,
# docs/man/program.1.in, so that every page has its own header, name and
# examples while the shared text stays in one place. Run it after editing
# the template; the ManualPages test fails while a page is out of date.
# Usage: make_man_pages.sh [OUTPUT_DIR [LISTING]]
#   (defaults: docs/man, and build/strategies.txt, which the build writes)
set -eu
here=$(dirname "$0")
out=${1:-$here/man}
listing=${2:-$here/../build/strategies.txt}
template=$here/man/program.1.in

# Program and the rest of its NAME line, for whatis and apropos, from the
# strategy registry's listing that the build writes.
[ -r "$listing" ] || { echo "make_man_pages.sh: no $listing: build first (or name the listing)" >&2; exit 1; }
programs=$(cut -d'|' -f2,4 "$listing")

echo "$programs" | while IFS='|' read -r program summary; do
    # dither_folder first, then the other eight programs, none hyphenated.
    see_also=".BR dither_folder (1)"
    for other in $(echo "$programs" | cut -d'|' -f1); do
        [ "$other" = "$program" ] || see_also="$see_also,
.BR \\%$other (1)"
    done
    PROGRAM=$program TITLE=$(echo "$program" | tr a-z A-Z) SUMMARY=$summary SEE_ALSO=$see_also \
        awk '{
            gsub(/@PROGRAM@/, ENVIRON["PROGRAM"])
            gsub(/@TITLE@/, ENVIRON["TITLE"])
            gsub(/@SUMMARY@/, ENVIRON["SUMMARY"])
            if ($0 == "@SEE_ALSO@") $0 = ENVIRON["SEE_ALSO"]
            print
        }' "$template" >"$out/$program.1.tmp"
    mv "$out/$program.1.tmp" "$out/$program.1"
done
