#!/usr/bin/python3
"""The page's time, memory and answering in headless Chromium.

    page_benchmark.py --page build/web PHOTO.png [PHOTO.png ...] [--runs N] [--core simd,portable]
                      [--phone-photo PHOTO.jpg --huge HUGE.png]

For each photo and each form of the core the page offers (its address's
core=), loads the page afresh, opens the photo through the file input and
waits for "done": prints the wall time from the upload to the last result
(the preview of a large image included), the CPU seconds (user + sys) that
Chromium's processes spent meanwhile, the photo's pixels per distinct
colour, and the load average before and after.

With --phone-photo (a 12-megapixel JPEG) and --huge (a 48-megapixel image),
at 1440 x 900 and as a 412 x 915 touch phone: the proportional set size of
every browser process above the idle page per source pixel once all nine
are done, the longest main-thread task while they run (the Long Tasks
API), when each result arrived, the time from a Cancel click (its event's
time stamp) to the page showing "cancelled", and the memory left above
the idle page after the huge image is replaced by a small one. Needs what
the browser test needs (sh scripts/web_deps.sh).
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))

import page_test  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SMALL = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples", "chelsea.png"))

# Long tasks, when the image has been read (its panels appear) and when
# each result's download is ready, from the moment of the upload.
WATCH = """
window.bench = {tasks: [], arrivals: [], start: performance.now()};
new PerformanceObserver((list) => { for (const e of list.getEntries()) bench.tasks.push(e.duration); })
  .observe({type: 'longtask'});
const seen = new Set();
new MutationObserver(() => {
  if (!bench.read && document.querySelector('[data-original]')) bench.read = performance.now() - bench.start;
  for (const link of document.querySelectorAll('[data-strategy] a[download][href]')) {
    const label = link.closest('[data-strategy]').dataset.strategy;
    if (!seen.has(label)) { seen.add(label); bench.arrivals.push([label, performance.now() - bench.start]); }
  }
}).observe(document.getElementById('panels'), {subtree: true, childList: true, attributes: true,
                                               attributeFilter: ['href']});
"""

# Cancel's latency: from the click's time stamp (when the input came) to
# the state the page shows after it, one frame later.
CANCEL = """
window.cancelLatency = null;
const done = (ms) => { window.cancelLatency = ms; };
const button = document.getElementById('cancel');
button.addEventListener('click', (event) => {
  const clicked = event.timeStamp;
  const watch = new MutationObserver(() => {
    if (document.body.dataset.state !== 'cancelled') return;
    watch.disconnect();
    requestAnimationFrame(() => done(performance.now() - clicked));
  });
  watch.observe(document.body, {attributes: true, attributeFilter: ['data-state']});
}, {once: true, capture: true});
"""

# A smoke run (BENCH_SMOKE=1, from scripts/page_bench.sh): small pictures,
# which may be done before Cancel can be pressed.
SMOKE = os.environ.get("BENCH_SMOKE") == "1"


def settled_pss(driver):
    """The browser's memory once what the last page held is let go."""
    driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    time.sleep(2)
    return page_test.browser_pss(driver)


def cpu_seconds(root):
    """{pid: user + sys seconds} of root and every process below it."""
    times = {}
    for pid in page_test.descendants(root):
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


def timing(driver, origin, args):
    browser = driver.service.process.pid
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


def answering(driver, origin, args):
    from PIL import Image

    with Image.open(args.phone_photo) as image:
        pixels = image.width * image.height
    print("| screen | bytes per source pixel, all nine done | longest task ms | image read at s | results' downloads "
          "ready at s (first, middle, last) | Cancel ms | MiB left after the huge image, then a small photo |")
    print("|---|---:|---:|---:|---|---:|---:|")
    for name, width, height, mobile in (("1440 × 900", 1440, 900, False), ("412 × 915 touch", 412, 915, True)):
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": mobile, "maxTouchPoints": 5})
        page = page_test.Page(driver, origin)
        idle = settled_pss(driver)
        page.js(WATCH)
        page.upload(os.path.abspath(args.phone_photo))
        driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        per_pixel = (page_test.browser_pss(driver) - idle) / pixels
        bench = page.js("return bench")
        longest = max(bench["tasks"], default=0)
        times = [t / 1000 for _, t in bench["arrivals"]]

        # Cancel a few seconds into a run.
        page = page_test.Page(driver, origin)
        page.js("document.body.dataset.state = 'sent'")
        page.image_input.send_keys(os.path.abspath(args.phone_photo))
        page.wait_for(("busy",), 120)
        # A few seconds in; a small photo (a smoke run's) may be done by then.
        time.sleep(0.2 if SMOKE else 3)
        page.js(CANCEL)
        cancel_ms = float("nan")
        try:
            # Through the browser's input, so that the click waits for the
            # page as a user's would.
            driver.find_element(page.By.ID, "cancel").click()
        except WebDriverException:
            pass  # the work ended first: nothing to cancel
        else:
            deadline = time.monotonic() + 60
            while page.js("return window.cancelLatency") is None and time.monotonic() < deadline:
                time.sleep(0.05)
            cancel_ms = page.js("return window.cancelLatency") or float("nan")

        page = page_test.Page(driver, origin)
        idle = settled_pss(driver)
        page.js("document.body.dataset.state = 'sent'")
        page.image_input.send_keys(os.path.abspath(args.huge))
        page.wait_for(("busy",), 120)
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline and not page.js(
                "return document.querySelector('[data-original] .summary')?.textContent === arguments[0]",
                os.path.basename(args.huge)):
            time.sleep(0.2)
        page.upload(SMALL)
        driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        time.sleep(1)
        left = (page_test.browser_pss(driver) - idle) / 2**20
        arrived = ", ".join(f"{t:.1f}" for t in (times[0], times[len(times) // 2], times[-1])) if times else "?"
        read = (bench.get("read") or float("nan")) / 1000
        print(f"| {name} | {per_pixel:.1f} | {longest:.0f} | {read:.1f} | {arrived} | {cancel_ms:.0f} | {left:.0f} |")
    driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True, help="the built page, build/web")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--core", default="", help="comma-separated forms of the core to ask for (simd, portable)")
    parser.add_argument("--phone-photo", help="a 12-megapixel JPEG for memory, long tasks and Cancel")
    parser.add_argument("--huge", help="a 48-megapixel image, replaced by a small one")
    parser.add_argument("photos", nargs="*")
    args = parser.parse_args()
    if bool(args.phone_photo) != bool(args.huge):
        parser.error("--phone-photo and --huge go together")
    missing = page_test.missing_tools()
    if missing:
        print("missing: " + ", ".join(missing) + " (sh scripts/web_deps.sh installs them)")
        return 1
    server = page_test.serve(args.page)
    profile = tempfile.mkdtemp(prefix="page-benchmark-profile-")
    driver = None
    try:
        driver = page_test.start_browser(profile)
        origin = f"http://127.0.0.1:{server.server_address[1]}/index.html"
        print(f"{os.cpu_count()} cores; load average before: {load()}")
        if args.photos:
            timing(driver, origin, args)
        if args.phone_photo:
            answering(driver, origin, args)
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
