#!/bin/sh
# Builds the page and takes docs/web/page.png and docs/web/page-phone.png:
# the page with all nine results of a large photo (the sample photo scaled
# to 3000 x 1995) at fit, in 16 colours from the picture, at 1440 x 900 and
# as a 412 x 915 phone, in headless Chromium.
set -e
cd "$(dirname "$0")/.."
sh scripts/web_deps.sh
sh scripts/build.sh >/dev/null
mkdir -p docs/web build/page-screenshot
/usr/bin/python3 -c 'import sys; from PIL import Image
Image.open(sys.argv[1]).convert("RGB").resize((3000, 1995), Image.Resampling.LANCZOS).save(sys.argv[2])' \
    samples/chelsea.png build/page-screenshot/chelsea-large.png
/usr/bin/python3 tests/web/screenshots.py --page build/web --photo build/page-screenshot/chelsea-large.png \
    --out docs/web
