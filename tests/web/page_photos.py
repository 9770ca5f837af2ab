"""The page with the pictures people have: transparency and the palette from
the picture against the programs, a JPEG tagged as rotated, typed, pasted
and linked palettes, bad files after a run, memory on a 12-megapixel photo
and after a 48-megapixel one, results arriving one after another, and the
phone's targets and layout.

Each check takes the test's Page and Checker and records failures on the
Checker. Nothing here is timed: memory, order, sizes and pixels hold
however loaded the machine is.
"""
import base64
import os
import time

from page_views import FILE_IN_PAGE, fetch, wait_until

# The original panel's canvas at a spot of the image, as drawn: [r, g, b, a].
PIXEL_AT = """
const view = document.querySelector('[data-original] .view');
const [x, y, w, h] = view.dataset.image.split(' ').map(Number);
const canvas = view.querySelector('canvas');
const scale = canvas.width / view.clientWidth;
return [...canvas.getContext('2d').getImageData(Math.floor((x + arguments[0] * w) * scale),
                                                Math.floor((y + arguments[1] * h) * scale), 1, 1).data];
"""


def transparency_and_auto(page, check, files, labels):
    """-t, -p auto:N and both together, against the programs; the original
    drawn over a checkerboard where it is transparent; the swatches and the
    palette download hold the colours the programs chose."""
    cutout = os.path.join(files, "cutout.png")
    page.upload(cutout)
    corner = page.js(PIXEL_AT, 0.01, 0.01)
    if corner[3] != 255 or not (corner[0] == corner[1] == corner[2] and corner[0] >= 190):
        check.failures.append(f"the transparent corner of cutout.png drawn as {corner}, not a checkerboard's grey")
    page.choose("transparency", True)
    check.compare("cutout.png with transparency", page, cutout, labels, options=["-t"])
    for name in ("rgba8-interlaced.png", "palette4-alpha.png", "grey-alpha16.png", "rgb8-trns.png", "grey16-trns.png"):
        page.upload(os.path.join(files, name))
        check.compare(f"{name} with transparency", page, os.path.join(files, name), labels, options=["-t"])
    page.upload(cutout)
    auto = page.js("return [...document.getElementById('palette-choice').options].find(o => /picture/.test(o.text)).value")
    page.js("document.getElementById('auto-count').value = '12'")
    page.choose("palette-choice", auto)
    check.compare("cutout.png, 12 colours from the picture, with transparency", page, cutout, labels,
                  palette="auto:12", options=["-t"])
    swatches = page.js("return [...document.querySelectorAll('#swatches li')].map(s => s.textContent)")
    expected = check.program_output("2b", cutout, "auto:12", ["-t"])
    from page_test import indexed

    chosen = ["#%02X%02X%02X" % c for c in indexed(expected)[0][:12]]
    href = page.js("return document.getElementById('palette-download').href")
    gpl = fetch(page, href).decode() if href else ""
    listed = ["#%02X%02X%02X" % tuple(int(v) for v in line.split()[:3])
              for line in gpl.splitlines()[1:] if line[:1].isspace() or line[:1].isdigit()]
    if swatches != chosen or listed != chosen or not gpl.startswith("GIMP Palette"):
        check.failures.append(f"auto:12: swatches {swatches}, download {listed}, the program's {chosen}")
    page.choose("transparency", False)
    chart = os.path.join(files, "chart.png")
    page.js("document.getElementById('auto-count').value = '5'")
    page.js("document.getElementById('auto-count').dispatchEvent(new Event('change'))")
    page.upload(chart)
    check.compare("chart.png, 5 colours from the picture", page, chart, labels, palette="auto:5")
    page.choose("palette-choice", "0")


def rotated_jpeg(page, check, files, labels):
    """A JPEG tagged as rotated shows upright, and its results are the
    programs' results of the same JPEG, which they turn upright too."""
    jpeg = os.path.join(files, "rotated.jpg")
    page.upload(jpeg)
    size = page.js("const v = document.querySelector('[data-original] .view'); return v.dataset.image")
    w, h = (float(v) for v in size.split()[2:])
    if not w > h:
        check.failures.append(f"rotated.jpg, stored tall, shown {w} x {h}: not turned upright (wide)")
    # The programs read the JPEG and turn it upright themselves.
    check.compare("rotated.jpg", page, jpeg, labels)
    # And both agree with the upright pixels as Pillow's libjpeg gives them.
    reference = os.path.join(files, "rotated-upright.png")
    results = page.results()
    renamed = {label: (f"rotated-upright-{label}.png", data) for label, (_, data) in results.items()}
    page.results = lambda: renamed
    try:
        check.compare("rotated.jpg as its upright PNG", page, reference, labels)
    finally:
        del page.results


def bad_file_after_run(page, check, files, bad):
    """A file that cannot be read, opened after a run: the message, and the
    results of the run still there with their downloads."""
    page.upload(os.path.join(files, "chart.png"))
    before = page.links()
    for name, reason in sorted(bad.items()):
        check.expect_alert(f"{name} after a run", page, page.upload(os.path.join(files, name)), reason)
        after = page.links()
        shown = page.js("return document.querySelector('[data-original] .summary').textContent")
        if after != before or shown != "chart.png":
            check.failures.append(f"{name} after a run: results {sorted(after)} showing {shown!r}, "
                                  f"before {sorted(before)}")


def palettes_typed_and_pasted(page, check, files, labels, palettes):
    """A list of colours typed, one pasted as text, a palette file pasted, a
    .txt that lists colours, and the built-in four and seven colours, each
    against the programs with the same colours."""
    chart = os.path.join(files, "chart.png")
    page.upload(chart)
    page.driver.find_element(page.By.CSS_SELECTOR, "#colours-box summary").click()
    page.js("document.getElementById('colours-text').value = arguments[0]", "#1a1c2c, 5d275d\nB13E53  #ef7d57")
    page.click("use-colours")
    check.compare("chart.png with typed colours", page, chart, labels, palette="#1a1c2c,#5d275d,#b13e53,#ef7d57")
    page.js("document.body.dataset.state = 'sent'; const data = new DataTransfer();"
            "data.setData('text/plain', '000000 ffffff ff0000');"
            "document.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true}))")
    page.wait_for(("done", "error"))
    check.compare("chart.png with pasted colours", page, chart, labels, palette="#000000,#ffffff,#ff0000")
    with open(os.path.join(files, "inks.gpl"), "rb") as f:
        data = base64.b64encode(f.read()).decode()
    page.js("document.body.dataset.state = 'sent';" + FILE_IN_PAGE.replace("image/png", "text/plain") +
            "document.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true}))", data,
            "inks.gpl")
    page.wait_for(("done", "error"))
    check.compare("chart.png with a pasted inks.gpl", page, chart, labels, palette=os.path.join(files, "inks.gpl"))
    listed = os.path.join(files, "list.txt")
    with open(listed, "w") as f:
        f.write("#1a1c2c, #5d275d, #b13e53\n")
    page.upload(listed, palette=True)
    check.compare("chart.png with list.txt", page, chart, labels, palette="#1a1c2c,#5d275d,#b13e53")
    for slug in ("cga-4", "e-paper-7", "game-boy", "black-white"):
        index = page.js("return [...document.getElementById('palette-choice').options]"
                        ".findIndex(o => o.dataset.slug === arguments[0])", slug)
        if index < 0:
            check.failures.append(f"no built-in palette {slug}")
            continue
        page.choose("palette-choice", str(index))
        check.compare(f"chart.png with {slug}", page, chart, labels, palette=os.path.join(palettes, f"{slug}.gpl"))
    page.choose("palette-choice", "0")


def address(page_class, driver, origin, check, files, labels):
    """palette=auto:N, transparency=1 and the spot in the address; a
    setting the page cannot use named in the alert."""
    page = page_class(driver, origin + "/index.html?palette=auto:8&transparency=1&zoom=2&x=200&y=130&colour=red"
                      "&pixel=5", states=("idle", "error"))
    alert = page.alert() or ""
    if "colour" not in alert or "pixel=5" not in alert:
        check.failures.append(f"an address with colour=red and pixel=5: alert {alert!r}")
    cutout = os.path.join(files, "cutout.png")
    page.upload(cutout)
    check.compare("cutout.png from an address with auto:8 and transparency", page, cutout, labels,
                  palette="auto:8", options=["-t"])
    search = page.js("return location.search")
    if not all(part in search for part in ("palette=auto%3A8", "transparency=1", "zoom=2", "x=200", "y=130")):
        check.failures.append(f"the address after the view from it: {search!r}")
    return page


def file_url(driver, page_dir, check):
    """index.html opened from the disk says how to serve it."""
    driver.get("file://" + os.path.abspath(os.path.join(page_dir, "index.html")))
    wait_until("the page from the disk in a state", lambda: driver.execute_script(
        "return document.body.dataset.state") == "error", 30)
    alert = driver.execute_script("return document.querySelector('[role=alert]').textContent")
    if "http.server" not in alert:
        check.failures.append(f"index.html from the disk: alert {alert!r}")


def settled_pss(driver):
    """The browser's memory once what the last page held is let go."""
    from page_test import browser_pss

    driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    time.sleep(2)
    return browser_pss(driver)


# Records, as each panel's whole result replaces its preview, how far the
# whole run was.
WATCH_ORDER = """
window.arrivals = [];
const seen = new Set();
new MutationObserver(() => {
  for (const panel of document.querySelectorAll('[data-strategy][data-shown]')) {
    if (seen.has(panel.dataset.strategy)) continue;
    seen.add(panel.dataset.strategy);
    arrivals.push([panel.dataset.strategy, document.getElementById('overall').value]);
  }
}).observe(document.getElementById('panels'), {subtree: true, attributes: true, attributeFilter: ['data-shown']});
"""


def memory_and_order(page_class, driver, origin, check, photo, huge, small):
    """A 12-megapixel JPEG through all nine: at most 32 bytes a source pixel
    over the idle page, every process of the browser counted, and results
    arriving one by one; then a 48-megapixel PNG replaced by a small photo
    gives its memory back."""
    from page_test import browser_pss

    page = page_class(driver, origin + "/index.html")
    idle = settled_pss(driver)
    page.js(WATCH_ORDER)
    page.upload(photo)
    if page.state() != "done":
        check.failures.append(f"the 12 MP photo: state {page.state()!r}, alert {page.alert()!r}")
        return
    driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    used = browser_pss(driver) - idle
    per_pixel = used / (4000 * 3000)
    print(f"the 12 MP photo: {used / 2**20:.0f} MiB over the idle page, {per_pixel:.1f} bytes a source pixel")
    if per_pixel > 32:
        check.failures.append(f"the 12 MP photo took {per_pixel:.1f} bytes a source pixel over the idle page")
    arrivals = page.js("return arrivals")
    fractions = [f for _, f in arrivals]
    if len(arrivals) != 9 or fractions != sorted(fractions) or fractions[0] >= 0.5 or len(set(fractions)) < 5:
        check.failures.append(f"the 12 MP photo's results arrived as {arrivals}: not one after another")

    page = page_class(driver, origin + "/index.html")
    idle = settled_pss(driver)
    page.js("document.body.dataset.state = 'sent'")
    page.image_input.send_keys(huge)
    wait_until("working on the 48 MP image", lambda: page.js(
        "return document.querySelector('[data-original] .summary')?.textContent") == os.path.basename(huge), 180)
    peak = browser_pss(driver) - idle
    page.upload(small)
    # Open, the image needs 13 bytes a pixel at the least (4 for its source,
    # 1 for each result); what stays after it must not hold even its source.
    # Ended workers give their memory back in their own time: the least
    # seen over a few rounds of collection counts.
    bound = 3 * 8000 * 6000
    left = float("inf")
    for _ in range(20):
        driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        time.sleep(1)
        left = min(left, browser_pss(driver) - idle)
        if left <= bound:
            break
    print(f"the 48 MP image: {peak / 2**20:.0f} MiB while it was open, {left / 2**20:.0f} MiB after a small photo")
    if left > bound:
        check.failures.append(f"after the 48 MP image, {left / 2**20:.0f} MiB still held over the idle page "
                              f"({peak / 2**20:.0f} MiB while it was open)")


# Every control a finger or pointer can use that is on screen, with its
# box: [what, width, height].
TARGETS = """
return [...document.querySelectorAll('button, a[href], input, select, textarea, summary, [tabindex]')]
  .filter((e) => e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden' && !e.closest('[hidden]'))
  .map((e) => { const r = e.getBoundingClientRect();
                return [e.id || e.className || e.tagName, r.width, r.height]; });
"""

# For each result panel, how far its caption is from its own picture and
# from the picture above it in the same column.
CAPTION_GAPS = """
const views = [...document.querySelectorAll('#panels .view')].map((v) => v.getBoundingClientRect());
return [...document.querySelectorAll('#panels figure')].map((f) => {
  const c = f.querySelector('figcaption').getBoundingClientRect(), own = f.querySelector('.view').getBoundingClientRect();
  const above = views.filter((v) => v.bottom <= c.top + 1 && Math.abs(v.left - own.left) < 2)
                     .sort((a, b) => b.bottom - a.bottom)[0];
  return [f.querySelector('.label').textContent, own.top - c.bottom, above ? c.top - above.bottom : null];
});
"""


def layout(page, check, files, labels):
    """At desktop and phone size: every target at least 24 x 24 CSS pixels
    on the phone, each caption nearer its own picture than the one above,
    the first result within a screen of the controls; Compare keeps focus
    with the picture and the wipe says which side is which."""
    driver = page.driver
    chart = os.path.join(files, "chart.png")
    for name, width, height, mobile in (("desktop", 1440, 900, False), ("phone", 412, 915, True)):
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        if mobile:
            driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
        try:
            page.upload(chart)
            for label, own, above in page.js(CAPTION_GAPS):
                if above is not None and not own < above:
                    check.failures.append(f"{name}: {label}'s caption {own:.0f} px from its picture, {above:.0f} px "
                                          f"from the one above")
            if mobile:
                small = [t for t in page.js(TARGETS) if t[1] < 24 or t[2] < 24]
                if small:
                    check.failures.append(f"phone: targets under 24 x 24: {small}")
                gap = page.js("return document.querySelector('[data-strategy]').getBoundingClientRect().top -"
                              "document.getElementById('controls').getBoundingClientRect().bottom")
                if gap > height:
                    check.failures.append(f"phone: the first result {gap:.0f} px below the controls")
            page.driver.find_element(page.By.CSS_SELECTOR, '[data-strategy="2b"] .compare').click()
            page.wait_for(("done", "error"))
            focused = page.js("const e = document.activeElement; return [e.tagName, !!e.closest('#panels')]")
            sides = page.js("return [...document.querySelectorAll('#panels .wipe-side')].map(s => [s.textContent,"
                            "s.getBoundingClientRect().left - s.closest('.view').getBoundingClientRect().left])")
            if not focused[1]:
                check.failures.append(f"{name}: Compare sent focus to {focused[0]} outside the panels")
            if len(sides) != 2 or "original" not in sides[0][0] or "2b" not in sides[1][0] or sides[0][1] >= sides[1][1]:
                check.failures.append(f"{name}: the wipe's sides say {sides}")
            page.choose("wipe", False)
            page.choose("strategy", "all")
        finally:
            if mobile:
                driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
            driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def pixel_size(page, check, files, labels):
    """Pixel sizes 3 and 2 (blocks cut at the edges of a 61 x 43 chart and of
    the cutout), with the fixed palette, and with a palette from the
    picture and transparency: the downloads at the reduced size, the
    programs' -s N results byte for byte."""
    for name, size, palette, transparent in (("chart.png", 3, None, False), ("cutout.png", 2, "auto:16", True)):
        image = os.path.join(files, name)
        page.upload(image)
        if palette:
            auto = page.js("return [...document.getElementById('palette-choice').options]"
                           ".find(o => /picture/.test(o.text)).value")
            page.js("document.getElementById('auto-count').value = arguments[0]", palette.split(":")[1])
            page.choose("palette-choice", auto)
        page.choose("transparency", transparent)
        page.choose("pixel-size", str(size))
        options = (["-t"] if transparent else []) + ["-s", str(size)]
        what = f"{name} at pixel size {size}{' with ' + palette if palette else ''}{' and -t' if transparent else ''}"
        check.compare(what, page, image, labels, palette=palette, options=options)
        page.choose("pixel-size", "1")
        page.choose("transparency", False)
        page.choose("palette-choice", "0")
