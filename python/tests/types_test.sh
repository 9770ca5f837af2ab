#!/bin/sh
# The package as an editor's type checker sees it: pyright in strict mode
# over the built package (its sources and the extensions' stubs) reports
# nothing. Pillow and Dask carry no full annotations of their own, so the
# parts the package uses are described in python/typings/.
# Usage: types_test.sh SOURCE_DIR PACKAGE_PARENT PYTHON
set -u
source=$1 parent=$2 python=$3
pyright=$source/python/typecheck/node_modules/.bin/pyright
if [ ! -x "$pyright" ]; then
    echo "pyright is missing (sh scripts/test-deps.sh installs it into python/typecheck/ with npm)"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A copy of the built package beside its config, so that nothing is written
# into the build tree.
cp -R "$parent/ordered_dither" "$tmp/ordered_dither" || exit 1
find "$tmp/ordered_dither" -name '__pycache__' -prune -exec rm -rf {} +
cat >"$tmp/pyrightconfig.json" <<JSON
{"include": ["ordered_dither"], "stubPath": "$source/python/typings", "typeCheckingMode": "strict",
 "pythonVersion": "3.8", "reportMissingModuleSource": "error"}
JSON
cd "$tmp" && "$pyright" -p pyrightconfig.json --pythonpath "$python" --warnings
