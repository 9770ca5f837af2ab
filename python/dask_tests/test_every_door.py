"""Every option of the programs through every door, against the program's
own output: convert_file and python3 -m ordered_dither (its bytes),
dither_image (its pixels, palette and transparent entry), dither and the
Dask calls (the indices), dither_folder and the cluster command (the bytes
of the folder's result)."""
import os
import subprocess
import sys

import dask.array as da
import numpy
import pytest
from PIL import Image

import ordered_dither
import ordered_dither.dask as od_dask
from conftest import PROGRAM_DIR, photo_crop, program_for
from test_cluster import DASK, Cluster, run_cli

PALETTE_FILE = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "palettes", "pico-8.gpl")

# The programs' options as a command line gives them, and as the Python
# calls take them: palette, transparency, pixel size.
OPTIONS = [
    ([], (None, False, 1)),
    (["-p", PALETTE_FILE], (PALETTE_FILE, False, 1)),
    (["-p", "#000000,#ffffff,#ff0000,1d2b53"], ("#000000,#ffffff,#ff0000,1d2b53", False, 1)),
    (["-p", "auto:12"], ("auto:12", False, 1)),
    (["-t"], (None, True, 1)),
    (["-t", "-p", "auto:7"], ("auto:7", True, 1)),
    (["-s", "3"], (None, False, 3)),
    (["-s", "2", "-t"], (None, True, 2)),
    (["-s", "4", "-p", PALETTE_FILE], (PALETTE_FILE, False, 4)),
    (["-s", "2", "-t", "-p", "auto:5"], ("auto:5", True, 2)),
]


def row_id(row):
    return " ".join(os.path.basename(a) for a in row[0]) or "defaults"


@pytest.fixture(scope="module")
def picture(tmp_path_factory):
    """A 31 x 38 photo crop whose alpha is high, low and in between, as an
    RGBA PNG."""
    rgb = photo_crop(60, 140, 31, 38)
    alpha = numpy.full(rgb.shape[:2], 255, numpy.uint8)
    alpha[:, :9] = 0
    alpha[10:20, 9:20] = numpy.random.RandomState(3).randint(0, 256, (10, 11))
    path = tmp_path_factory.mktemp("picture") / "in.png"
    Image.fromarray(numpy.dstack([rgb, alpha])).save(path)
    return path


@pytest.fixture(scope="module")
def scheduler(tmp_path_factory):
    assert DASK, "the dask command (python3-distributed) is missing"
    started = None
    try:
        started = Cluster(tmp_path_factory.mktemp("scheduler"))
        started.add_worker()
        yield started
    finally:
        if started is not None:
            started.stop()


def program_output(strategy, arguments, picture, folder):
    target = folder / "program.png"
    done = subprocess.run([program_for(strategy)] + arguments + [str(picture), str(target)], capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    return target.read_bytes()


def shown(data):
    """What a viewer decodes of a palette PNG: indices, palette, tRNS."""
    with Image.open(data) as image:
        assert image.mode == "P"
        return numpy.asarray(image), image.getpalette(), image.info.get("transparency")


@pytest.mark.parametrize("row", range(len(OPTIONS)), ids=[row_id(r) for r in OPTIONS])
def test_every_option_through_every_door(row, picture, scheduler, tmp_path):
    arguments, (palette, transparency, pixel_size) = OPTIONS[row]
    strategy = ordered_dither.STRATEGIES[row % len(ordered_dither.STRATEGIES)]
    expected = program_output(strategy, arguments, picture, tmp_path)
    (tmp_path / "expected.png").write_bytes(expected)
    want_indices, want_palette, want_transparent = shown(tmp_path / "expected.png")
    options = dict(transparency=transparency, pixel_size=pixel_size)

    # The file doors, byte for byte.
    ordered_dither.convert_file(picture, tmp_path / "convert_file.png", strategy, palette, **options)
    assert (tmp_path / "convert_file.png").read_bytes() == expected, "convert_file"
    done = subprocess.run([sys.executable, "-m", "ordered_dither", strategy] + arguments +
                          [str(picture), str(tmp_path / "module.png")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "module.png").read_bytes() == expected, "python3 -m ordered_dither"

    # The picture doors, by what a viewer shows.
    with Image.open(picture) as opened:
        image = ordered_dither.dither_image(opened, strategy, palette, **options)
        pixels = numpy.asarray(opened)
    image.save(tmp_path / "dither_image.png")
    assert [numpy.asarray(image).tolist(), image.getpalette(), image.info.get("transparency")] == \
        [want_indices.tolist(), want_palette, want_transparent], "dither_image"
    numpy.testing.assert_array_equal(ordered_dither.dither(pixels, strategy, palette, **options), want_indices,
                                     err_msg="dither")
    for chunks in ((7, 13, -1), (16, 5, 2)):
        array = da.from_array(pixels, chunks=chunks)
        numpy.testing.assert_array_equal(od_dask.dither(array, strategy, palette, **options).compute(),
                                         want_indices, err_msg=f"ordered_dither.dask.dither, chunks {chunks}")
    if palette is not None and palette.startswith("auto:"):
        chosen = ordered_dither.Palette.from_image(da.from_array(pixels, chunks=(9, 10, -1)),
                                                   int(palette[5:]), transparency=transparency,
                                                   pixel_size=pixel_size)
        assert chosen._flat() == bytes(want_palette[:3 * len(chosen)]), "Palette.from_image of a Dask array"

    # The folder doors, byte for byte.
    source = tmp_path / "folder"
    source.mkdir()
    (source / "in.png").write_bytes(picture.read_bytes())
    done = subprocess.run([os.path.join(PROGRAM_DIR, "dither_folder")] + arguments +
                          [strategy, str(source), str(tmp_path / "dither_folder")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "dither_folder" / "in.png").read_bytes() == expected, "dither_folder"
    status, err = run_cli(*arguments, strategy, source, tmp_path / "cluster", scheduler=scheduler.address)
    assert status == 0, err
    assert (tmp_path / "cluster" / "in.png").read_bytes() == expected, "the cluster command"
