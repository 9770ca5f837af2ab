#!/bin/sh
# Installs what the test suite needs beyond the build (scripts/deps.sh):
# libgd's headers for the fixtures, lintian, dpkg-dev, debhelper, dh-python
# and file for the package test, abigail-tools for the ABI check, a C
# compiler for the C programs built against the installed library (and
# libnuma-dev for their static link), and
# pybind11, Python's headers, numpy, Pillow and pytest for the Python module
# and its tests, pip, setuptools and venv for its install from source, Dask
# (dask, distributed, zarr) for its Dask layer, and
# SciPy, scikit-image and Matplotlib for the quality benchmark's tests, and
# ImageMagick, the peer of the programs' benchmark (scripts/bench.sh), and
# pyright (npm) for the Python package's types. Kept
# out of deps.sh so that the quick demo stays light. Without root the
# missing packages are named and their tests skip, except under CI
# (CI=true), where a missing one fails the run.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
missing=
# libgd makes the tests' fixtures of every format and reads outputs back.
pkg-config --exists gdlib 2>/dev/null || missing="$missing libgd-dev"
command -v lintian >/dev/null 2>&1 || missing="$missing lintian"
command -v dpkg-shlibdeps >/dev/null 2>&1 || missing="$missing dpkg-dev"
# The packages are built as Debian builds them.
command -v dh >/dev/null 2>&1 || missing="$missing debhelper"
command -v dh_python3 >/dev/null 2>&1 || missing="$missing dh-python"
command -v file >/dev/null 2>&1 || missing="$missing file"
# The libraries' ABI is held to the baselines in library/abi/.
command -v abidiff >/dev/null 2>&1 || missing="$missing abigail-tools"
[ -x /usr/bin/convert ] || missing="$missing imagemagick"
# The benchmarks' smoke runs: the quality study's peer and the memory
# benchmark's measure.
[ -x /usr/bin/pngquant ] || missing="$missing pngquant"
[ -x /usr/bin/time ] || missing="$missing time"
command -v cc >/dev/null 2>&1 || missing="$missing gcc"
# Static linking through pkg-config --static names every library libgd's
# own static link needs; this one alone has no development link by default.
[ -n "$(find /usr/lib /usr/lib64 -name libnuma.so 2>/dev/null | head -n 1)" ] || missing="$missing libnuma-dev"
# The Python module and its tests, for Debian's python3.
[ -f /usr/include/pybind11/pybind11.h ] || missing="$missing pybind11-dev"
/usr/bin/python3 -c 'import sysconfig, os, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null ||
    missing="$missing python3-dev"
for module in numpy:python3-numpy PIL:python3-pil pytest:python3-pytest dask.array:python3-dask \
        distributed:python3-distributed zarr:python3-zarr scipy:python3-scipy skimage:python3-skimage \
        matplotlib:python3-matplotlib setuptools:python3-setuptools pip:python3-pip ensurepip:python3-venv; do
    /usr/bin/python3 -c "import ${module%%:*}" 2>/dev/null || missing="$missing ${module#*:}"
done
# pyright, the type checker of python_types, from its lockfile into
# python/typecheck/node_modules (never committed), as the page's packages.
command -v npm >/dev/null 2>&1 || missing="$missing npm"
if command -v npm >/dev/null 2>&1 && [ ! -x python/typecheck/node_modules/.bin/pyright ]; then
    npm ci --prefix python/typecheck --no-audit --no-fund --loglevel=error
fi
if [ -z "$missing" ]; then
    exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq $missing >/dev/null
    exit 0
fi
echo "packages the tests need are missing; as root run:" >&2
echo "  apt-get install$missing" >&2
if [ "${CI:-}" = true ]; then
    exit 1
fi
