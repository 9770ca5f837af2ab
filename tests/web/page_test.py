#!/usr/bin/python3
"""The page in headless Chromium, result by result against the programs.

Serves the built page on 127.0.0.1 until it has loaded (the rest runs with
the server stopped: the page works offline), uploads fixture PNGs through
its file input, waits for document.body.dataset.state, downloads every result through
its <a download> link and compares palette and indices with what the
program of that strategy writes for the same file (with -p for a palette
file), through the SIMD core and through the portable one. Bad images and a
bad palette must give the alert and leave the page working; page_views.py
checks the views, touch, Cancel, the address, paste, drop, the archive and
accessibility. Every wait has a limit; the browser and the server are
stopped whatever happens.

Exit status 0 when everything matched, 1 on a mismatch or failure, 77
(skipped) when Chromium, its driver or Selenium is missing outside CI.
"""
import argparse
import base64
import ctypes
import functools
import http.server
import io
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"
WAIT = 120  # seconds, for any one result set on a small image
# Label -> program, in the strategies' order: the build's listing of the
# strategy registry (strategies.txt beside bin/), read in main().
PROGRAMS = {}


def read_registry(programs_dir):
    listing = os.path.join(programs_dir, "..", "strategies.txt")
    with open(listing, encoding="utf-8") as rows:
        return {row.split("|")[0]: row.split("|")[1] for row in rows.read().splitlines() if row}


def missing_tools():
    missing = [path for path in (CHROMIUM, DRIVER) if not os.access(path, os.X_OK)]
    for module in ("selenium", "PIL", "png"):
        try:
            __import__(module)
        except ImportError:
            missing.append("python3 module " + module)
    return missing


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def log_request(self, code="-", size="-"):
        if str(code).isdigit() and int(code) >= 400:
            self.server.failed.append(f"{self.path}: {code}")


def serve(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.failed = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1600,1200", "--user-data-dir=" + profile,
                 # No host but this machine's can even be looked up.
                 "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
    driver.set_page_load_timeout(60)
    driver.set_script_timeout(60)
    return driver


def indexed(png_bytes):
    """(palette colours, index bytes, size, tRNS alphas or None) of a palette PNG."""
    from PIL import Image

    image = Image.open(io.BytesIO(png_bytes))
    image.load()
    if image.mode != "P":
        raise AssertionError("not a palette PNG: mode " + image.mode)
    flat = image.getpalette()
    colours = [tuple(flat[i:i + 3]) for i in range(0, len(flat), 3)]
    alphas = image.info.get("transparency")
    if isinstance(alphas, int):
        alphas = bytes(255 if i != alphas else 0 for i in range(alphas + 1))
    return colours, image.tobytes(), image.size, alphas


def descendants(root):
    """root and every process below it."""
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


def browser_pss(driver):
    """Bytes of proportional set size of every process of the browser (the
    driver's descendants, the driver itself left out)."""
    total = 0
    for pid in descendants(driver.service.process.pid)[1:]:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
                        break
        except OSError:
            pass
    return total


class Page:
    def __init__(self, driver, url, states=("idle",)):
        self.driver = driver
        driver.get(url)
        self.wait_for(states, 60)
        from selenium.webdriver.common.by import By

        self.By = By
        inputs = driver.find_elements(By.CSS_SELECTOR, 'input[type="file"]')
        images = [i for i in inputs if i.get_attribute("name") != "palette"]
        palettes = [i for i in inputs if i.get_attribute("name") == "palette"]
        if len(images) != 1 or len(palettes) != 1:
            raise AssertionError(f"expected one image and one palette file input, found {len(images)} and "
                                 f"{len(palettes)}")
        self.image_input, self.palette_input = images[0], palettes[0]

    def state(self):
        return self.driver.execute_script("return document.body.dataset.state")

    def wait_for(self, states, seconds=WAIT):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            state = self.state()
            if state in states:
                return state
            time.sleep(0.05)
        raise AssertionError(f"page still {self.state()!r} after {seconds} s, waiting for {states}")

    def alert(self):
        return self.driver.execute_script(
            "const a = document.querySelector('[role=alert]');"
            "return a && !a.hidden && a.offsetParent !== null ? a.textContent : null")

    def upload(self, path, palette=False):
        # A new file must start new work: the state leaves "done" at once.
        self.driver.execute_script("document.body.dataset.state = 'sent'")
        (self.palette_input if palette else self.image_input).send_keys(path)
        return self.wait_for(("done", "error"))

    def choose_strategy(self, value):
        self.driver.execute_script(
            "const s = document.getElementById('strategy'); s.value = arguments[0];"
            "document.body.dataset.state = 'sent'; s.dispatchEvent(new Event('change'))", value)
        return self.wait_for(("done", "error"))

    def choose(self, element_id, value):
        """Sets a select or checkbox as a user would and waits for the work it starts."""
        self.driver.execute_script(
            "const e = document.getElementById(arguments[0]);"
            "if (e.type === 'checkbox') e.checked = arguments[1]; else e.value = arguments[1];"
            "document.body.dataset.state = 'sent'; e.dispatchEvent(new Event('change'))", element_id, value)
        return self.wait_for(("done", "error"))

    def click(self, element_id, states=("done", "error")):
        self.driver.execute_script("document.body.dataset.state = 'sent'")
        self.driver.find_element(self.By.ID, element_id).click()
        return self.wait_for(states)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def links(self):
        """{label: blob address} of every result's download link."""
        return self.js("return Object.fromEntries([...document.querySelectorAll('[data-strategy]')]"
                       ".map(p => [p.dataset.strategy, p.querySelector('a[download]').href]))")

    def choose_palette(self, index):
        self.driver.execute_script(
            "const s = document.getElementById('palette-choice'); s.value = String(arguments[0]);"
            "document.body.dataset.state = 'sent'; s.dispatchEvent(new Event('change'))", index)
        return self.wait_for(("done", "error"))


    def results(self):
        """{label: (download name, PNG bytes)} of every result panel."""
        found = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const panels = [...document.querySelectorAll('[data-strategy]:not([data-error])')];
            Promise.all(panels.map(async (panel) => {
              const link = panel.querySelector('a[download]');
              const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
              let text = '';
              for (let i = 0; i < bytes.length; i += 0x8000)
                text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
              return [panel.dataset.strategy, link.getAttribute('download'), btoa(text)];
            })).then(done, (e) => done('error: ' + e));
        """)
        if isinstance(found, str):
            raise AssertionError(found)
        return {label: (name, base64.b64decode(data)) for label, name, data in found}


class Checker:
    def __init__(self, programs, work):
        self.programs = programs
        self.work = work
        self.failures = []
        self.compared = 0

    def program_output(self, label, image, palette, options=()):
        out = os.path.join(self.work, "expected.png")
        command = [os.path.join(self.programs, PROGRAMS[label])]
        if palette:
            command += ["-p", palette]
        subprocess.run(command + list(options) + [image, out], check=True, timeout=120, capture_output=True)
        with open(out, "rb") as f:
            return f.read()

    def compare(self, what, page, image, labels, palette=None, options=()):
        """Every result on the page against its program's for the same file,
        palette (-p) and options (-t, -s N): size, palette, the entries tRNS
        marks transparent, and every index."""
        state = page.state()
        if state != "done":
            self.failures.append(f"{what}: state {state!r}, alert {page.alert()!r}")
            return
        results = page.results()
        if sorted(results) != sorted(labels):
            self.failures.append(f"{what}: panels {sorted(results)}, expected {sorted(labels)}")
        stem = os.path.splitext(os.path.basename(image))[0]
        for label in labels:
            if label not in results:
                continue
            name, got = results[label]
            if name != f"{stem}-{label}.png":
                self.failures.append(f"{what} {label}: download named {name!r}")
            expected = self.program_output(label, image, palette, options)
            want_colours, want_indices, want_size, want_alphas = indexed(expected)
            colours, indices, size, alphas = indexed(got)
            # The download is the program's file itself, byte for byte.
            if got != expected:
                self.failures.append(f"{what} {label}: the download's {len(got)} bytes are not the program's "
                                     f"{len(expected)}")
            self.compared += 1
            used = max(want_indices) + 1
            if size != want_size:
                self.failures.append(f"{what} {label}: size {size}, the program's {want_size}")
            elif colours[:len(want_colours)] != want_colours[:len(colours)] or len(colours) < used:
                self.failures.append(f"{what} {label}: palette {colours[:8]}..., the program's {want_colours[:8]}...")
            elif (alphas or b"").rstrip(b"\xff") != (want_alphas or b"").rstrip(b"\xff"):
                self.failures.append(f"{what} {label}: tRNS {alphas!r}, the program's {want_alphas!r}")
            elif indices != want_indices:
                first = next(i for i in range(len(indices)) if indices[i] != want_indices[i])
                count = sum(a != b for a, b in zip(indices, want_indices))
                self.failures.append(f"{what} {label}: {count} indices differ from the program's, the first at "
                                     f"x {first % size[0]}, y {first // size[0]}")

    def expect_alert(self, what, page, state, wanted):
        alert = page.alert()
        if state != "error" or not alert or wanted not in alert:
            self.failures.append(f"{what}: state {state!r}, alert {alert!r}; expected an alert with {wanted!r}")


def run(args):
    import fixtures
    import page_photos
    import page_views

    files = os.path.join(args.work, "files")
    os.makedirs(files, exist_ok=True)
    good = fixtures.good_pngs(files)
    bad = fixtures.bad_files(files, "rgb16-interlaced.png")
    fixtures.palette_files(files)
    shutil.copy(args.sample, os.path.join(files, "chelsea.png"))
    large = fixtures.large_photo(files)
    fixtures.cutout(files, args.sample)
    bad_jpegs = fixtures.jpegs(files, args.sample)
    bad.update(bad_jpegs)
    fixtures.upright(files, "rotated.jpg")
    phone = fixtures.phone_photo(files, args.sample)
    huge = fixtures.huge_png(files)
    pico8 = os.path.join(args.palettes, "pico-8.gpl")
    path = lambda name: os.path.join(files, name)
    labels = list(PROGRAMS)
    check = Checker(args.programs, args.work)

    server = serve(args.page)
    driver = None
    profile = tempfile.mkdtemp(prefix="page-test-profile-")
    try:
        driver = start_browser(profile)
        origin = f"http://127.0.0.1:{server.server_address[1]}"
        # The portable core, which browsers without WebAssembly SIMD run,
        # gives the programs' pixels as the SIMD core below does.
        page = Page(driver, origin + "/index.html?core=portable")
        for name in ("chart.png", "rgb16-interlaced.png", "palette-past-end.png", "chelsea.png"):
            page.upload(path(name))
            check.compare(f"{name} by the portable core", page, path(name), labels)
        page.choose("palette-choice", "1")
        check.compare("chelsea.png by the portable core with PICO-8", page, path("chelsea.png"), labels, palette=pico8)
        core, kernel = page.js("return [document.body.dataset.core, document.body.dataset.kernel]")
        if core != "portable" or kernel != "portable":
            check.failures.append(f"core=portable ran the {core!r} core with the {kernel!r} kernels")
        # The palette file chooser offers the formats of the library's table.
        core_library = ctypes.CDLL(os.path.join(args.programs, "..", "library", "libordered_dither_core.so.1"))
        core_library.od_palette_extensions.restype = ctypes.c_char_p
        offered = page.js("return document.querySelector('input[name=palette]').accept")
        if offered != core_library.od_palette_extensions().decode():
            check.failures.append(f"the palette chooser offers {offered!r}, not the library's formats")

        # A view from the page's address, and the address following the view.
        page = Page(driver, origin + "/index.html?strategy=2b&palette=pico-8&zoom=2")
        page.upload(path("chart.png"))
        check.compare("chart.png from an address with 2b and PICO-8", page, path("chart.png"), ["2b"], palette=pico8)
        zoom = page.js("return document.getElementById('zoom-value').textContent")
        page.choose("strategy", "tessel")
        address = page.js("return location.search")
        if zoom != "2×" or not all(part in address for part in ("strategy=tessel", "palette=pico-8", "zoom=2")):
            check.failures.append(f"the address: zoom {zoom!r} from zoom=2, then {address!r} for tessel")

        # Memory on a phone's photo and after a very large image, and the
        # settings of an address, each on a page loaded afresh.
        page_photos.memory_and_order(Page, driver, origin, check, path(phone), path(huge), path("chelsea.png"))
        page_photos.address(Page, driver, origin, check, files, labels)

        page = Page(driver, origin + "/index.html")
        # The SIMD core runs the SIMD kernels, not only SIMD instructions.
        core, kernel = page.js("return [document.body.dataset.core, document.body.dataset.kernel]")
        if core != "simd" or kernel != "simd128":
            check.failures.append(f"Chromium, which has WebAssembly SIMD, ran the {core!r} core "
                                  f"with the {kernel!r} kernels")
        page.click("sample")
        check.compare("the sample photo's button", page, path("chelsea.png"), labels)
        if server.failed:
            check.failures.append(f"requests the server refused: {server.failed}")
        # Everything else the page needs came with it: from here on it works
        # with no server at all, and it never asked another host for anything.
        server.shutdown()
        server.server_close()
        server = None

        # The fixed palette: every kind of PNG through all nine.
        for name in good + ["chelsea.png"]:
            page.upload(path(name))
            check.compare(name, page, path(name), labels)
        page_views.zip_matches(page, check, "chelsea.png")
        page_views.accessible_names(page, check, labels)
        page_views.touch(page, check, path("chelsea.png"), (451, 300))
        page_views.kept_across_views(page, check, path("chart.png"), labels)
        page_views.fit_zoom_and_cancel(page, check, path(large), (2400, 1600))
        page_views.contrast(page, check, "after Cancel")
        page_views.paste_and_drop(page, check, path("grey1.png"), "grey1.png", labels)

        # A new image while the sample is still being dithered: the work in
        # hand is dropped, and nothing of it reaches the new results.
        page.driver.execute_script("document.body.dataset.state = 'sent'")
        page.image_input.send_keys(path("chelsea.png"))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not page.driver.execute_script(
                "return [...document.querySelectorAll('[data-strategy] progress')].some(p => p.value > 0)"):
            time.sleep(0.01)
        page.upload(path("grey4-interlaced.png"))
        check.compare("grey4-interlaced.png over the sample's work", page, path("grey4-interlaced.png"), labels)

        page_photos.transparency_and_auto(page, check, files, labels)
        page_photos.rotated_jpeg(page, check, files, labels)
        page_photos.pixel_size(page, check, files, labels)
        page_photos.bad_file_after_run(page, check, files, {name: bad[name] for name in
                                                            ("truncated.png", "truncated.jpg", "huge.jpg")})
        page_photos.palettes_typed_and_pasted(page, check, files, labels, args.palettes)
        page_photos.layout(page, check, files, labels)

        # One strategy alone.
        page.upload(path("chart.png"))
        for label in ("2b", "tessel"):
            page.choose_strategy(label)
            check.compare(f"chart.png, {label} alone", page, path("chart.png"), [label])
        page.choose_strategy("all")

        # Bad images: the alert, then the page still converts.
        for name, reason in sorted(bad.items()):
            check.expect_alert(name, page, page.upload(path(name)), reason)
            page.upload(path("grey1.png"))
            check.compare(f"grey1.png after {name}", page, path("grey1.png"), labels)

        # Bad palette files: the programs' own message, the palette in use and
        # its results kept, and saying so.
        for bad_palette in ("bad.gpl", "long.gpl", "eight.hex"):
            program = subprocess.run([os.path.join(args.programs, PROGRAMS["1a"]), "-p", bad_palette, "chart.png",
                                      os.path.join(args.work, "unused.png")], cwd=files, capture_output=True,
                                     text=True, timeout=60)
            message = program.stderr.strip().split(": ", 1)[1]
            check.expect_alert(bad_palette, page, page.upload(path(bad_palette), palette=True), message)
            kept = page.links()
            told = page.js("return document.getElementById('status').textContent")
            if sorted(kept) != sorted(labels) or not all(kept.values()) or " done" not in told:
                check.failures.append(f"after {bad_palette}: results {kept}, status {told!r}")
        page_views.contrast(page, check, "with an alert")
        page.upload(path("chart.png"))
        check.compare("chart.png after bad.gpl", page, path("chart.png"), labels)

        # Palette files: a GIMP palette and a strip of swatches.
        for palette in ("inks.gpl", "swatches.png"):
            page.upload(path(palette), palette=True)
            # The same file again picks its entry, and adds none.
            entries = page.js("return document.getElementById('palette-choice').options.length")
            page.upload(path(palette), palette=True)
            if page.js("return document.getElementById('palette-choice').options.length") != entries:
                check.failures.append(f"{palette} loaded twice: two entries")
            for name in ("chart.png", "rgb16-interlaced.png", "palette2-interlaced.png"):
                page.upload(path(name))
                check.compare(f"{name} with {palette}", page, path(name), labels, palette=path(palette))
        fetched = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        foreign = [url for url in fetched if not url.startswith(origin + "/") and not url.startswith("blob:")]
        if foreign:
            check.failures.append(f"the page fetched from elsewhere: {foreign}")
        page_photos.file_url(driver, args.page, check)
    finally:
        for failure in check.failures:
            print("FAIL", failure)
        if driver is not None:
            try:
                driver.quit()
            except Exception:
                traceback.print_exc()
        if server is not None:
            server.shutdown()
            server.server_close()
        shutil.rmtree(profile, ignore_errors=True)

    print(f"{check.compared} results compared with the programs' outputs, {len(check.failures)} failures")
    return 1 if check.failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True, help="the built page, build/web")
    parser.add_argument("--programs", required=True, help="the folder of the programs, bin/ of the build")
    parser.add_argument("--sample", required=True, help="the sample photo")
    parser.add_argument("--work", required=True, help="a folder for fixtures and outputs")
    parser.add_argument("--palettes", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                            "docs", "palettes"),
                        help="the folder of the page's built-in palette files")
    args = parser.parse_args()
    missing = missing_tools()
    if missing:
        print("missing: " + ", ".join(missing) + " (sh scripts/web_deps.sh installs them)")
        return 1 if os.environ.get("CI") == "true" else 77
    if not os.path.exists(os.path.join(args.page, "index.html")):
        print(f"no page in {args.page}: build the web target first")
        return 1
    args.programs, args.work = os.path.abspath(args.programs), os.path.abspath(args.work)
    PROGRAMS.update(read_registry(args.programs))
    os.makedirs(args.work, exist_ok=True)
    try:
        return run(args)
    except Exception:
        traceback.print_exc()
        return 1


if __name__ == "__main__":
    sys.exit(main())
