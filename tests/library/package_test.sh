#!/bin/sh
# Builds the three Debian packages from the build, checks each with lintian
# (no errors), checks what each holds and depends on (and that the command-line guide
# names every dependency of the programs' package), then installs all three
# into a scratch dpkg root seeded with this machine's package database and
# removes them again.
# With the Python module built (PYTHON is its interpreter), the fourth
# package, python3-ordered-dither, too, imported from the scratch root.
# Usage: package_test.sh CPACK BUILD_DIR SOURCE_DIR VERSION [PYTHON]
set -u
cpack=$1 build=$2 source=$3 version=$4 python=${5:-}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
for tool in "$cpack" lintian dpkg-deb dpkg-shlibdeps; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is missing (sh scripts/test-deps.sh installs it)"
        [ "${CI:-}" = true ] && exit 1
        exit 77
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$tmp/packages
"$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log"
    exit 1
}
arch=$(dpkg --print-architecture)
programs=$out/ordered-dither_${version}_$arch.deb
runtime=$out/libordered-dither1_${version}_$arch.deb
dev=$out/libordered-dither-dev_${version}_$arch.deb
debs="$programs $runtime $dev"
if [ -n "$python" ]; then
    python_deb=$out/python3-ordered-dither_${version}_$arch.deb
    debs="$debs $python_deb"
fi
for deb in $debs; do
    [ -f "$deb" ] || {
        ls "$out"
        echo "FAIL: no $(basename "$deb")"
        exit 1
    }
done

for deb in $debs; do
    name=$(dpkg-deb -f "$deb" Package)
    lintian --fail-on error --tag-display-limit 0 "$deb" >"$tmp/lintian.txt" 2>&1 ||
        fail "lintian finds errors in $name: $(grep '^E:' "$tmp/lintian.txt" | tr '\n' ' ')"
    grep '^[EW]:' "$tmp/lintian.txt"
    dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$tmp/$name.files"
    mkdir -p "$tmp/x/$name"
    dpkg-deb -x "$deb" "$tmp/x/$name"
    copyright=$tmp/x/$name/usr/share/doc/$name/copyright
    head -n 1 "$copyright" 2>/dev/null | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
        fail "$name has no machine-readable usr/share/doc/$name/copyright"
    grep -q '^License: Expat$' "$copyright" 2>/dev/null || fail "$name: copyright names no Expat licence"
    # Every line of the licence after the title, as the copyright file
    # carries it (indented, blank lines as " .").
    sed -n '5,$p' "$source/LICENSE" | sed 's/^$/./; s/^/ /' | while IFS= read -r line; do
        grep -qxF -- "$line" "$copyright" || echo "$line"
    done >"$tmp/missing-licence"
    [ -s "$tmp/missing-licence" ] && fail "$name: copyright lacks the licence line: $(head -n 1 "$tmp/missing-licence")"
    grep -q "^usr/share/doc/$name/changelog.gz$" "$tmp/$name.files" || fail "$name has no changelog.gz"
done

# What each package holds.
grep -q '^usr/bin/kestrel_ordered_dither_1a$' "$tmp/ordered-dither.files" || fail "the programs' package has no programs"
grep '^usr/share/man/.*[^/]$' "$tmp/ordered-dither.files" | grep -v '\.gz$' >"$tmp/plain-pages"
[ -s "$tmp/plain-pages" ] && fail "uncompressed manual pages: $(tr '\n' ' ' <"$tmp/plain-pages")"
for page in "$tmp"/x/ordered-dither/usr/share/man/man1/*; do
    gzip -t "$page" 2>/dev/null || fail "$(basename "$page") is not a gzip file (or a link to none)"
done
grep -q 'lib/libordered_dither\.so\.1$' "$tmp/libordered-dither1.files" || fail "the runtime package has no libordered_dither.so.1"
grep -q 'lib/libordered_dither\.so$\|include/' "$tmp/libordered-dither1.files" &&
    fail "the runtime package holds development files"
for file in usr/include/ordered_dither.h 'lib/libordered_dither\.a' 'lib/libordered_dither\.so' \
    'lib/pkgconfig/ordered-dither\.pc' 'lib/cmake/OrderedDither/OrderedDitherConfig\.cmake' \
    'lib/cmake/OrderedDither/OrderedDitherConfigVersion\.cmake'; do
    grep -q "$file\$" "$tmp/libordered-dither-dev.files" || fail "the -dev package has no $file"
done
grep -q 'prefix=/usr$' "$tmp"/x/libordered-dither-dev/usr/lib*/pkgconfig/ordered-dither.pc 2>/dev/null ||
    fail "the packaged ordered-dither.pc does not name /usr"

# Dependencies: the shared libraries both binary packages link, found by
# dpkg-shlibdeps, and the runtime package of the very same version for -dev.
for name in ordered-dither libordered-dither1; do
    depends=$(dpkg-deb -f "$out/${name}_${version}_$arch.deb" Depends)
    for lib in libc6 libgcc-s1 libgd3 libpng16-16 libstdc++6; do
        echo "$depends" | grep -q "\\b$lib\\b" || fail "$name does not depend on $lib: $depends"
    done
    # Threads are the C library's own: no OpenMP runtime comes along.
    ! echo "$depends" | grep -q gomp || fail "$name depends on an OpenMP runtime: $depends"
done
[ "$(dpkg-deb -f "$dev" Depends)" = "libordered-dither1 (= $version)" ] ||
    fail "-dev depends on: $(dpkg-deb -f "$dev" Depends)"
dpkg-deb -I "$runtime" shlibs | grep -qx "libordered_dither 1 libordered-dither1 (>= $version)" ||
    fail "the runtime package has no shlibs entry"
if [ -n "$python" ]; then
    grep -q '^usr/lib/python3/dist-packages/ordered_dither/__init__\.py$' "$tmp/python3-ordered-dither.files" ||
        fail "the Python package has no usr/lib/python3/dist-packages/ordered_dither"
    depends=$(dpkg-deb -f "$python_deb" Depends)
    for dependency in "libordered-dither1 (= $version)" python3-numpy "python3 (>= "; do
        case "$depends" in *"$dependency"*) ;; *) fail "python3-ordered-dither does not depend on $dependency: $depends" ;; esac
    done
    [ "$(dpkg-deb -f "$python_deb" Recommends)" = python3-pil ] || fail "python3-ordered-dither does not recommend python3-pil"
fi
dpkg-deb -I "$runtime" triggers | grep -qx 'activate-noawait ldconfig' || fail "no ldconfig trigger"

# The command-line guide lists what the programs' package depends on.
for lib in $(dpkg-deb -f "$programs" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g'); do
    grep -q "\`$lib\`" "$source/docs/cli.md" || fail "docs/cli.md does not name the dependency $lib"
done

# Install and remove in a scratch root that knows this machine's installed
# packages, so that dependencies are checked as on the machine itself.
# Maintainer scripts run outside the root, with a stand-in ldconfig that
# only records its calls.
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$tmp/bin"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
printf '#!/bin/sh\necho "ldconfig $*" >>"%s"\n' "$tmp/ldconfig.calls" >"$tmp/bin/ldconfig"
chmod +x "$tmp/bin/ldconfig"
dpkg_root() {
    PATH="$tmp/bin:$PATH" dpkg --root="$root" --log=/dev/null --force-script-chrootless --no-triggers \
        --force-not-root "$@" >>"$tmp/dpkg.log" 2>&1
}
dpkg_root -i "$dev" && fail "-dev installed without its runtime package"
dpkg_root --purge libordered-dither-dev
if [ -n "$python" ]; then
    dpkg_root -i "$python_deb" && fail "python3-ordered-dither installed without the library package"
    dpkg_root --purge python3-ordered-dither
fi
# (Word splitting of $debs is meant: the paths hold no spaces.)
# shellcheck disable=SC2086
if dpkg_root -i $debs; then
    for file in usr/bin/kestrel_ordered_dither_2b usr/share/man/man1/kestrel_ordered_dither_2b.1.gz \
        usr/include/ordered_dither.h usr/share/doc/libordered-dither1/copyright; do
        [ -e "$root/$file" ] || fail "dpkg -i left no /$file"
    done
    [ -n "$(find "$root/usr" -name libordered_dither.so.1)" ] || fail "dpkg -i left no libordered_dither.so.1"
    grep -q ldconfig "$tmp/ldconfig.calls" 2>/dev/null || fail "installing the runtime package ran no ldconfig"
    # The installed module, with the installed library, dithers as the program.
    if [ -n "$python" ]; then
        PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$root/usr/lib/python3/dist-packages "$python" -c '
import sys, subprocess, numpy, ordered_dither
root, program = sys.argv[1:]
assert ordered_dither.__file__.startswith(root)
pixels = numpy.random.RandomState(5).randint(0, 256, (9, 13, 3)).astype(numpy.uint8)
from PIL import Image
Image.fromarray(pixels).save(root + "/in.png")
subprocess.run([program, root + "/in.png", root + "/out.png"], check=True)
assert (ordered_dither.dither(pixels, "tessel") == numpy.asarray(Image.open(root + "/out.png"))).all()
assert all(root in line for line in open("/proc/self/maps") if "libordered_dither" in line)
' "$root" "$root/usr/bin/tessel_pattern_dither" || fail "the packaged module does not dither as the packaged program"
        rm -f "$root/in.png" "$root/out.png"
    fi
    dpkg_root -r python3-ordered-dither libordered-dither-dev libordered-dither1 ordered-dither || fail "dpkg -r failed: $(tail -n 3 "$tmp/dpkg.log")"
    left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
    [ -z "$left" ] && [ ! -d "$root/usr" ] || fail "dpkg -r left behind: $left $(ls "$root")"
else
    fail "dpkg -i of the packages failed: $(grep -v 'files list file' "$tmp/dpkg.log" | tail -n 5)"
fi

[ "$failures" -eq 0 ] || exit 1
echo "packages: $(echo $debs | wc -w) built, lintian without errors, installed and removed"
