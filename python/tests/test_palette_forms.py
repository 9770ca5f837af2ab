"""A palette is anything the programs' -p takes, and what Python holds
colours in: every form gives the program's indices for the same colours;
Pillow's palettes come back exactly; slices are palettes."""
import os
import pathlib

import numpy
import pytest
from PIL import Image

import ordered_dither
from ordered_dither import Palette
from conftest import run_program

COLOURS = [(0x1D, 0x2B, 0x53), (0xFF, 0xEC, 0x27), (0x7E, 0x25, 0x53), (0x29, 0xAD, 0xFF), (0x00, 0x87, 0x51),
           (0xFF, 0xF1, 0xE8), (0xFF, 0x00, 0x4D), (0x00, 0x00, 0x00)]
LIST = ",".join("#%02x%02x%02x" % c for c in COLOURS)


def palette_image(colours):
    image = Image.new("P", (1, 1))
    image.putpalette(bytes(channel for colour in colours for channel in colour))
    return image


def write_gpl(path, colours):
    path.write_text("GIMP Palette\n" + "".join("%d %d %d\n" % c for c in colours))
    return path


@pytest.fixture(scope="module")
def program_indices(fixture_png, tmp_path_factory):
    folder = tmp_path_factory.mktemp("forms")
    return {s: run_program(s, fixture_png, folder / f"{s}.png", LIST)[0] for s in ("1a", "2b", "tessel")}


def forms(tmp_path):
    gpl = write_gpl(tmp_path / "eight.gpl", COLOURS)
    return {
        "Palette": Palette(COLOURS),
        "path str": str(gpl),
        "path bytes": os.fsencode(gpl),
        "os.PathLike": pathlib.Path(gpl),
        "colour list": LIST,
        "colour list without #": LIST.replace("#", ""),
        "(r, g, b) tuples": COLOURS,
        "0xRRGGBB ints": [r << 16 | g << 8 | b for r, g, b in COLOURS],
        "'#rrggbb' strings": LIST.split(","),
        "uint8 array": numpy.array(COLOURS, numpy.uint8),
        "int64 array": numpy.array(COLOURS, numpy.int64),
        "uint16 array": numpy.array(COLOURS, numpy.uint16),
        "P image": palette_image(COLOURS),
        "slice": Palette(COLOURS + [(1, 2, 3), (4, 5, 6)])[:8],
    }


FORMS = ["Palette", "path str", "path bytes", "os.PathLike", "colour list", "colour list without #",
         "(r, g, b) tuples", "0xRRGGBB ints", "'#rrggbb' strings", "uint8 array", "int64 array", "uint16 array",
         "P image", "slice"]


@pytest.mark.parametrize("form", FORMS)
def test_every_form_is_the_program_with_the_same_colours(form, fixture_rgb, program_indices, tmp_path):
    every = forms(tmp_path)
    assert sorted(every) == sorted(FORMS)
    given = every[form]
    for strategy, want in program_indices.items():
        numpy.testing.assert_array_equal(ordered_dither.dither(fixture_rgb, strategy, given), want,
                                         err_msg=f"{form} {strategy}")
        image = ordered_dither.dither_image(Image.fromarray(fixture_rgb), strategy, given)
        numpy.testing.assert_array_equal(numpy.asarray(image), want, err_msg=f"{form} {strategy}")
        assert Palette.from_pillow(image) == Palette(COLOURS)


@pytest.mark.parametrize("colours", [COLOURS, COLOURS[:2], [(0, 0, 0), (255, 255, 255)],
                                     [(255, 255, 255), (0, 0, 0)], [(i, i, i) for i in range(256)],
                                     [(9, 9, 9)] + [(0, 0, 0)] + [(i, 0, 255 - i) for i in range(1, 60)]])
def test_pillow_palettes_come_back_exactly(colours, fixture_rgb):
    palette = Palette(colours)
    # to_pillow and from_pillow are inverses; quantize to a palette keeps it.
    assert Palette.from_pillow(palette.to_pillow()) == palette
    quantized = Image.fromarray(fixture_rgb).quantize(palette=palette.to_pillow(), dither=Image.Dither.NONE)
    assert Palette.from_pillow(quantized) == palette
    # Even when the picture uses a few of the entries.
    flat = Image.fromarray(numpy.zeros((4, 4, 3), numpy.uint8) + numpy.uint8(colours[0][0]))
    assert Palette.from_pillow(flat.quantize(palette=palette.to_pillow(), dither=Image.Dither.NONE)) == palette


def test_pillow_own_quantize_gives_its_own_entries(fixture_rgb):
    image = Image.fromarray(fixture_rgb)
    for count in (2, 5, 16, 64):
        quantized = image.quantize(count)
        palette = Palette.from_pillow(quantized)
        assert len(palette) == count, count  # not Pillow's padding to 256
        numpy.testing.assert_array_equal(palette.to_rgb(numpy.asarray(quantized)),
                                         numpy.asarray(quantized.convert("RGB")))


def test_slices_are_palettes():
    default = Palette.default()
    assert default[1:3] == Palette([default[1], default[2]])
    assert default[::-1] == Palette(list(default)[::-1])
    assert isinstance(default[-1], tuple) and default[-1] == list(default)[-1]
    with pytest.raises(ValueError, match="2"):
        default[5:6]


def test_parse_is_the_programs_reading(tmp_path):
    assert Palette.parse(LIST) == Palette(COLOURS)
    assert Palette.parse(write_gpl(tmp_path / "p.gpl", COLOURS)) == Palette(COLOURS)
    with pytest.raises(FileNotFoundError):
        Palette.parse(tmp_path / "missing.gpl")
