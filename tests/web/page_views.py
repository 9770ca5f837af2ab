"""The page's views in the browser: fit and zoom on a large image, touch,
results kept across views, cancel, the wipe, the address, drop and paste,
the archive of all results, and accessible names, roles and contrast.

Each check takes the test's Page and Checker and records failures on the
Checker; the results they make are compared with the programs' through
Checker.compare like every other.
"""
import base64
import io
import time
import zipfile

# Each view's box and where its image lies in it, in CSS pixels:
# [label, box width, box height, image left, top, width, height], as the
# view says (data-image), and whether its canvas agrees: drawn at the box's
# size, opaque at the middle of the image's part of the box, empty outside it.
VIEW_BOXES = """
return [...document.querySelectorAll('#panels .view')].map((v) => {
  const [x, y, w, h] = v.dataset.image.split(' ').map(Number);
  const canvas = v.querySelector('canvas');
  const scale = canvas.width / v.clientWidth;
  const alpha = (cx, cy) => canvas.getContext('2d').getImageData(Math.floor(cx * scale), Math.floor(cy * scale), 1, 1).data[3];
  const left = Math.max(0, x), top = Math.max(0, y);
  const right = Math.min(v.clientWidth, x + w), bottom = Math.min(v.clientHeight, y + h);
  const inside = canvas.picture ? alpha((left + right) / 2, (top + bottom) / 2) === 255 : true;
  const outside = x > 2 ? alpha(x / 2, (top + bottom) / 2) === 0 : y > 2 ? alpha((left + right) / 2, y / 2) === 0 : true;
  const sized = Math.abs(canvas.width - Math.round(v.clientWidth * devicePixelRatio)) <= 1;
  return [v.closest('figure').querySelector('.label').textContent, v.clientWidth, v.clientHeight, x, y, w, h,
          inside && outside && sized];
});
"""

# Text the page shows, with its colour and the colour behind it (the first
# ancestor with a background), and the opacity it is drawn with.
TEXT_COLOURS = """
const rgb = (c) => c.match(/[\\d.]+/g).map(Number);
const behind = (e) => {
  for (; e; e = e.parentElement) {
    const c = rgb(getComputedStyle(e).backgroundColor);
    if (c.length < 4 || c[3] > 0) return c;
  }
  return [255, 255, 255];
};
const opacity = (e) => { let o = 1; for (; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity); return o; };
return [...document.querySelectorAll(arguments[0])]
  .filter((e) => e.getClientRects().length && e.textContent.trim() && getComputedStyle(e).visibility !== 'hidden')
  .map((e) => [e.id || e.className || e.tagName, e.textContent.trim().slice(0, 40), rgb(getComputedStyle(e).color),
               behind(e), opacity(e)]);
"""
TEXT_SELECTORS = ("header p, legend, label, .note, #status, #message, #zoom-value, #advice summary, #advice li, "
                  "#download-all, .panel .label, .panel .summary, .panel .failure, .panel a, footer p")


def wait_until(what, test, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if test():
            return True
        time.sleep(0.05)
    raise AssertionError(f"still not {what} after {seconds} s")


def fetch(page, url):
    data = page.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(arguments[0]).then((r) => r.arrayBuffer()).then((buffer) => {
          const bytes = new Uint8Array(buffer);
          let text = '';
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          done(btoa(text));
        }, (e) => done('error: ' + e));
    """, url)
    if data.startswith("error: "):
        raise AssertionError(data)
    return base64.b64decode(data)


def set_zoom(page, slider_value):
    page.js("const z = document.getElementById('zoom'); z.value = arguments[0];"
            "z.dispatchEvent(new Event('input'))", str(slider_value))


def check_fits(check, what, boxes, size):
    width, height = size
    for label, box_w, box_h, x, y, w, h, drawn in boxes:
        if not drawn:
            check.failures.append(f"{what} {label}: the canvas is not drawn where the view puts the image")
        inside = x > -0.5 and y > -0.5 and x + w < box_w + 0.5 and y + h < box_h + 0.5
        filled = abs(w - box_w) < 1 or abs(h - box_h) < 1
        shape = abs(w / h - width / height) < 0.01
        if not (inside and filled and shape and box_w >= 150):
            check.failures.append(f"{what} {label}: image at {x:.1f},{y:.1f} size {w:.1f} x {h:.1f} in a box of "
                                  f"{box_w} x {box_h}: not the whole image at fit")


def fit_zoom_and_cancel(page, check, image, size):
    """A large image opens at fit with a preview first; 8x, a drag that moves
    every panel, Fit again; then Cancel stops the work and says so."""
    page.js("document.body.dataset.state = 'sent'")
    page.image_input.send_keys(image)
    # The last image's panels stay until this one is read.
    name = image.rsplit("/", 1)[-1]
    wait_until("showing ten panels of " + name, lambda: page.js(
        "return document.querySelectorAll('#panels .view').length === 10 &&"
        "document.querySelector('[data-original] .summary').textContent === arguments[0]", name))
    check_fits(check, "large image", page.js(VIEW_BOXES), size)
    wait_until("showing a preview", lambda: page.js("return document.querySelectorAll('[data-preview]').length") > 0)
    if page.state() != "busy":
        check.failures.append(f"large image: state {page.state()!r} before its work could have finished")

    set_zoom(page, 1000)
    boxes = page.js(VIEW_BOXES)
    if page.js("return document.getElementById('zoom-value').textContent") != "8×":
        check.failures.append("large image: the zoom's end is not 8×")
    if any(abs(b[5] - 8 * size[0]) > 1 or not b[7] for b in boxes):
        check.failures.append(f"large image at 8×: image widths {sorted({round(b[5]) for b in boxes})}, drawn as "
                              f"placed {[b[7] for b in boxes]}")
    from selenium.webdriver.common.action_chains import ActionChains

    view = page.driver.find_elements(page.By.CSS_SELECTOR, "#panels .view")[3]
    ActionChains(page.driver).click_and_hold(view).move_by_offset(-120, -60).release().perform()
    moved = page.js(VIEW_BOXES)
    spots = {(round(b[3], 1), round(b[4], 1)) for b in moved}
    if len(spots) != 1 or spots == {(round(boxes[0][3], 1), round(boxes[0][4], 1))}:
        check.failures.append(f"large image: a drag on one panel gave the panels image origins {sorted(spots)}")
    page.driver.find_element(page.By.ID, "fit").click()
    check_fits(check, "large image after Fit", page.js(VIEW_BOXES), size)

    state = page.click("cancel", ("cancelled", "done", "error"))
    unfinished = page.js("return [...document.querySelectorAll('[data-strategy]')]"
                         ".filter(p => !p.querySelector('a[download]').href).map(p => p.dataset.strategy)")
    told = page.js("return [...document.querySelectorAll('[data-strategy] .failure')].map(f => f.textContent)")
    if state != "cancelled" or not unfinished or "Cancelled" not in page.js(
            "return document.getElementById('status').textContent"):
        check.failures.append(f"Cancel: state {state!r}, unfinished {unfinished}")
    elif told.count("Cancelled") != len(unfinished):
        check.failures.append(f"Cancel: panels say {told}, unfinished {unfinished}")
    if page.js("return document.getElementById('resume').hidden"):
        check.failures.append("Cancel: no Continue button")


def swipe(driver, x, y, dx, dy):
    """One finger from (x, y) by (dx, dy), as the touch screen reports it."""
    def touch(kind, points):
        driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})
    touch("touchStart", [{"x": x, "y": y}])
    for step in range(1, 11):
        touch("touchMove", [{"x": x + dx * step / 10, "y": y + dy * step / 10}])
    touch("touchEnd", [])
    time.sleep(0.5)


def settle(page):
    """Waits for a fling to end: a loaded machine stretches its animation past
    any fixed pause, and a page still gliding would count as moved."""
    last, steady = None, 0
    for _ in range(100):
        now = page.js("return scrollY")
        steady = steady + 1 if now == last else 0
        if steady >= 3:
            return
        last = now
        time.sleep(0.1)


def touch(page, check, image, size):
    """At phone size every panel shows the whole image, a vertical swipe over
    an image scrolls the page, and zoomed in, a swipe pans the image and
    leaves the page where it is."""
    driver = page.driver
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
    driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
    try:
        page.upload(image)
        check_fits(check, "phone", page.js(VIEW_BOXES), size)
        centre = ("const v = document.querySelectorAll('#panels .view')[2]; v.scrollIntoView({block: 'center'});"
                  "const r = v.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, scrollY]")
        x, y, before = page.js(centre)
        swipe(driver, x, y, 0, -200)
        after = page.js("return scrollY")
        if after < before + 100:
            check.failures.append(f"phone: a vertical swipe over an image scrolled the page from {before} to {after}")
        set_zoom(page, 600)
        settle(page)
        page.js(centre)
        settle(page)
        x, y, before = page.js(centre)
        start = page.js(VIEW_BOXES)[2]
        swipe(driver, x, y, -60, -60)
        end = page.js(VIEW_BOXES)[2]
        if abs(page.js("return scrollY") - before) > 1 or (end[3], end[4]) == (start[3], start[4]):
            check.failures.append(f"phone, zoomed in: a swipe moved the page from {before} to "
                                  f"{page.js('return scrollY')} and the image from {start[3:5]} to {end[3:5]}")
        page.driver.find_element(page.By.ID, "fit").click()
    finally:
        driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def kept_across_views(page, check, image, labels):
    """Results stay made: one strategy alone, its wipe, and all nine again
    show the very same results (the same blob), none made twice."""
    page.upload(image)
    before = page.links()
    for what, element, value, wanted in (("2b alone", "strategy", "2b", ["2b"]),
                                         ("2b in the wipe", "wipe", True, ["2b"]),
                                         ("2b beside the original again", "wipe", False, ["2b"]),
                                         ("all nine again", "strategy", "all", labels)):
        state = page.choose(element, value)
        links = page.links()
        status = page.js("return document.getElementById('status').textContent")
        if state != "done" or sorted(links) != sorted(wanted) or any(links[k] != before[k] for k in links):
            check.failures.append(f"{what}: state {state!r}, results {links}, before {before}")
        elif "kept" not in status:
            check.failures.append(f"{what}: status {status!r}")
        if element == "wipe" and value:
            canvases = page.js("return document.querySelectorAll('#panels .view canvas').length")
            if canvases != 2 or page.js("return document.querySelectorAll('#panels .view').length") != 1:
                check.failures.append(f"the wipe: {canvases} canvases, expected the original under the result")
    check.compare(f"{image} after switching views", page, image, labels)


def zip_matches(page, check, what):
    """Download all: one archive of every result, byte for byte the downloads."""
    href = page.js("const a = document.getElementById('download-all'); return a.hidden ? null : a.href")
    if not href:
        check.failures.append(f"{what}: no Download all")
        return
    archive = zipfile.ZipFile(io.BytesIO(fetch(page, href)))
    inside = {name: archive.read(name) for name in archive.namelist()}
    wanted = {name: data for name, data in page.results().values()}
    if inside != wanted:
        check.failures.append(f"{what}: the archive holds {sorted(inside)}, the downloads are {sorted(wanted)}"
                              f"{' (same names, other bytes)' if sorted(inside) == sorted(wanted) else ''}")


FILE_IN_PAGE = ("const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));"
                "const file = new File([bytes], arguments[1], {type: 'image/png'});"
                "const data = new DataTransfer(); data.items.add(file);")


def paste_and_drop(page, check, path, name, labels):
    """An image pasted, and one dropped: the page-wide drop highlight stays
    on while the pointer crosses into a child and covers the window."""
    with open(path, "rb") as f:
        data = base64.b64encode(f.read()).decode()
    page.js("document.body.dataset.state = 'sent';" + FILE_IN_PAGE +
            "document.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true}))", data, name)
    page.wait_for(("done", "error"))
    check.compare(f"{name} pasted", page, path, labels)
    shown = page.js(FILE_IN_PAGE + """
        const fire = (type, target) => target.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true,
                                                                                cancelable: true}));
        const overlay = document.getElementById('drop-overlay');
        const seen = () => { const r = overlay.getBoundingClientRect(); return getComputedStyle(overlay).display !== 'none'
                                 && r.width >= document.documentElement.clientWidth - 1 && r.height >= document.documentElement.clientHeight - 1; };
        fire('dragenter', document.body);
        fire('dragenter', document.getElementById('controls'));
        fire('dragleave', document.body);
        const crossing = seen();
        document.body.dataset.state = 'sent';
        fire('drop', document.getElementById('panels'));
        return [crossing, seen()];
    """, data, name)
    if shown != [True, False]:
        check.failures.append(f"drop: highlight while crossing into a child, after the drop: {shown}")
    page.wait_for(("done", "error"))
    check.compare(f"{name} dropped", page, path, labels)


# (what, CSS selector, role or None, text the name must hold).
NAMED = (
    ("image input", "#image", None, "Image file"),
    ("palette file input", "input[name=palette]", None, "Palette file"),
    ("sample button", "#sample", "button", "Try the sample photo"),
    ("strategy choice", "#strategy", "combobox", "Show"),
    ("palette choice", "#palette-choice", "combobox", "Colours"),
    ("zoom", "#zoom", "slider", "Zoom"),
    ("swatches", "#swatches", "list", "Colours of the palette"),
)
# Per result panel: (what, selector inside it, role); each name holds the
# panel's label and differs from every other panel's.
PER_PANEL = (("figure", "", "figure"), ("picture", "canvas", "img|image"), ("download link", "a[download]", "link"),
             ("compare button", ".compare", "button"), ("view", ".view", "group"))


def accessible_names(page, check, labels):
    By = page.By
    for what, selector, role, name in NAMED:
        element = page.driver.find_element(By.CSS_SELECTOR, selector)
        if name not in element.accessible_name or (role and element.aria_role != role):
            check.failures.append(f"{what}: role {element.aria_role!r}, name {element.accessible_name!r}")
    swatches = page.js("return [...document.querySelectorAll('#swatches li')].map(s => s.textContent)")
    if not swatches or not all(s.startswith("#") and len(s) == 7 for s in swatches):
        check.failures.append(f"swatches say {swatches[:4]}: no colour as text")
    for what, selector, role in PER_PANEL:
        names = []
        for label in labels:
            panel = page.driver.find_element(By.CSS_SELECTOR, f'[data-strategy="{label}"]')
            element = panel.find_element(By.CSS_SELECTOR, selector) if selector else panel
            names.append(element.accessible_name)
            if element.aria_role not in role.split("|") or label not in element.accessible_name:
                check.failures.append(f"{label}'s {what}: role {element.aria_role!r}, name {element.accessible_name!r}")
        if len(set(names)) != len(names):
            check.failures.append(f"the {what}s share names: {names}")
    original = page.driver.find_element(By.CSS_SELECTOR, "[data-original] canvas")
    if original.aria_role not in ("img", "image") or "original" not in original.accessible_name:
        check.failures.append(f"the original's picture: role {original.aria_role!r}, name {original.accessible_name!r}")


def luminance(rgb):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(page, check, what):
    """Every text the page shows at 4.5:1 or more, in light and dark mode."""
    for scheme in ("light", "dark"):
        page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                    {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
        texts = page.js(TEXT_COLOURS, TEXT_SELECTORS)
        for name, text, colour, back, opacity in texts:
            alpha = (colour[3] if len(colour) > 3 else 1) * opacity
            shown = [c * alpha + b * (1 - alpha) for c, b in zip(colour[:3], back[:3])]
            lighter, darker = sorted((luminance(shown), luminance(back)), reverse=True)
            ratio = (lighter + 0.05) / (darker + 0.05)
            if ratio < 4.5:
                check.failures.append(f"{what}, {scheme} mode: {name} {text!r} at {ratio:.2f}:1")
        if not texts:
            check.failures.append(f"{what}, {scheme} mode: no text found")
    page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
