"""Pillow images in every mode give the channels the programs read from the
same pixels in a PNG; palettes go to Pillow and back; what Pillow keeps of an
image, dither_image keeps."""
import io
import struct
import subprocess
import warnings

import numpy
import pytest
from PIL import Image

import ordered_dither
from ordered_dither import Palette, dither_image
from conftest import program_for, run_program, write_png

STRATEGIES = ("1a", "3a")


def mode_images(rgb):
    """An image of every mode Pillow opens, from the fixture's pixels, each
    with the image whose PNG the programs read the same pixels from: itself
    where a PNG holds the mode, else what dither_image says it reads."""
    h, w, _ = rgb.shape
    rng = numpy.random.RandomState(27)
    image = Image.fromarray(rgb)
    alpha = Image.fromarray(rng.randint(0, 256, (h, w)).astype(numpy.uint8))
    rgba = image.copy()
    rgba.putalpha(alpha)
    palette = image.convert("P")
    transparent = palette.copy()
    transparent.info["transparency"] = bytes(rng.randint(0, 256, 40).astype(numpy.uint8))
    grey_alpha = Image.merge("LA", (image.convert("L"), alpha))
    palette_alpha = palette.convert("PA")
    palette_alpha.putalpha(alpha)
    # 16-bit samples, every high byte and low byte; "I" made in memory holds
    # channels 0-255, as convert("I") of an "L" image.
    wide = rgb[..., 1].astype(numpy.int32) * 257 + rng.randint(-128, 128, (h, w))
    samples = wide.clip(0, 65535).astype(numpy.uint16)
    as_i = Image.fromarray(rgb[..., 1].astype(numpy.int32))
    floats = Image.fromarray(rgb[..., 0].astype(numpy.float32) + rng.rand(h, w).astype(numpy.float32) * 0.99
                             - (rgb[..., 0] < 20).astype(numpy.float32) * 9)
    as_rgb = "RGB"
    cases = {
        "1": (image.convert("1"), None),
        "L": (image.convert("L"), None),
        "LA": (grey_alpha, None),
        "P": (palette, None),
        "P with tRNS": (transparent, None),
        "PA": (palette_alpha, "RGBA"),
        "RGB": (image, None),
        "RGBA": (rgba, None),
        "RGBX": (image.convert("RGBX"), as_rgb),
        "CMYK": (Image.frombytes("CMYK", (w, h), numpy.dstack([rgb, rgb[..., 1]]).tobytes()), as_rgb),
        "YCbCr": (Image.frombytes("YCbCr", (w, h), rgb.tobytes()), as_rgb),
        "LAB": (Image.frombytes("LAB", (w, h), rgb.tobytes()), as_rgb),
        "HSV": (Image.frombytes("HSV", (w, h), rgb.tobytes()), as_rgb),
        "I": (as_i, "L"),
        "I;16": (Image.frombytes("I;16", (w, h), samples.astype("<u2").tobytes()), None),
        "I;16L": (Image.frombytes("I;16L", (w, h), samples.astype("<u2").tobytes()), "I"),
        "I;16B": (Image.frombytes("I;16B", (w, h), samples.astype(">u2").tobytes()), "I"),
        "F": (floats, as_rgb),
    }
    return cases


MODES = ["1", "L", "LA", "P", "P with tRNS", "PA", "RGB", "RGBA", "RGBX", "CMYK", "YCbCr", "LAB", "HSV", "I",
         "I;16", "I;16L", "I;16B", "F"]


@pytest.mark.parametrize("case", MODES)
def test_every_mode_is_read_as_the_programs_read_its_png(case, fixture_rgb, tmp_path):
    image, saved_as = mode_images(fixture_rgb)[case]
    assert image.mode == case.split()[0]
    source = tmp_path / "source.png"
    (image if saved_as is None else image.convert(saved_as)).save(source)
    for strategy in STRATEGIES:
        indices, _ = run_program(strategy, source, tmp_path / "program.png")
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # Pillow's advice on transparency is not for us
            got = dither_image(image, strategy)
            # dither() reads a Pillow image the same way.
            read = ordered_dither.dither(image, strategy)
        numpy.testing.assert_array_equal(numpy.asarray(got), indices, err_msg=f"{case} {strategy}")
        numpy.testing.assert_array_equal(read, indices, err_msg=f"dither() of {case} {strategy}")


# PNG layouts that Pillow opens in modes of their own: 16-bit colour and
# grey, grey with alpha, 1 to 4 bits, and tRNS of every colour type.
PNG_LAYOUTS = {
    "RGB 16-bit": (2, 16, (3,), None, None),
    "RGBA 16-bit": (6, 16, (4,), None, None),
    "grey alpha 16-bit": (4, 16, (2,), None, None),
    "grey alpha 8-bit": (4, 8, (2,), None, None),
    "grey 16-bit": (0, 16, (), None, None),
    "grey 16-bit tRNS": (0, 16, (), None, struct.pack(">H", 1000)),
    "grey 8-bit tRNS": (0, 8, (), None, struct.pack(">H", 7)),
    "grey 4-bit": (0, 4, (), None, None),
    "grey 2-bit": (0, 2, (), None, None),
    "grey 1-bit": (0, 1, (), None, None),
    "palette 8-bit tRNS": (3, 8, (), 20, bytes(range(0, 240, 20))),
    "palette 4-bit tRNS": (3, 4, (), 12, bytes([0, 128, 255])),
    "RGB 16-bit tRNS": (2, 16, (3,), None, struct.pack(">HHH", 1, 2, 3)),
    "RGB 8-bit tRNS": (2, 8, (3,), None, struct.pack(">HHH", 1, 2, 3)),
}


@pytest.mark.parametrize("layout", PNG_LAYOUTS)
def test_every_png_layout_opened_by_pillow_is_the_program_on_the_file(layout, tmp_path):
    colour_type, depth, channels, entries, trns = PNG_LAYOUTS[layout]
    rng = numpy.random.RandomState(len(layout))
    top = entries or 1 << depth
    samples = rng.randint(0, top, (23, 31) + channels)
    plte = rng.randint(0, 256, (entries, 3)) if entries else None
    source = tmp_path / "layout.png"
    write_png(source, samples, colour_type, depth, plte, trns)
    for strategy in STRATEGIES:
        indices, _ = run_program(strategy, source, tmp_path / "program.png")
        with Image.open(source) as image:
            got = numpy.asarray(dither_image(image, strategy))
        numpy.testing.assert_array_equal(got, indices, err_msg=f"{layout} {strategy}")


# Pillow gives a 16-bit RGB PNG 8-bit pixels but keeps its key at 16 bits,
# so no reading of the image can match the key as the file holds it: the
# guide sends such files to convert_file.
@pytest.mark.parametrize("layout", ["grey 8-bit tRNS", "grey 16-bit tRNS", "RGB 8-bit tRNS", "palette 8-bit tRNS"])
def test_colour_keys_are_read_as_the_program_reads_them_with_t(layout, tmp_path):
    """One reading everywhere: a PNG's tRNS key makes the pixels of that
    colour transparent under -t, in dither_image as in the program."""
    colour_type, depth, channels, entries, _ = PNG_LAYOUTS[layout]
    rng = numpy.random.RandomState(len(layout))
    top = entries or 1 << depth
    samples = rng.randint(0, min(top, 6), (23, 31) + channels)  # the key's value is common
    plte = rng.randint(0, 256, (entries, 3)) if entries else None
    key = {0: struct.pack(">H", 3), 2: struct.pack(">HHH", 3, 3, 3), 3: bytes([255, 0, 255, 40])}[colour_type]
    if colour_type == 2:
        samples[::3, ::2] = 3
    source = tmp_path / "keyed.png"
    write_png(source, samples, colour_type, depth, plte, key)
    subprocess.run([program_for("2b"), "-t", str(source), str(tmp_path / "program.png")], check=True,
                   capture_output=True)
    with Image.open(tmp_path / "program.png") as program, Image.open(source) as opened:
        got = dither_image(opened, "2b", transparency=True)
        want = numpy.asarray(program)
        assert (want == 16).any(), "the key names no pixel"
        numpy.testing.assert_array_equal(numpy.asarray(got), want, err_msg=layout)
    ordered_dither.convert_file(source, tmp_path / "convert_file.png", "2b", transparency=True)
    assert (tmp_path / "convert_file.png").read_bytes() == (tmp_path / "program.png").read_bytes()


def test_mode_i_beyond_channels_is_refused_with_what_to_do():
    for values in ([[0, 256]], [[-1, 3]]):
        image = Image.fromarray(numpy.array(values, numpy.int32))
        for call in (lambda: dither_image(image, "1a"), lambda: ordered_dither.dither(image, "1a"),
                     lambda: Palette.from_image(image, 4)):
            with pytest.raises(ValueError, match=r"mode I image's values run from .* make it mode I;16"):
                call()


def test_a_mode_pillow_reads_no_pixels_of_is_refused_with_what_to_do():
    with pytest.raises(ValueError, match="mode I;16N.*make it mode RGB, L or I;16"):
        dither_image(Image.new("I;16N", (3, 2)), "1a")


def test_info_is_kept_as_quantize_keeps_it(fixture_rgb, tmp_path):
    image = Image.fromarray(fixture_rgb)
    profile = b"\0\0\1\0not a real profile, kept as bytes"
    image.info.update(icc_profile=profile, dpi=(300, 300), transparency=(1, 2, 3))
    out = dither_image(image, "2a")
    assert out.info == {"icc_profile": profile, "dpi": (300, 300)}
    assert out.info is not image.info and "transparency" in image.info
    assert image.quantize(4).info["icc_profile"] == profile  # what Pillow itself keeps
    # Saved, the profile travels (Pillow takes dpi from save's arguments).
    buffer = io.BytesIO()
    out.save(buffer, "PNG")
    with Image.open(buffer) as reopened:
        assert reopened.info["icc_profile"] == profile and "transparency" not in reopened.info


SIX = ["#102030", "#f0e0d0", "#c02020", "#20a040", "#2040c0", "#e0c040"]


def test_palettes_round_trip_through_pillow(fixture_rgb, tmp_path):
    palette = Palette(SIX)
    image = Image.fromarray(fixture_rgb)
    # To Pillow's quantize and back: the same colours at the same indices.
    quantized = image.quantize(palette=palette.to_pillow(), dither=Image.Dither.NONE)
    assert Palette.from_pillow(quantized) == palette
    assert Palette.from_pillow(quantized.getpalette()) == palette
    numpy.testing.assert_array_equal(palette.to_rgb(numpy.asarray(quantized)),
                                     numpy.asarray(quantized.convert("RGB")))
    # dither_image's result, saved and opened, carries the palette; its
    # indices back to RGB are what Pillow shows.
    dithered = dither_image(image, "2b", palette)
    dithered.save(tmp_path / "out.png")
    with Image.open(tmp_path / "out.png") as reopened:
        assert Palette.from_pillow(reopened) == palette
        indices = numpy.asarray(reopened)
        numpy.testing.assert_array_equal(palette.to_rgb(indices), numpy.asarray(reopened.convert("RGB")))
    numpy.testing.assert_array_equal(indices, ordered_dither.dither(fixture_rgb, "2b", palette))
    # Pillow's own palette, padded to 256 entries with black: the colours in use.
    own = image.quantize(8, dither=Image.Dither.NONE)
    assert len(own.getpalette()) == 768
    from_own = Palette.from_pillow(own)
    assert len(from_own) == int(numpy.asarray(own).max()) + 1
    numpy.testing.assert_array_equal(from_own.to_rgb(numpy.asarray(own)), numpy.asarray(own.convert("RGB")))
    # A palette PNG's list, padding and all, names the same colours.
    flat = palette._flat() + bytes(3 * 250)
    with_black = Palette.from_pillow(list(flat))
    assert list(with_black) == list(palette) + [(0, 0, 0)]
    assert Palette.from_pillow(list(Palette(["#000000"] + SIX)._flat()) + [0] * 9) == Palette(["#000000"] + SIX)


@pytest.mark.parametrize("call, error, words", [
    (lambda: Palette([10, 20, 30, 40, 50, 60]), ValueError, "getpalette"),
    (lambda: Palette([0, 0, 255]), ValueError, "from_pillow"),
    (lambda: Palette.from_pillow(Image.new("RGB", (2, 2))), ValueError, "quantize"),
    (lambda: Palette.from_pillow("#000000"), TypeError, "getpalette"),
    (lambda: Palette.from_pillow([0, 0, 0, 255, 255]), ValueError, "three a colour"),
    (lambda: Palette.from_pillow([0, 0, 0, 255, 256, 0]), ValueError, "0-255"),
    (lambda: Palette.from_pillow([0, 0, 0] * 4), ValueError, "2"),
    (lambda: Palette.from_pillow([0, 0, 0, 9, 9, 9, 0, 0, 0, 1, 1, 1]), ValueError, "#000000"),
    (lambda: Palette(SIX).to_rgb(numpy.array([[0, 6]])), ValueError, "0 to 5"),
    (lambda: Palette(SIX).to_rgb(numpy.array([-1])), ValueError, "0 to 5"),
    (lambda: Palette(SIX).to_rgb(numpy.array([0.0])), TypeError, "integers"),
])
def test_ambiguous_and_bad_palettes_are_refused(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_unambiguous_integer_palettes_stay_as_they_were():
    # Two colours, or a number of them not a multiple of three, or any
    # beyond 0xff: no flat list of channels.
    assert list(Palette([0, 255])) == [(0, 0, 0), (0, 0, 255)]
    assert list(Palette([0, 1, 2, 3])) == [(0, 0, 0), (0, 0, 1), (0, 0, 2), (0, 0, 3)]
    assert list(Palette([0x000000, 0xFF, 0x100])) == [(0, 0, 0), (0, 0, 255), (0, 1, 0)]
