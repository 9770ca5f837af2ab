#!/usr/bin/python3
"""Screenshots of the page with all nine results of a large photo at fit,
in 16 colours chosen from the picture, at desktop size (1440 x 900, the
whole page) and phone size (412 x 915, one screen from the controls'
palette down), in headless Chromium.

    screenshots.py --page build/web --photo PHOTO.png --out docs/web
writes OUT/page.png and OUT/page-phone.png.
"""
import argparse
import base64
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import page_test  # noqa: E402

SIZES = (("page.png", 1440, 900, False), ("page-phone.png", 412, 915, True))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--photo", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    missing = page_test.missing_tools()
    if missing:
        print("missing: " + ", ".join(missing) + " (sh scripts/web_deps.sh installs them)")
        return 1
    server = page_test.serve(args.page)
    profile = tempfile.mkdtemp(prefix="page-screenshot-profile-")
    driver = None
    try:
        driver = page_test.start_browser(profile)
        for name, width, height, mobile in SIZES:
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
            page = page_test.Page(driver, f"http://127.0.0.1:{server.server_address[1]}/index.html"
                                                            "?palette=auto:16")
            page.js("document.getElementById('advice').open = false")
            page.js("document.body.dataset.state = 'sent'")
            page.image_input.send_keys(os.path.abspath(args.photo))
            if page.wait_for(("done", "error"), 900) != "done":
                raise SystemExit(f"the page failed on {args.photo}: {page.alert()}")
            # The panels' fine drawing, a band a task, once the view rests.
            time.sleep(3)
            if mobile:
                page.js("document.getElementById('palette-choice').closest('fieldset').scrollIntoView()")
                shot = driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png"})
            else:
                page.js("scrollTo(0, 0)")
                shot = driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})
            with open(os.path.join(args.out, name), "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            print(os.path.join(args.out, name), page.js("return document.getElementById('status').textContent"))
    finally:
        if driver is not None:
            driver.quit()
        server.shutdown()
        server.server_close()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
