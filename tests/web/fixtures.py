"""Fixture files for the page's browser test, made afresh on every run.

Good PNGs of every kind the programs' decoder reads differently (16-bit,
interlaced, palette of few bits, grey, grey with alpha, transparency, a
palette index past the palette), a colour chart, bad files of each kind the
page must refuse, and palette files in the programs' formats.
"""
import os
import random
import struct
import zlib

import png  # python3-png

W, H = 37, 23


def _rows(rng, channels, top, width=W, height=H):
    return [[rng.randint(0, top) for _ in range(width * channels)] for _ in range(height)]


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _raw_png(width, height, depth, colour_type, raw, extra=b"", interlace=0):
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + extra + _chunk(b"IDAT", zlib.compress(raw)) +
            _chunk(b"IEND", b""))


def _write(path, writer, rows):
    with open(path, "wb") as f:
        writer.write(f, rows)


def good_pngs(folder):
    """Writes the PNGs the page must read as the programs do; returns their names."""
    rng = random.Random(17)
    made = {
        "rgb16-interlaced.png": (png.Writer(W, H, greyscale=False, bitdepth=16, interlace=True), _rows(rng, 3, 65535)),
        "rgba8-interlaced.png": (png.Writer(W, H, greyscale=False, alpha=True, interlace=True), _rows(rng, 4, 255)),
        "grey-alpha16.png": (png.Writer(W, H, greyscale=True, alpha=True, bitdepth=16), _rows(rng, 2, 65535)),
        "grey4-interlaced.png": (png.Writer(W, H, greyscale=True, bitdepth=4, interlace=True), _rows(rng, 1, 15)),
        "grey1.png": (png.Writer(W, H, greyscale=True, bitdepth=1), _rows(rng, 1, 1)),
        "grey16-trns.png": (png.Writer(W, H, greyscale=True, bitdepth=16, transparent=4660), _rows(rng, 1, 65535)),
        "palette2-interlaced.png": (
            png.Writer(W, H, palette=[(10, 20, 30), (200, 100, 50), (0, 255, 0), (250, 250, 240)], bitdepth=2,
                       interlace=True), _rows(rng, 1, 3)),
        "palette4-alpha.png": (
            png.Writer(W, H, palette=[(i * 16, 255 - i * 16, i * 37 % 256, 40 + i * 13) for i in range(16)],
                       bitdepth=4), _rows(rng, 1, 15)),
    }
    for name, (writer, rows) in made.items():
        _write(os.path.join(folder, name), writer, rows)
    # Transparent colour (1, 2, 3) on a third of the pixels: its colour
    # counts, its transparency does not.
    rows = [[v for _ in range(W) for v in ((1, 2, 3) if rng.random() < 0.3 else
                                           (rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255)))]
            for _ in range(H)]
    _write(os.path.join(folder, "rgb8-trns.png"), png.Writer(W, H, greyscale=False, transparent=(1, 2, 3)), rows)
    # A palette of 3 entries and indices up to 7: the programs show the
    # missing entries as black.
    plte = _chunk(b"PLTE", bytes([200, 30, 30, 30, 200, 30, 30, 30, 200]))
    raw = b"".join(b"\x00" + bytes((x * 5 + y) % 8 * 0x11 & 0xFF for x in range(8)) for y in range(6))
    with open(os.path.join(folder, "palette-past-end.png"), "wb") as f:
        f.write(_raw_png(16, 6, 4, 3, raw, extra=plte))
    # Colours spread over the whole cube, with the image's edges at odd sizes.
    cw, ch = 61, 43
    chart = [[v for x in range(cw) for v in ((x * 67 + y * 3) % 256, (y * 97 + x * 5) % 256, (x * y * 11 + 40) % 256)]
             for y in range(ch)]
    _write(os.path.join(folder, "chart.png"), png.Writer(cw, ch, greyscale=False), chart)
    return sorted(list(made) + ["rgb8-trns.png", "palette-past-end.png", "chart.png"])


def bad_files(folder, good):
    """Writes files the page must refuse: {name: the reason it gives}."""
    with open(os.path.join(folder, good), "rb") as f:
        whole = f.read()
    files = {
        "notes.txt": (b"not an image at all\n", "not an image"),
        "truncated.png": (whole[: len(whole) * 2 // 3], "truncated PNG file"),
        # 20000 x 20000 is over the programs' 2^28 pixels: refused from the
        # header, before the image data, which is not there.
        "huge.png": (_raw_png(20000, 20000, 8, 2, b""), "image too large (20000 x 20000 pixels"),
    }
    damaged = bytearray(whole)
    at = damaged.index(b"IDAT") + 10
    damaged[at] ^= 0xFF
    files["bad-crc.png"] = (bytes(damaged), "damaged PNG file")
    for name, (data, _) in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return {name: reason for name, (_, reason) in files.items()}


def palette_files(folder):
    """Writes palette files: {name: True when the programs take it}."""
    with open(os.path.join(folder, "inks.gpl"), "w") as f:
        f.write("GIMP Palette\nName: Inks\nColumns: 4\n# six inks\n"
                "  16  16  24 night\n 240 232 208 paper\n 200  40  40\n  40 120  60\n  50  70 170\n 230 180  40\n")
    strip = [[v for c in [(0, 0, 0), (255, 255, 255), (120, 60, 20), (30, 90, 200), (220, 200, 60)] for _ in range(3)
              for v in c] for _ in range(2)]
    _write(os.path.join(folder, "swatches.png"), png.Writer(15, 2, greyscale=False), strip)
    with open(os.path.join(folder, "bad.gpl"), "w") as f:
        f.write("GIMP Palette\n0 0 0\n300 0 0\n")
    # Past the most a text palette may hold.
    with open(os.path.join(folder, "long.gpl"), "w") as f:
        f.write("GIMP Palette\n" + "0 0 0\n" * 200000)
    # Lines of 8 digits in a .hex file: not its format.
    with open(os.path.join(folder, "eight.hex"), "w") as f:
        f.write("#1a1c2cff\n#5d275dff\n")
    return {"inks.gpl": True, "swatches.png": True, "bad.gpl": False, "long.gpl": False, "eight.hex": False}


def large_photo(folder, width=2400, height=1600):
    """A photo-sized image of smooth gradients and grain, large enough for
    the page to show it reduced and to preview it; returns its name."""
    from PIL import Image

    grain = Image.effect_noise((width, height), 40)
    red = Image.linear_gradient("L").resize((width, height))
    green = Image.radial_gradient("L").resize((width, height))
    blue = Image.blend(grain, red.transpose(Image.Transpose.ROTATE_180), 0.6)
    Image.merge("RGB", (Image.blend(red, grain, 0.3), green, blue)).save(os.path.join(folder, "large.png"),
                                                                          compress_level=1)
    return "large.png"


def cutout(folder, sample):
    """The sample photo with a transparent surround and a soft edge of every
    alpha, as an RGBA PNG; returns its name."""
    from PIL import Image, ImageDraw, ImageFilter

    photo = Image.open(sample).convert("RGB")
    mask = Image.new("L", photo.size, 0)
    ImageDraw.Draw(mask).ellipse((40, 20, photo.width - 40, photo.height - 20), fill=255)
    photo.putalpha(mask.filter(ImageFilter.GaussianBlur(12)))
    photo.save(os.path.join(folder, "cutout.png"))
    return "cutout.png"


def jpegs(folder, sample):
    """A JPEG tagged as rotated a quarter turn (EXIF orientation 6, stored
    sideways), its upright pixels as a PNG, and JPEGs the page must refuse:
    {name: reason}."""
    from PIL import Image

    photo = Image.open(sample).convert("RGB")
    # Stored turned a quarter to the left; the tag says to turn it back.
    stored = photo.transpose(Image.Transpose.ROTATE_90)
    exif = Image.Exif()
    exif[0x0112] = 6
    stored.save(os.path.join(folder, "rotated.jpg"), quality=90, exif=exif)
    with open(os.path.join(folder, "rotated.jpg"), "rb") as f:
        whole = f.read()
    with open(os.path.join(folder, "truncated.jpg"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    # A frame header of 30000 x 30000 and nothing after it.
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 17, 8, 30000, 30000, 3) + b"\x01\x22\x00\x02\x11\x01\x03\x11\x01"
    with open(os.path.join(folder, "huge.jpg"), "wb") as f:
        f.write(b"\xff\xd8" + sof + b"\xff\xd9")
    return {"truncated.jpg": "truncated JPEG file", "huge.jpg": "image too large (30000 x 30000 pixels"}


def upright(folder, name):
    """The upright pixels of a JPEG as Pillow's libjpeg decodes and its
    orientation turns them, as a PNG; returns the PNG's name."""
    from PIL import Image, ImageOps

    out = os.path.splitext(name)[0] + "-upright.png"
    ImageOps.exif_transpose(Image.open(os.path.join(folder, name))).convert("RGB").save(os.path.join(folder, out))
    return out


def phone_photo(folder, sample, size=(4000, 3000)):
    """A 12-megapixel JPEG the size of a phone's photo, of few colours so
    that the nine strategies are quick even on two cores; returns its name."""
    from PIL import Image

    photo = Image.open(sample).convert("RGB").quantize(48).convert("RGB")
    photo.resize(size, Image.Resampling.NEAREST).save(os.path.join(folder, "phone.jpg"), quality=92)
    return "phone.jpg"


def huge_png(folder, size=(8000, 6000)):
    """A 48-megapixel PNG of smooth gradients; returns its name."""
    from PIL import Image

    red = Image.linear_gradient("L").resize(size)
    green = Image.radial_gradient("L").resize(size)
    Image.merge("RGB", (red, green, red.transpose(Image.Transpose.ROTATE_180))).save(
        os.path.join(folder, "huge48.png"), compress_level=1)
    return "huge48.png"
