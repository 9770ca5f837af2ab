"""dither, dither_image and convert_file give exactly the programs' indices,
whatever the array's layout, block split or palette."""
import pickle

import numpy
import pytest
from PIL import Image

import ordered_dither
from conftest import run_program, write_png

STRATEGIES = ordered_dither.STRATEGIES
DEFAULT_FLAT = ordered_dither.Palette.default()._flat()


def test_strategies_keep_their_numbers():
    # The numbers are the C interface's: these keep theirs, and a strategy
    # added later comes after them.
    assert STRATEGIES[:9] == ("1a", "1ba", "1bb", "1c", "1d", "2a", "2b", "3a", "tessel")
    assert ordered_dither.PROGRAMS[6] == "kestrel_ordered_dither_2b"
    assert ordered_dither.PROGRAMS[8] == "tessel_pattern_dither"
    assert len(ordered_dither.PROGRAMS) == len(STRATEGIES) == len(ordered_dither.SUMMARIES)


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_dither_is_the_program(strategy, fixture_rgb, program_output):
    indices, palette = program_output[strategy]
    assert bytes(palette[:48]) == DEFAULT_FLAT
    got = ordered_dither.dither(fixture_rgb, strategy)
    assert got.dtype == numpy.uint8 and got.shape == fixture_rgb.shape[:2]
    numpy.testing.assert_array_equal(got, indices)
    program = ordered_dither.PROGRAMS[STRATEGIES.index(strategy)]
    numpy.testing.assert_array_equal(ordered_dither.dither(fixture_rgb, program, threads=3), indices)


def layouts(rgb):
    """The fixture's pixels in other layouts, each equal to it pixel for pixel."""
    h, w, _ = rgb.shape
    rng = numpy.random.RandomState(7)
    rgba = numpy.dstack([rgb, rng.randint(0, 256, (h, w), dtype=numpy.uint8)])
    padded = numpy.zeros((h + 3, w + 5, 3), numpy.uint8)
    padded[2:2 + h, 1:1 + w] = rgb
    spread = numpy.zeros((2 * h, 3 * w, 4), numpy.uint8)
    spread[::2, ::3, :3] = rgb
    flipped = rgb[::-1].copy()
    bgr = rgb[..., ::-1].copy()
    return {
        "rgba": rgba,  # alpha ignored
        "rgb view of rgba": rgba[..., :3],  # pixels 4 bytes apart, read in place
        "window of a wider array": padded[2:2 + h, 1:1 + w],  # rows apart by more than a row
        "fortran order": numpy.asfortranarray(rgb),
        "stepped view": spread[::2, ::3, :3],
        "rows reversed": flipped[::-1],
        "channels reversed": bgr[..., ::-1],
        "transposed twice": numpy.ascontiguousarray(rgb.transpose(1, 0, 2)).transpose(1, 0, 2),
        "unpickled": pickle.loads(pickle.dumps(rgb)),  # a dtype object of its own
    }


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_every_layout_gives_the_same_indices(strategy, fixture_rgb, program_output):
    indices, _ = program_output[strategy]
    for name, pixels in layouts(fixture_rgb).items():
        numpy.testing.assert_array_equal(ordered_dither.dither(pixels, strategy), indices, err_msg=name)


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_tiles_with_origins_reassemble(strategy, fixture_rgb, program_output):
    indices, _ = program_output[strategy]
    h, w, _ = fixture_rgb.shape
    whole = numpy.full((h, w), 255, numpy.uint8)
    # Uneven tiles, so that no tile starts on a multiple of the 8 x 8 matrix.
    for y in range(0, h, 7):
        for x in range(0, w, 11):
            tile = fixture_rgb[y:y + 7, x:x + 11]
            whole[y:y + 7, x:x + 11] = ordered_dither.dither(tile, strategy, origin=(x, y), threads=1)
    numpy.testing.assert_array_equal(whole, indices)
    # The origin is used: one pixel over, the threshold under each pixel
    # moves (for a strategy whose pixels' places pick their colours).
    shifted = ordered_dither.dither(fixture_rgb, strategy, origin=(1, 0))
    positional = ordered_dither._ordered_dither.POSITIONAL[STRATEGIES.index(strategy)]
    assert (shifted != indices).any() == positional


def test_an_empty_block_gives_an_empty_result():
    for shape in [(0, 5, 3), (4, 0, 4), (0, 0, 3)]:
        got = ordered_dither.dither(numpy.zeros(shape, numpy.uint8), "1a")
        assert got.shape == shape[:2] and got.dtype == numpy.uint8


CUSTOM = ["#102030", "#f0e0d0", "#c02020", "#20a040", "#2040c0", "#e0c040"]


@pytest.fixture(scope="module")
def custom_palette_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("palette") / "six.hex"
    path.write_text("".join(colour[1:] + "\n" for colour in CUSTOM))
    return path


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_custom_palette_is_the_program_with_p(strategy, fixture_rgb, fixture_png, custom_palette_file, tmp_path):
    palette = ordered_dither.Palette.load(custom_palette_file)
    assert palette == ordered_dither.Palette(CUSTOM)
    got = ordered_dither.dither(fixture_rgb, strategy, palette)
    indices, flat = run_program(strategy, fixture_png, tmp_path / "out.png", custom_palette_file)
    assert bytes(flat[:3 * len(CUSTOM)]) == palette._flat()
    numpy.testing.assert_array_equal(got, indices)
    ordered_dither.convert_file(fixture_png, tmp_path / "converted.png", strategy, palette)
    assert (tmp_path / "converted.png").read_bytes() == (tmp_path / "out.png").read_bytes()


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_convert_file_writes_the_programs_bytes(strategy, fixture_png, program_output, tmp_path):
    run_program(strategy, fixture_png, tmp_path / "program.png")
    ordered_dither.convert_file(str(fixture_png), tmp_path / "module.png", strategy)
    assert (tmp_path / "module.png").read_bytes() == (tmp_path / "program.png").read_bytes()


def test_convert_file_decodes_16_bit_png_as_the_program(tmp_path, fixture_rgb):
    # A 16-bit grey PNG, which Pillow and the programs' decoder read apart.
    grey = (fixture_rgb[..., 1].astype(numpy.uint16) * 257 + 128).astype(numpy.uint16)
    source = tmp_path / "grey16.png"
    Image.fromarray(grey, mode="I;16").save(source)
    for strategy in ("1a", "3a"):
        run_program(strategy, source, tmp_path / "program.png")
        ordered_dither.convert_file(source, tmp_path / "module.png", strategy)
        assert (tmp_path / "module.png").read_bytes() == (tmp_path / "program.png").read_bytes()


@pytest.mark.parametrize("strategy", ["1a", "1d", "2b", "tessel"])
def test_dither_image_round_trips_through_save(strategy, fixture_rgb, program_output, tmp_path):
    indices, _ = program_output[strategy]
    image = ordered_dither.dither_image(Image.fromarray(fixture_rgb), strategy)
    assert image.mode == "P" and image.size == (fixture_rgb.shape[1], fixture_rgb.shape[0])
    image.save(tmp_path / "out.png")
    with Image.open(tmp_path / "out.png") as reopened:
        assert reopened.mode == "P"
        numpy.testing.assert_array_equal(numpy.asarray(reopened), indices)
        assert bytes(reopened.getpalette()[:48]) == DEFAULT_FLAT


def input_kinds(rgb):
    """The fixture's pixels as other dtypes and array-likes, each with the
    rule that gives back its 8-bit channels."""
    rng = numpy.random.RandomState(5)
    samples = rgb.astype(numpy.uint16) * 256 + rng.randint(0, 256, rgb.shape).astype(numpy.uint16)
    return {
        "nested lists": rgb.tolist(),
        "a Pillow image": Image.fromarray(rgb),
        "float64 in [0, 1]": rgb / 255,
        "float32 in [0, 1]": (rgb / 255).astype(numpy.float32),
        "float16 in [0, 1]": (rgb / 255).astype(numpy.float16),
        "uint16 samples": samples,
        "big-endian uint16 samples": samples.astype(">u2"),
    }


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_every_input_kind_gives_the_programs_indices(strategy, fixture_rgb, program_output):
    indices, _ = program_output[strategy]
    for name, pixels in input_kinds(fixture_rgb).items():
        numpy.testing.assert_array_equal(ordered_dither.dither(pixels, strategy), indices, err_msg=name)


@pytest.mark.parametrize("strategy", ["1a", "2b", "tessel"])
def test_grey_and_bool_arrays_are_the_program_on_grey_pngs(strategy, fixture_rgb, tmp_path):
    grey = fixture_rgb[..., 1]
    cases = {"grey": (grey, grey, 0, 8), "bool": (grey > 127, grey > 127, 0, 1),
             "grey 16-bit": (grey.astype(numpy.uint16) * 257, grey.astype(numpy.uint16) * 257, 0, 16)}
    for name, (pixels, samples, colour_type, depth) in cases.items():
        write_png(tmp_path / "grey.png", samples, colour_type, depth)
        indices, _ = run_program(strategy, tmp_path / "grey.png", tmp_path / "out.png")
        numpy.testing.assert_array_equal(ordered_dither.dither(pixels, strategy), indices, err_msg=name)


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_arrays_larger_than_one_call_are_dithered_in_tiles(strategy, fixture_rgb, program_output, monkeypatch):
    indices, _ = program_output[strategy]
    # Tiles of 7 x 11 and 9 rows of the whole width, as if the library took
    # no more pixels or sides at once; rows of 41 cut by 11 leave 8.
    for side, pixels in [(11, 77), (1 << 20, 9 * 41)]:
        monkeypatch.setattr(ordered_dither, "_TILE_SIDE", side)
        monkeypatch.setattr(ordered_dither, "_TILE_PIXELS", pixels)
        numpy.testing.assert_array_equal(ordered_dither.dither(fixture_rgb, strategy), indices)
        numpy.testing.assert_array_equal(ordered_dither.dither(fixture_rgb / 255, strategy), indices)
        shifted = ordered_dither.dither(fixture_rgb[5:, 3:], strategy, origin=(3, 5))
        numpy.testing.assert_array_equal(shifted, indices[5:, 3:])


def test_a_row_wider_than_the_library_takes_is_dithered_in_tiles():
    side = ordered_dither._ordered_dither.MAX_SIDE
    rng = numpy.random.RandomState(9)
    row = rng.randint(0, 256, (1, side + 5, 3)).astype(numpy.uint8)
    got = ordered_dither.dither(row, "1d")
    assert got.shape == (1, side + 5)
    numpy.testing.assert_array_equal(got[:, side:], ordered_dither.dither(row[:, side:], "1d", origin=(side, 0)))
    numpy.testing.assert_array_equal(got[:, :7], ordered_dither.dither(row[:, :7], "1d"))


# -p auto:N: the palette the program chooses, and its indices.
@pytest.mark.parametrize("strategy", STRATEGIES)
def test_automatic_palette_is_the_programs(strategy, fixture_rgb, fixture_png, tmp_path):
    for colours in (3, 16):
        indices, flat = run_program(strategy, fixture_png, tmp_path / "auto.png", palette_file=f"auto:{colours}")
        palette = ordered_dither.Palette.from_image(fixture_rgb, colours)
        assert len(palette) == colours
        assert bytes(flat[:3 * colours]) == palette._flat()
        numpy.testing.assert_array_equal(ordered_dither.dither(fixture_rgb, strategy, palette), indices)
        # A Pillow image, and RGBA whose alpha is ignored, choose the same.
        rgba = numpy.dstack([fixture_rgb, numpy.zeros(fixture_rgb.shape[:2], numpy.uint8)])
        assert ordered_dither.Palette.from_image(Image.fromarray(fixture_rgb), colours) == palette
        assert ordered_dither.Palette.from_image(rgba, colours) == palette


def test_automatic_palette_refuses_bad_arguments(fixture_rgb):
    for colours, error in ((1, ValueError), (257, ValueError), (16.0, TypeError), (True, TypeError)):
        with pytest.raises(error):
            ordered_dither.Palette.from_image(fixture_rgb, colours)
    with pytest.raises(ValueError):
        ordered_dither.Palette.from_image(fixture_rgb[..., :2], 16)
    with pytest.raises(TypeError):
        ordered_dither.Palette.from_image(object(), 16)
    # Read as dither() reads them: 16-bit samples by their high byte.
    assert (ordered_dither.Palette.from_image(fixture_rgb.astype(numpy.uint16) << 8, 16)
            == ordered_dither.Palette.from_image(fixture_rgb, 16))
