#!/usr/bin/python3
"""The page's time for all nine strategies on large photos, in headless Chromium.

    page_benchmark.py --page build/web PHOTO.png [PHOTO.png ...] [--runs N] [--core simd,portable]

For each photo and each form of the core the page offers (its address's
core=), loads the page afresh, opens the photo through the file input and
waits for "done": prints the wall time from the upload to the last result
(the preview of a large image included), the CPU seconds (user + sys) that
Chromium's processes spent meanwhile, the photo's pixels per distinct
colour, and the load average before and after. Needs what the browser test
needs (sh scripts/web_deps.sh).
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))

import page_test  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def cpu_seconds(root):
    """{pid: user + sys seconds} of root and every process below it."""
    times = {}
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            times[pid] = (int(fields[11]) + int(fields[12])) / TICKS
        except OSError:
            pass
    return times


def pixels_per_colour(path):
    from PIL import Image

    image = Image.open(path).convert("RGB")
    pixels = image.width * image.height
    return image.size, pixels / len(image.getcolors(maxcolors=pixels))


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True, help="the built page, build/web")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--core", default="", help="comma-separated forms of the core to ask for (simd, portable)")
    parser.add_argument("photos", nargs="+")
    args = parser.parse_args()
    missing = page_test.missing_tools()
    if missing:
        print("missing: " + ", ".join(missing) + " (sh scripts/web_deps.sh installs them)")
        return 1
    server = page_test.serve(args.page)
    profile = tempfile.mkdtemp(prefix="page-benchmark-profile-")
    driver = None
    try:
        driver = page_test.start_browser(profile)
        browser = driver.service.process.pid
        origin = f"http://127.0.0.1:{server.server_address[1]}/index.html"
        print(f"{os.cpu_count()} cores; load average before: {load()}")
        print("| photo | size | pixels per colour | core | workers | wall s | CPU s (user+sys) | page's own s |")
        print("|---|---|---:|---|---:|---:|---:|---:|")
        for photo in args.photos:
            size, per_colour = pixels_per_colour(photo)
            for core in (args.core.split(",") if args.core else [""]):
                for _ in range(args.runs):
                    page = page_test.Page(driver, origin + (f"?core={core}" if core else ""))
                    used = page.js("return document.body.dataset.core || ''")
                    workers = page.js("return navigator.hardwareConcurrency")
                    page.js("document.body.dataset.state = 'sent'")
                    before = cpu_seconds(browser)
                    start = time.monotonic()
                    page.image_input.send_keys(os.path.abspath(photo))
                    state = page.wait_for(("done", "error"), 1800)
                    wall = time.monotonic() - start
                    after = cpu_seconds(browser)
                    if state != "done":
                        raise SystemExit(f"{photo}: {page.alert()}")
                    cpu = sum(t - before.get(pid, 0) for pid, t in after.items())
                    told = page.js("return document.getElementById('status').textContent")
                    own = told.split(" in ")[-1].split(" s")[0] if " in " in told else "?"
                    print(f"| {os.path.basename(photo)} | {size[0]} × {size[1]} | {per_colour:.1f} | "
                          f"{used or core or 'default'} | {workers} | {wall:.1f} | {cpu:.1f} | {own} |")
        print(f"load average after: {load()}")
    finally:
        if driver is not None:
            driver.quit()
        server.shutdown()
        server.server_close()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
