"""transparency= and palette="auto:N" in dither, dither_image and
convert_file give exactly what the programs' -t and -p auto:N write."""
import subprocess

import numpy
import pytest
from PIL import Image

import ordered_dither
from conftest import program_for, write_png


def alpha_plane(shape):
    """Every alpha from 0 to 255 across the picture, 127 and 128 included,
    with whole transparent and opaque runs."""
    height, width = shape
    alpha = numpy.fromfunction(lambda y, x: (x * 37 + y * 11) % 256, (height, width)).astype(numpy.uint8)
    alpha[3, :] = 127
    alpha[4, :] = 128
    alpha[5, :10] = 0
    return alpha


# name: (PNG colour type, samples of the fixture with alpha, the RGBA array
# dither() is given for them)
def alpha_fixtures(rgb):
    alpha = alpha_plane(rgb.shape[:2])
    grey = rgb[..., 1]
    rgba = numpy.dstack([rgb, alpha])
    grey_alpha = numpy.dstack([grey, alpha])
    return {
        "rgba": (6, rgba, rgba),
        "grey+alpha": (4, grey_alpha, numpy.dstack([grey, grey, grey, alpha])),
    }


def run(strategy, options, source, target):
    result = subprocess.run([program_for(strategy)] + options + [str(source), str(target)],
                            capture_output=True, text=True)
    return result


@pytest.fixture(scope="module")
def sources(fixture_rgb, tmp_path_factory):
    folder = tmp_path_factory.mktemp("alpha")
    made = {}
    for name, (colour_type, samples, pixels) in alpha_fixtures(fixture_rgb).items():
        path = folder / f"{name}.png"
        write_png(path, samples, colour_type, 8)
        made[name] = (path, pixels)
    return made


CASES = [(strategy, kind, palette, transparency)
         for strategy in ("1a", "1d", "2b", "tessel")
         for kind in ("rgba", "grey+alpha")
         for palette in (None, "auto:12", "given")
         for transparency in (False, True)
         if transparency or palette == "auto:12"]


@pytest.mark.parametrize("strategy,kind,palette,transparency", CASES)
def test_every_front_end_is_the_program(strategy, kind, palette, transparency, sources, tmp_path, monkeypatch):
    source, pixels = sources[kind]
    given = ordered_dither.Palette(["#000000", "#ffffff", "#ff0000", "#00ff00", "#0000ff", "#808080"])
    options = ["-t"] if transparency else []
    argument = palette
    if palette == "given":
        argument = given
        (tmp_path / "given.hex").write_text("".join(f"#{r:02x}{g:02x}{b:02x}\n" for r, g, b in given))
        options += ["-p", str(tmp_path / "given.hex")]
    elif palette:
        options += ["-p", palette]
    target = tmp_path / "program.png"
    result = run(strategy, options, source, target)
    assert result.returncode == 0, result.stderr
    with Image.open(target) as program:
        want = numpy.asarray(program)
        want_flat = program.getpalette()
        want_transparent = program.info.get("transparency")

    if palette == "auto:12":
        chosen = ordered_dither.Palette.from_image(pixels, 12, transparency=transparency)
    else:
        chosen = given if palette == "given" else ordered_dither.Palette.default()
    n = len(chosen)
    assert bytes(want_flat[:3 * n]) == chosen._flat()
    assert want_transparent == (n if transparency else None)

    got = ordered_dither.dither(pixels, strategy, chosen, transparency=transparency)
    numpy.testing.assert_array_equal(got, want)
    if transparency:
        numpy.testing.assert_array_equal(got == n, pixels[..., 3] < 128)
        # 16-bit samples by their high byte, alpha too, and in tiles as whole.
        numpy.testing.assert_array_equal(
            ordered_dither.dither(pixels.astype(numpy.uint16) * 257, strategy, chosen, transparency=True), want)
        with monkeypatch.context() as patched:
            patched.setattr(ordered_dither, "_TILE_SIDE", 11)
            patched.setattr(ordered_dither, "_TILE_PIXELS", 77)
            numpy.testing.assert_array_equal(
                ordered_dither.dither(pixels, strategy, chosen, transparency=True), want)

    with Image.open(source) as opened:
        image = ordered_dither.dither_image(opened, strategy, argument, transparency=transparency)
    numpy.testing.assert_array_equal(numpy.asarray(image), want)
    assert image.getpalette() == want_flat
    assert image.info.get("transparency") == want_transparent
    saved = tmp_path / "saved.png"
    image.save(saved)
    with Image.open(saved) as back:
        numpy.testing.assert_array_equal(numpy.asarray(back.convert("RGBA"))[..., 3] == 0,
                                         numpy.asarray(image) == n if transparency else False)

    library = tmp_path / "library.png"
    ordered_dither.convert_file(source, library, strategy, argument, transparency=transparency)
    assert library.read_bytes() == target.read_bytes()


def test_without_transparency_alpha_plays_no_part(fixture_rgb):
    rgba = alpha_fixtures(fixture_rgb)["rgba"][2]
    for strategy in ordered_dither.STRATEGIES:
        numpy.testing.assert_array_equal(ordered_dither.dither(rgba, strategy),
                                         ordered_dither.dither(fixture_rgb, strategy))
        # An RGB array has no transparent pixel.
        numpy.testing.assert_array_equal(ordered_dither.dither(fixture_rgb, strategy, transparency=True),
                                         ordered_dither.dither(fixture_rgb, strategy))


def test_a_palette_tRNS_is_the_program(fixture_rgb, tmp_path):
    # Indices into a palette of 6 entries, two of them transparent.
    plte = [[0, 0, 0], [255, 255, 255], [200, 30, 30], [30, 200, 30], [30, 30, 200], [128, 128, 128]]
    samples = (fixture_rgb[..., 0].astype(numpy.uint16) * 7 // 256 % 6).astype(numpy.uint8)
    write_png(tmp_path / "p.png", samples, 3, 8, plte=plte, trns=bytes([255, 0, 255, 100, 255, 255]))
    result = run("2b", ["-t"], tmp_path / "p.png", tmp_path / "program.png")
    assert result.returncode == 0, result.stderr
    with Image.open(tmp_path / "program.png") as program:
        want, want_flat = numpy.asarray(program), program.getpalette()
    numpy.testing.assert_array_equal(want == 16, numpy.isin(samples, [1, 3]))  # alpha 0 and 100
    with Image.open(tmp_path / "p.png") as opened:
        image = ordered_dither.dither_image(opened, "2b", transparency=True)
    numpy.testing.assert_array_equal(numpy.asarray(image), want)
    assert image.getpalette() == want_flat and image.info["transparency"] == 16
    ordered_dither.convert_file(tmp_path / "p.png", tmp_path / "library.png", "2b", transparency=True)
    assert (tmp_path / "library.png").read_bytes() == (tmp_path / "program.png").read_bytes()


@pytest.mark.parametrize("palette", ["full", "auto:256"])
def test_no_room_for_the_transparent_entry_is_the_programs_message(palette, sources, tmp_path):
    source, pixels = sources["rgba"]
    full = ordered_dither.Palette([(i, i, i) for i in range(256)])
    (tmp_path / "full.hex").write_text("".join(f"#{i:02x}{i:02x}{i:02x}\n" for i in range(256)))
    argument = full if palette == "full" else palette
    result = run("2b", ["-t", "-p", str(tmp_path / "full.hex") if palette == "full" else palette], source,
                 tmp_path / "program.png")
    assert result.returncode != 0
    calls = [lambda: ordered_dither.dither_image(Image.fromarray(pixels, "RGBA"), "2b", argument, transparency=True),
             lambda: ordered_dither.convert_file(source, tmp_path / "out.png", "2b", argument, transparency=True)]
    if palette == "full":
        calls.append(lambda: ordered_dither.dither(pixels, "2b", full, transparency=True))
    for call in calls:
        with pytest.raises(ValueError) as caught:
            call()
        assert "leaves no room for the transparent entry" in str(caught.value)
        assert str(caught.value) in result.stderr
    assert not (tmp_path / "out.png").exists()
    # A picture of few colours, whose automatic palette is smaller, is refused too.
    two = numpy.zeros((4, 4, 4), numpy.uint8)
    two[:2] = 255
    if palette == "auto:256":
        with pytest.raises(ValueError, match="leaves no room"):
            ordered_dither.dither_image(Image.fromarray(two, "RGBA"), "2b", "auto:256", transparency=True)


@pytest.mark.parametrize("palette", ["auto:1", "auto:257", "auto:", "auto:16x"])
def test_bad_automatic_palettes_are_refused(palette, fixture_png, tmp_path):
    with Image.open(fixture_png) as opened:
        with pytest.raises(ValueError, match="2 to 256 colours"):
            ordered_dither.dither_image(opened, "2b", palette)
    with pytest.raises(ValueError, match="2 to 256 colours"):
        ordered_dither.convert_file(fixture_png, tmp_path / "out.png", "2b", palette)
    assert not (tmp_path / "out.png").exists()


def test_auto_alone_is_a_file_name_as_for_the_programs(fixture_png, tmp_path):
    # As -p auto: a palette file of that name, here missing.
    with pytest.raises(FileNotFoundError, match="No such file or directory: .auto."):
        ordered_dither.convert_file(fixture_png, tmp_path / "out.png", "2b", "auto")
    with Image.open(fixture_png) as opened:
        with pytest.raises(FileNotFoundError):
            ordered_dither.dither_image(opened, "2b", "auto")


def test_dither_with_an_automatic_palette_names_from_images_colours(fixture_rgb):
    chosen = ordered_dither.Palette.from_image(fixture_rgb, 16)
    numpy.testing.assert_array_equal(ordered_dither.dither(fixture_rgb, "2b", "auto:16"),
                                     ordered_dither.dither(fixture_rgb, "2b", chosen))


@pytest.mark.parametrize("value", ["yes", 1, None])
def test_transparency_is_a_flag(value, fixture_rgb, fixture_png, tmp_path):
    with pytest.raises(TypeError, match="transparency must be True or False"):
        ordered_dither.dither(fixture_rgb, "2b", transparency=value)
    with pytest.raises(TypeError, match="transparency must be True or False"):
        ordered_dither.dither_image(Image.fromarray(fixture_rgb), "2b", transparency=value)
    with pytest.raises(TypeError, match="transparency must be True or False"):
        ordered_dither.convert_file(fixture_png, tmp_path / "out.png", "2b", transparency=value)
    assert not (tmp_path / "out.png").exists()
