#!/bin/sh
# Builds the Debian packages from debian/ as Debian builds them
# (dpkg-buildpackage -b, debhelper) in a copy of the source, checks them with
# lintian --pedantic (no error or warning that debian/*.lintian-overrides
# does not justify, each with its reason), checks what each holds and
# depends on (and that the command-line guide names every dependency of the
# programs' package) and that the packaged program writes the built one's
# bytes, then installs them all into a scratch dpkg root seeded with this
# machine's package database and removes them again; the packaged Python
# module is imported from there and held to the packaged program.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION PYTHON
set -u
build=$1 source=$2 version=$3 python=$4
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
for tool in dpkg-buildpackage dh dh_python3 lintian dpkg-deb dpkg-shlibdeps; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is missing (sh scripts/test-deps.sh installs it)"
        [ "${CI:-}" = true ] && exit 1
        exit 77
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The source as a release holds it: no build trees, no page packages.
mkdir -p "$tmp/src"
(cd "$source" && tar --exclude=./.git --exclude='./build*' --exclude='./obj-*' --exclude=./web/node_modules \
    --exclude=./python/typecheck/node_modules --exclude=./debian/.debhelper -cf - .) | (cd "$tmp/src" && tar -xf -)
jobs=2
# The source package too, as a sponsor receives it, from a copy of the
# tree, for lintian.
mkdir -p "$tmp/source/ordered-dither-$version"
(cd "$tmp/src" && tar -cf - .) | (cd "$tmp/source/ordered-dither-$version" && tar -xf -)
(cd "$tmp/source" && dpkg-source -b "ordered-dither-$version") >"$tmp/source.log" 2>&1 || {
    cat "$tmp/source.log"
    exit 1
}
(cd "$tmp/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -b -uc -us) >"$tmp/build.log" 2>&1 || {
    tail -n 40 "$tmp/build.log"
    exit 1
}
# dh_auto_test ran the unit tests, built with the packages' flags.
grep -q '100% tests passed, 0 tests failed out of [1-9]' "$tmp/build.log" ||
    fail "the package build ran no unit tests: $(grep -m 3 'tests passed\|No tests were found' "$tmp/build.log")"
out=$tmp
arch=$(dpkg --print-architecture)
programs=$out/ordered-dither_${version}_$arch.deb
runtime=$out/libordered-dither1_${version}_$arch.deb
dev=$out/libordered-dither-dev_${version}_$arch.deb
core=$out/libordered-dither-core1_${version}_$arch.deb
python_deb=$out/python3-ordered-dither_${version}_$arch.deb
debs="$programs $runtime $core $dev $python_deb"
for deb in $debs; do
    [ -f "$deb" ] || {
        ls "$out"
        echo "FAIL: no $(basename "$deb")"
        exit 1
    }
done

# lintian on everything the build made; what it still says beyond errors
# and warnings is shown.
lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning \
    "$out/ordered-dither_${version}_$arch.changes" >"$tmp/lintian.txt" 2>&1 ||
    fail "lintian: $(grep '^[EW]:' "$tmp/lintian.txt" | tr '\n' ' ')"
grep '^[EWIP]:' "$tmp/lintian.txt"
# The source package: not a tag, of any level, that debian/source/
# lintian-overrides does not justify.
lintian --pedantic --display-info --display-experimental --tag-display-limit 0 \
    --fail-on error,warning,info,pedantic,experimental "$tmp/source/ordered-dither_$version.dsc" \
    >"$tmp/lintian-source.txt" 2>&1 ||
    fail "lintian on the source: $(grep '^[EWIPX]:' "$tmp/lintian-source.txt" | tr '\n' ' ')"
grep -q '^Files: samples/chelsea.png$' "$source/debian/copyright" || fail "debian/copyright does not cover samples/chelsea.png"
for package in ordered-dither libordered-dither1 libordered-dither-core1; do
    [ -f "$out/$package-dbgsym_${version}_$arch.deb" ] || fail "no debug symbols package for $package"
done

for deb in $debs; do
    name=$(dpkg-deb -f "$deb" Package)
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
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
grep -q "^usr/lib/$multiarch/libordered_dither\.so\.1\$" "$tmp/libordered-dither1.files" ||
    fail "the runtime package has no usr/lib/$multiarch/libordered_dither.so.1"
grep -q "^usr/lib/$multiarch/libordered_dither_core\.so\.1\$" "$tmp/libordered-dither-core1.files" ||
    fail "the core's package has no usr/lib/$multiarch/libordered_dither_core.so.1"
for package in libordered-dither1 libordered-dither-core1 libordered-dither-dev; do
    [ "$(dpkg-deb -f "$out/${package}_${version}_$arch.deb" Multi-Arch)" = same ] || fail "$package is not Multi-Arch: same"
done
grep -qi '16-colour' "$tmp/x/ordered-dither/DEBIAN/control" 2>/dev/null && fail "the programs' package still says 16-colour"
# The descriptions name every format read.
for deb in "$programs" "$runtime"; do
    for format in PNG JPEG WebP GIF TIFF BMP; do
        dpkg-deb -f "$deb" Description | grep -q "\b$format\b" ||
            fail "$(dpkg-deb -f "$deb" Package)'s description does not name $format"
    done
done
dpkg-deb -f "$programs" Description | grep -qi '16-colour' && fail "the programs' package still says 16-colour"
grep -q 'lib/libordered_dither\.so$\|include/' "$tmp/libordered-dither1.files" &&
    fail "the runtime package holds development files"
for file in usr/include/ordered_dither.h libordered_dither.a libordered_dither.so libordered_dither_core.a \
    libordered_dither_core.so pkgconfig/ordered-dither-core.pc pkgconfig/ordered-dither.pc \
    cmake/OrderedDither/OrderedDitherConfig.cmake cmake/OrderedDither/OrderedDitherConfigVersion.cmake; do
    case $file in usr/*) path=$file ;; *) path=usr/lib/$multiarch/$file ;; esac
    grep -qxF "$path" "$tmp/libordered-dither-dev.files" || fail "the -dev package has no $path"
done
for pc in ordered-dither ordered-dither-core; do
    grep -q 'prefix=/usr$' "$tmp/x/libordered-dither-dev/usr/lib/$multiarch/pkgconfig/$pc.pc" 2>/dev/null ||
        fail "the packaged $pc.pc does not name /usr"
done

# Dependencies: the shared libraries both binary packages link, found by
# dpkg-shlibdeps, and the runtime package of the very same version for -dev.
for name in ordered-dither libordered-dither1; do
    depends=$(dpkg-deb -f "$out/${name}_${version}_$arch.deb" Depends)
    for lib in libc6 libgcc-s1 libgif7 libjpeg62-turbo libpng16-16 libstdc++6 libtiff6 libwebp7 libwebpdemux2 zlib1g; do
        echo "$depends" | grep -q "\\b$lib\\b" || fail "$name does not depend on $lib: $depends"
    done
    # Each format through its own library: libgd and all it drags in stay out.
    ! echo "$depends" | grep -q libgd || fail "$name depends on libgd: $depends"
    # Threads are the C library's own: no OpenMP runtime comes along.
    ! echo "$depends" | grep -q gomp || fail "$name depends on an OpenMP runtime: $depends"
done
# -dev: the runtime packages of the very same version, and the development
# package of each codec the static file layer links (each module of the
# .pc template's Requires.private, each -l of its own Libs.private), so that
# pkg-config --static and the CMake package's static target work from it
# alone. A listed package may be one that depends on the codec's (libjpeg-dev).
dev_depends=$(dpkg-deb -f "$dev" Depends)
case "$dev_depends" in
"libordered-dither1 (= $version), libordered-dither-core1 (= $version),"*) ;;
*) fail "-dev depends on: $dev_depends" ;;
esac
dev_packages=$(echo "$dev_depends" | tr ',' '\n' | sed 's/(.*//; s/ //g')
depended() {
    for listed in $dev_packages; do
        [ "$listed" = "$1" ] && return 0
        dpkg-query -W -f='${Depends}' "$listed" 2>/dev/null | tr ',' '\n' | sed 's/(.*//; s/ //g; s/:.*//' |
            grep -qx "$1" && return 0
    done
    return 1
}
template=$source/library/ordered-dither.pc.in
for module in $(sed -n 's/^Requires\.private://p' "$template"); do
    owner=$(dpkg -S "/usr/lib/$multiarch/pkgconfig/$module.pc" "/usr/share/pkgconfig/$module.pc" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || fail "no installed package holds $module.pc"
    [ -z "$owner" ] || depended "$owner" || fail "-dev does not depend on $owner, which holds $module.pc: $dev_depends"
done
for lib in $(sed -n 's/^Libs\.private://p' "$template" | tr ' ' '\n' | sed -n 's/^-l//p'); do
    case $lib in stdc++ | m) continue ;; esac
    owner=$(dpkg -S "/usr/lib/$multiarch/lib$lib.so" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || fail "no installed package holds lib$lib.so"
    [ -z "$owner" ] || depended "$owner" || fail "-dev does not depend on $owner, which holds lib$lib.so: $dev_depends"
done
dpkg-deb -I "$runtime" shlibs | grep -qx "libordered_dither 1 libordered-dither1 (>= $version)" ||
    fail "the runtime package has no shlibs entry"
# The symbols files, each symbol in the version node of the release that
# added it, since that release.
dpkg-deb -I "$runtime" symbols | grep -qx " od_convert_file_ex@ORDERED_DITHER_1.0 1.0.0" ||
    fail "the runtime package's symbols file lacks od_convert_file_ex of 1.0"
dpkg-deb -I "$runtime" symbols | grep -qx " od_folder_open@ORDERED_DITHER_1.1 1.1.0" ||
    fail "the runtime package's symbols file lacks od_folder_open of 1.1"
dpkg-deb -I "$core" symbols | grep -qx " od_dither@ORDERED_DITHER_CORE_1.0 1.0.0" ||
    fail "the core's symbols file lacks od_dither of 1.0"
dpkg-deb -I "$core" symbols | grep -qx " od_dither_ex@ORDERED_DITHER_CORE_1.1 1.1.0" ||
    fail "the core's symbols file lacks od_dither_ex of 1.1"
# dpkg-gensymbols -c4 passed, so nothing differed; it says so in the log.
grep -q 'dpkg-gensymbols: warning' "$tmp/build.log" && fail "dpkg-gensymbols: $(grep -m 3 'dpkg-gensymbols: warning' "$tmp/build.log")"
if [ -n "$python" ]; then
    grep -q '^usr/lib/python3/dist-packages/ordered_dither/__init__\.py$' "$tmp/python3-ordered-dither.files" ||
        fail "the Python package has no usr/lib/python3/dist-packages/ordered_dither"
    depends=$(dpkg-deb -f "$python_deb" Depends)
    for dependency in "libordered-dither1 (= $version)" python3-numpy "python3 (>= "; do
        case "$depends" in *"$dependency"*) ;; *) fail "python3-ordered-dither does not depend on $dependency: $depends" ;; esac
    done
    [ "$(dpkg-deb -f "$python_deb" Recommends)" = python3-pil ] || fail "python3-ordered-dither does not recommend python3-pil"
fi
# Built in any folder, the module is the same: no path of the build in it,
# and it finds the library relative to itself.
for module in "$tmp"/x/python3-ordered-dither/usr/lib/python3/dist-packages/ordered_dither/*.so; do
    [ -f "$module" ] || continue
    grep -q "$tmp" "$module" && fail "$(basename "$module") holds the build's path $tmp"
    objdump -p "$module" | awk '$1 == "RUNPATH" || $1 == "RPATH" {print $2}' | grep -v '^\$ORIGIN' | grep . &&
        fail "$(basename "$module") has a search path not relative to itself"
done
for deb in "$runtime" "$core"; do
    dpkg-deb -I "$deb" triggers | grep -qx 'activate-noawait ldconfig' || fail "no ldconfig trigger in $(basename "$deb")"
done
# Built with Debian's flags (-O2, hardening), the packaged program writes
# the built one's bytes.
"$build/bin/kestrel_ordered_dither_2b" "$source/samples/chelsea.png" "$tmp/built.png" &&
    "$tmp/x/ordered-dither/usr/bin/kestrel_ordered_dither_2b" "$source/samples/chelsea.png" "$tmp/packaged.png" &&
    cmp -s "$tmp/built.png" "$tmp/packaged.png" || fail "the packaged 2b writes other bytes than the built one"

# The command-line guide lists what the programs' package depends on.
for lib in $(dpkg-deb -f "$programs" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g'); do
    grep -q "\`$lib\`" "$source/docs/cli.md" || fail "docs/cli.md does not name the dependency $lib"
done

# Install and remove in a scratch root that knows this machine's installed
# packages, so that dependencies are checked as on the machine itself.
# Maintainer scripts run outside the root, with stand-ins for ldconfig and
# the Python byte-compilers that only record their calls.
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$tmp/bin"
# The machine's own copies of these packages, if any, are left out: the
# root knows them as not installed, whatever this machine has.
ours=" $(for deb in $debs; do dpkg-deb -f "$deb" Package; done | tr '\n' ' ') "
awk -v ours="$ours" 'BEGIN { RS = ""; ORS = "\n\n" }
    { name = $0; sub(/^Package: /, "", name); sub(/\n.*/, "", name) }
    index(ours, " " name " ") == 0' /var/lib/dpkg/status >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
for tool in ldconfig py3compile py3clean; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$tmp/$tool.calls" >"$tmp/bin/$tool"
    chmod +x "$tmp/bin/$tool"
done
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
    # ld.so.cache learns of the libraries by dpkg's trigger alone.
    [ -s "$tmp/ldconfig.calls" ] && fail "a maintainer script ran ldconfig itself"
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
    dpkg_root -r python3-ordered-dither libordered-dither-dev libordered-dither1 libordered-dither-core1 \
        ordered-dither || fail "dpkg -r failed: $(tail -n 3 "$tmp/dpkg.log")"
    # Nothing of them is left to purge: no package stays in state rc.
    for package in python3-ordered-dither libordered-dither-dev libordered-dither1 libordered-dither-core1 ordered-dither; do
        state=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)
        case "$state" in "" | "un "*) ;; *) fail "dpkg -r left $package in state '$state'" ;; esac
    done
    left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
    [ -z "$left" ] && [ ! -d "$root/usr" ] || fail "dpkg -r left behind: $left $(ls "$root")"
else
    fail "dpkg -i of the packages failed: $(grep -v 'files list file' "$tmp/dpkg.log" | tail -n 5)"
fi

[ "$failures" -eq 0 ] || exit 1
echo "packages: $(echo $debs | wc -w) built by debhelper, lintian --pedantic without errors or warnings, installed and removed"
