"""ordered_dither.dask.dither against the programs and the whole-image call,
for every strategy and chunkings that cut through the 8 x 8 threshold cells."""
import os
import re
import subprocess
import sys

import dask
import dask.array as da
import numpy
import pytest
from PIL import Image

import ordered_dither
import ordered_dither.dask as od_dask
from conftest import CUSTOM_COLOURS, photo_crop, program_indices

# Rows, columns, channels: one chunk, 1-pixel-wide columns, 1-pixel-high
# rows, 7 x 13, and chunked channels, each with odd remainders.
CHUNKINGS = [(-1, -1, -1), (-1, 1, -1), (1, -1, -1), (7, 13, -1), (9, 10, 1), (16, 5, (1, 2))]


@pytest.fixture(scope="module")
def image():
    """A 45 x 53 photo crop with a row of random colours and an alpha
    channel that must be ignored."""
    rgb = photo_crop(100, 180, 45, 53)
    rgb[0] = numpy.random.RandomState(16).randint(0, 256, (53, 3))
    alpha = numpy.random.RandomState(17).randint(0, 256, (45, 53, 1)).astype(numpy.uint8)
    return rgb, numpy.concatenate([rgb, alpha], axis=2)


@pytest.fixture(scope="module")
def expected(image, tmp_path_factory):
    folder = tmp_path_factory.mktemp("programs")
    return {s: program_indices(s, image[0], folder) for s in ordered_dither.STRATEGIES}


def chunked(pixels, chunks):
    rows, columns, channels = chunks
    if channels == (1, 2) and pixels.shape[2] == 4:
        channels = (1, 2, 1)
    return da.from_array(pixels, chunks=(rows, columns, channels))


@pytest.mark.parametrize("strategy", ordered_dither.STRATEGIES)
def test_every_chunking_gives_the_programs_indices(strategy, image, expected):
    assert expected[strategy] is not None
    for pixels in image:
        for chunks in CHUNKINGS:
            array = chunked(pixels, chunks)
            result = od_dask.dither(array, strategy)
            assert result.dtype == numpy.uint8
            assert result.chunks == array.chunks[:2], chunks
            numpy.testing.assert_array_equal(result.compute(), expected[strategy],
                                             err_msg=f"{strategy}, {pixels.shape[2]} channels, chunks {chunks}")


@pytest.mark.parametrize("strategy", ordered_dither.STRATEGIES)
def test_custom_palette_as_the_program_with_p(strategy, image, tmp_path):
    """The program with -p and the same colours gives the indices."""
    palette = ordered_dither.Palette(CUSTOM_COLOURS)
    array = chunked(image[0], (7, 13, -1))
    whole = ordered_dither.dither(image[0], strategy, palette)
    numpy.testing.assert_array_equal(od_dask.dither(array, strategy, palette).compute(), whole)
    numpy.testing.assert_array_equal(whole, program_indices(strategy, image[0], tmp_path, CUSTOM_COLOURS))
    # Colours as a list, without a Palette object, give the same.
    numpy.testing.assert_array_equal(od_dask.dither(array, strategy, CUSTOM_COLOURS).compute(), whole)


def test_blocks_beyond_one_library_call_are_tiled(image, expected, monkeypatch):
    """A block larger than the library takes in one call is cut into tiles
    with their own origins, so it still gives the whole image's indices."""
    monkeypatch.setattr(ordered_dither, "_TILE_SIDE", 6)
    monkeypatch.setattr(ordered_dither, "_TILE_PIXELS", 17)
    for strategy in ("1bb", "tessel"):
        result = od_dask.dither(chunked(image[1], (30, 40, -1)), strategy)
        numpy.testing.assert_array_equal(result.compute(scheduler="sync"), expected[strategy])


def test_errors_before_anything_is_computed(image):
    array = da.from_array(image[0], chunks=(8, 8, 3))
    cases = [
        (TypeError, lambda: od_dask.dither(array.astype(numpy.int32), "1a")),
        (TypeError, lambda: od_dask.dither(array.astype(numpy.complex64), "1a")),
        (ValueError, lambda: od_dask.dither(array[:, :, :2], "1a")),
        (ValueError, lambda: od_dask.dither(array[:, 0, 0], "1a")),
        (ValueError, lambda: od_dask.dither(da.zeros((), dtype=numpy.uint8), "1a")),
        (ValueError, lambda: od_dask.dither(da.zeros((4, 4, 3, 1), dtype=numpy.uint8), "1a")),
        (ValueError, lambda: od_dask.dither(array, "4z")),
        (TypeError, lambda: od_dask.dither(array, 7)),
        (ValueError, lambda: od_dask.dither(array, "1a", ["#000000"])),
        (ValueError, lambda: od_dask.dither(array, "1a", ["#000000", "#000000"])),
    ]
    for error, call in cases:
        with pytest.raises(error):
            call()


def test_program_names_and_numpy_input(image, expected):
    result = od_dask.dither(image[0], "kestrel_ordered_dither_3a")
    assert isinstance(result, da.Array)
    numpy.testing.assert_array_equal(result.compute(), expected["3a"])


def test_palettes_and_grey_arrays_reach_the_blocks(image, expected, tmp_path):
    rgb = image[0]
    palette = ordered_dither.Palette(CUSTOM_COLOURS)
    want = program_indices("2a", rgb, tmp_path, CUSTOM_COLOURS)
    for given in (palette, CUSTOM_COLOURS):
        result = od_dask.dither(chunked(rgb, (7, 13, -1)), "2a", given)
        numpy.testing.assert_array_equal(result.compute(), want)
    # Two palettes in one graph stay apart.
    other = od_dask.dither(chunked(rgb, (7, 13, -1)), "2a")
    mine, default = dask.compute(od_dask.dither(chunked(rgb, (7, 13, -1)), "2a", palette), other)
    numpy.testing.assert_array_equal(mine, want)
    numpy.testing.assert_array_equal(default, expected["2a"])
    grey = rgb[..., 1]
    numpy.testing.assert_array_equal(od_dask.dither(da.from_array(grey, chunks=(9, 10)), "1d").compute(),
                                     ordered_dither.dither(grey, "1d"))


def readme_example():
    """The Python guide's gigapixel example, as written."""
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = text.split("### A gigapixel image", 1)[1]
    block = re.search(r"\n\n((?:    .*\n|\n)+)", section).group(1)
    return "\n".join(line[4:] for line in block.splitlines())


def test_readme_gigapixel_example_scaled_down(tmp_path):
    """The example, at 300 x 300 in 64 x 64 chunks: zarr in, zarr out, tiles;
    the result is the program's on the same image."""
    code = readme_example()
    assert "side = 40_000" in code and "tile = 4096" in code
    code = code.replace("side = 40_000", "side = 300").replace("tile = 4096", "tile = 64")
    env = dict(os.environ)
    subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, check=True, timeout=600)

    import zarr
    rgb = numpy.asarray(zarr.open(str(tmp_path / "photo.zarr"), mode="r"))
    dithered = zarr.open(str(tmp_path / "dithered.zarr"), mode="r")
    assert rgb.shape == (300, 300, 3) and dithered.shape == (300, 300) and dithered.chunks == (64, 64)
    indices = dithered[:]
    numpy.testing.assert_array_equal(indices, program_indices("2a", rgb, tmp_path))
    palette = ordered_dither.Palette.default().colours
    for i in range(5):
        for j in range(5):
            with Image.open(tmp_path / f"tile-{i}-{j}.png") as tile:
                assert tile.mode == "P"
                numpy.testing.assert_array_equal(numpy.asarray(tile), indices[i * 64:(i + 1) * 64, j * 64:(j + 1) * 64])
                assert tile.getpalette()[:3 * len(palette)] == palette.flatten().tolist()


def test_to_zarr_of_a_result_larger_than_its_chunks(image, expected, tmp_path):
    import zarr
    result = od_dask.dither(chunked(image[1], (16, 8, -1)), "1d")
    result.to_zarr(str(tmp_path / "out.zarr"))
    numpy.testing.assert_array_equal(zarr.open(str(tmp_path / "out.zarr"), mode="r")[:], expected["1d"])
    # Dask's threads each dither a block at once.
    with dask.config.set(scheduler="threads", num_workers=4):
        numpy.testing.assert_array_equal(result.compute(), expected["1d"])


def test_client_submit_sends_a_palette_to_worker_processes(image, tmp_path):
    from distributed import Client, LocalCluster
    rgb = image[0]
    palette = ordered_dither.Palette(CUSTOM_COLOURS)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", scheduler_port=0,
                      dashboard_address="127.0.0.1:0") as cluster, Client(cluster) as client:
        futures = [client.submit(ordered_dither.dither, rgb[:, x:x + 20], "2a", palette, origin=(x, 0))
                   for x in range(0, rgb.shape[1], 20)]
        got = numpy.hstack(client.gather(futures))
        # Each worker made one object of the palette's colours, however many tasks it ran.
        identities = client.run(lambda: len(ordered_dither._unpickled))
    numpy.testing.assert_array_equal(got, program_indices("2a", rgb, tmp_path, CUSTOM_COLOURS))
    assert all(count <= 1 for count in identities.values()) and sum(identities.values()) >= 1, identities


def test_a_wrong_shape_is_named_as_it_is():
    for shape, words in (((3000, 3000, 2), "not 3000 x 3000 x 2"), ((5,), "not 5"), ((), "not a single value")):
        with pytest.raises(ValueError, match=words):
            od_dask.dither(da.zeros(shape, dtype=numpy.uint8, chunks=1000), "1a")
        with pytest.raises(ValueError, match=words):
            ordered_dither.Palette.from_image(da.zeros(shape, dtype=numpy.uint8, chunks=1000), 4)
