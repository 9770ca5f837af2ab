"""Bad arguments raise the exception a Python caller expects, with the
library's reason; the GIL is released while the library works."""
import concurrent.futures
import copy
import errno
import multiprocessing
import os
import pickle
import threading
import time

import numpy
import pytest
from PIL import Image

import ordered_dither
from ordered_dither import Palette, convert_file, dither, dither_image

PIXELS = numpy.zeros((4, 5, 3), numpy.uint8)


@pytest.mark.parametrize("call, error, words", [
    (lambda: dither(PIXELS, "2c"), ValueError, "unknown strategy '2c'"),
    (lambda: dither(PIXELS, "kestrel_ordered_dither_"), ValueError, "unknown strategy"),
    (lambda: dither(PIXELS, 5), TypeError, "strategy must be"),
    (lambda: dither(PIXELS.astype(numpy.int64), "1a"), TypeError, "not int64 (pixels.astype(numpy.uint8)"),
    (lambda: dither(PIXELS.astype(numpy.uint32), "1a"), TypeError, "uint8 channels, uint16 samples"),
    (lambda: dither(PIXELS.astype(numpy.complex64), "1a"), TypeError, "complex64"),
    (lambda: dither(PIXELS + 1.5, "1a"), ValueError, "rint(value * 255), which gives back the 8-bit channels"),
    (lambda: dither(PIXELS - 0.25, "1a"), ValueError, "in [0, 1]"),
    (lambda: dither(numpy.full((2, 2), numpy.nan), "1a"), ValueError, "from nan to nan"),
    (lambda: dither([[[0, 0, 256]]], "1a"), ValueError, "from 0 to 256, not 0-255"),
    (lambda: dither([[[0, 0, -1]]], "1a"), ValueError, "not 0-255"),
    (lambda: dither([[["a", "b", "c"]]], "1a"), TypeError, "<U1"),
    (lambda: dither([[[0, 0, 0]], [[0, 0]]], "1a"), TypeError, "pixels must be an array"),
    (lambda: dither(None, "1a"), TypeError, "not NoneType"),
    (lambda: dither(5, "1a"), ValueError, "not a single value"),
    (lambda: dither(numpy.zeros((4, 5, 1), numpy.uint8), "1a"), ValueError, "H x W (grey), H x W x 3"),
    (lambda: dither(numpy.zeros((4, 5, 2), numpy.uint8), "1a"), ValueError, "not 4 x 5 x 2"),
    (lambda: dither(numpy.zeros((2, 4, 5, 3), numpy.uint8), "1a"), ValueError, "H x W x 3"),
    # A str is -p's argument: colours, a palette file, or auto:N.
    (lambda: dither(PIXELS, "1a", "#000000"), ValueError, "#000000: a palette needs 2 to 256 colours, not 1"),
    (lambda: dither(PIXELS, "1a", "no-such.gpl"), FileNotFoundError, "No such file"),
    (lambda: dither(PIXELS, "1a", "auto:1"), ValueError, "auto:1: an automatic palette has 2 to 256 colours"),
    (lambda: dither(PIXELS, "1a", "auto:256", transparency=True), ValueError, "256"),
    (lambda: dither("x.png", "1a"), TypeError, "convert_file() converts a file as the programs do, and PIL.Image.open() opens one"),
    (lambda: dither(PIXELS, "1a", pixel_size=0), ValueError, "pixel_size is 0, not 1 to 64"),
    (lambda: dither(PIXELS, "1a", pixel_size=65), ValueError, "pixel_size is 65"),
    (lambda: dither(PIXELS, "1a", pixel_size=2.0), TypeError, "pixel_size must be an integer"),
    (lambda: dither(PIXELS, "1a", pixel_size=2, origin=(3, 0)), ValueError, "multiples of pixel_size 2"),
    (lambda: dither(PIXELS, "1a", origin=(5, 0), origin_x=1), TypeError, "not both"),
    (lambda: dither(PIXELS, "1a", origin_y=2**32), ValueError, "origin y (the row) is 4294967296"),
    (lambda: dither(PIXELS, "1a", origin_x=-1), ValueError, "origin x (the column) is -1"),
    (lambda: dither(PIXELS, "1a", ["#000000"]), ValueError, "2"),
    (lambda: dither(PIXELS, "1a", origin=(-1, 0)), ValueError, "outside"),
    (lambda: dither(PIXELS, "1a", origin=(0, 2**32)), ValueError, "outside"),
    (lambda: dither(PIXELS, "1a", origin=(2**32 - 3, 0)), ValueError, "reaches past coordinate 4294967295"),
    (lambda: dither(PIXELS, "1a", origin=(1.0, 0)), TypeError, "origin x (the column) must be an integer"),
    (lambda: dither(PIXELS, "1a", origin=5), TypeError, "(x, y)"),
    (lambda: dither(PIXELS, "1a", threads=-1), ValueError, "threads is -1"),
    (lambda: dither(PIXELS, "1a", threads=1025), ValueError, "threads is 1025"),
    (lambda: dither(PIXELS, "1a", threads="2"), TypeError, "threads"),
    (lambda: Palette([0x123456]), ValueError, "2"),
    (lambda: Palette([]), ValueError, "2"),
    (lambda: Palette(range(257)), ValueError, "256"),
    (lambda: Palette([0x10, "#000010"]), ValueError, "#000010"),
    (lambda: Palette([0x1000000, 0]), ValueError, "outside"),
    (lambda: Palette([-1, 0]), ValueError, "outside"),
    (lambda: Palette(["#12345", 0]), ValueError, "#rrggbb"),
    (lambda: Palette(["123456", 0]), ValueError, "#rrggbb"),
    (lambda: Palette([(1, 2), 0]), ValueError, "(r, g, b)"),
    (lambda: Palette([(1, 2, 256), 0]), ValueError, "channel 256"),
    (lambda: Palette([(1, 2, 3.0), 0]), TypeError, "integers"),
    (lambda: Palette([1.5, 2]), TypeError, "not float"),
    (lambda: Palette([None, 2]), TypeError, "NoneType"),
    (lambda: Palette("#000000,#ffffff"), TypeError, "sequence"),
    (lambda: Palette(5), TypeError, "sequence"),
    (lambda: Palette(numpy.zeros((3, 3), numpy.float64)), TypeError, "integers 0-255, not float64"),
    (lambda: Palette(numpy.array([[0, 0, 0], [0, 0, 256]])), ValueError, "from 0 to 256, not 0-255"),
    (lambda: Palette(numpy.array([[0, 0, -1], [0, 0, 1]], numpy.int8)), ValueError, "not 0-255"),
    (lambda: Palette("#000000,#ffffff"), TypeError, "Palette.parse"),
    (lambda: Palette.default()[3:4], ValueError, "2"),
    (lambda: Palette.parse("auto:16"), ValueError, "from_image"),
    (lambda: Palette(numpy.zeros((3, 4), numpy.uint8)), ValueError, "N x 3"),
    (lambda: Palette(numpy.zeros((3, 3), numpy.uint8)), ValueError, "same"),
    (lambda: Palette.load(5), TypeError, "path"),
    (lambda: Palette.load("a\0b"), ValueError, "NUL"),
    (lambda: convert_file("in.png", "out.png", "1x"), ValueError, "unknown strategy"),
    (lambda: convert_file(None, "out.png", "1a"), TypeError, "input_path"),
    (lambda: dither_image(PIXELS, "1a"), TypeError, "PIL.Image.Image"),
    (lambda: dither_image(Image.new("RGB", (2, 2)), "1a", palette=[0]), ValueError, "2"),
    (lambda: dither_image(Image.new("RGB", (2, 2)), "1a", palette=5), TypeError, "sequence"),
])
def test_bad_arguments(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_palettes_from_every_form_are_equal():
    forms = [
        [0x000000, 0xFF8000, 0x0080FF],
        [(0, 0, 0), (255, 128, 0), (0, 128, 255)],
        ["#000000", "#FF8000", "#0080ff"],
        numpy.array([[0, 0, 0], [255, 128, 0], [0, 128, 255]], numpy.uint8),
        (c for c in [0, 0xFF8000, 0x0080FF]),
    ]
    palettes = [Palette(form) for form in forms]
    assert all(p == palettes[0] for p in palettes) and len({hash(p) for p in palettes}) == 1
    p = palettes[0]
    assert len(p) == 3 and list(p) == [(0, 0, 0), (255, 128, 0), (0, 128, 255)]
    assert p.colours.dtype == numpy.uint8 and p.colours.tolist() == [[0, 0, 0], [255, 128, 0], [0, 128, 255]]
    assert repr(p) == "Palette(['#000000', '#ff8000', '#0080ff'])"
    assert eval(repr(p), {"Palette": Palette}) == p
    assert p != Palette([0x000000, 0x0080FF, 0xFF8000])  # the order is the indices'
    assert p != [0x000000, 0xFF8000, 0x0080FF]
    default = Palette.default()
    assert len(default) == 16 and default is Palette.default()
    assert Palette(default.colours) == default


def test_palette_files(tmp_path):
    gpl = tmp_path / "two.gpl"
    gpl.write_text("GIMP Palette\nName: two\n#\n  0   0   0 black\n255 255 255 white\n")
    assert Palette.load(gpl) == Palette([0x000000, 0xFFFFFF])
    assert Palette.load(os.fsencode(gpl)) == Palette.load(str(gpl))
    bad = tmp_path / "bad.hex"
    bad.write_text("000000\nnot a colour\n")
    with pytest.raises(ValueError, match="bad.hex.*line 2"):
        Palette.load(bad)


def raises_os_error(call, code, filename):
    with pytest.raises(OSError) as raised:
        call()
    assert raised.value.errno == code and raised.value.filename == str(filename), repr(raised.value)
    assert str(filename) in str(raised.value)
    return raised.value


def test_file_errors_carry_errno_and_filename(tmp_path):
    source = tmp_path / "in.png"
    Image.new("RGB", (3, 2), (200, 10, 10)).save(source)
    missing = tmp_path / "missing.png"
    raises_os_error(lambda: Palette.load(missing), errno.ENOENT, missing)
    raises_os_error(lambda: Palette.load(tmp_path), errno.EISDIR, tmp_path)
    raises_os_error(lambda: convert_file(missing, tmp_path / "out.png", "1a"), errno.ENOENT, missing)
    no_folder = tmp_path / "no" / "out.png"
    raises_os_error(lambda: convert_file(source, no_folder, "1a"), errno.ENOENT, no_folder)
    raises_os_error(lambda: convert_file(source, tmp_path, "1a"), errno.EISDIR, tmp_path)
    # The errno the system gave, whatever its words: the subclass Python
    # keeps for it, or OSError.
    through_a_file = source / "x.png"
    assert isinstance(raises_os_error(lambda: convert_file(through_a_file, tmp_path / "out.png", "1a"),
                                      errno.ENOTDIR, through_a_file), NotADirectoryError)
    assert isinstance(raises_os_error(lambda: convert_file(source, through_a_file, "1a"), errno.ENOTDIR,
                                      through_a_file), NotADirectoryError)
    long_name = tmp_path / ("x" * 300 + ".png")
    raises_os_error(lambda: convert_file(long_name, tmp_path / "out.png", "1a"), errno.ENAMETOOLONG, long_name)
    loop = tmp_path / "loop.gpl"
    loop.symlink_to(loop)
    raises_os_error(lambda: Palette.load(loop), errno.ELOOP, loop)
    assert isinstance(raises_os_error(lambda: Palette.load(missing), errno.ENOENT, missing), FileNotFoundError)
    if os.geteuid() != 0:  # root reads and writes whatever the mode says
        locked = tmp_path / "locked.png"
        locked.write_bytes(source.read_bytes())
        locked.chmod(0)
        raises_os_error(lambda: convert_file(locked, tmp_path / "out.png", "1a"), errno.EACCES, locked)
    # A file that is there but no PNG: an OSError naming it, with no errno.
    text = tmp_path / "text.png"
    text.write_text("not a png")
    error = raises_os_error(lambda: convert_file(text, tmp_path / "out.png", "1a"), None, text)
    assert not (tmp_path / "out.png").exists()
    assert isinstance(error, ordered_dither.FileContentError) and str(error) == f"{text}: not a PNG, JPEG, WebP, GIF, TIFF or BMP file"


def test_two_threads_dither_at_once(capsys):
    # The benchmark figure: two threads of the caller, each dithering on one
    # library thread, against one; the best of three of each, for a loaded
    # machine. Only the results are asserted.
    rng = numpy.random.RandomState(3)
    pixels = rng.randint(0, 256, (320, 480, 3)).astype(numpy.uint8)
    expected = dither(pixels, "1bb", threads=1)  # the strategy's tables are built on first use
    results = []

    def work():
        results.append(dither(pixels, "1bb", threads=1))

    one = two = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        work()
        one = min(one, time.perf_counter() - start)
        threads = [threading.Thread(target=work) for _ in range(2)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        two = min(two, time.perf_counter() - start)
    with capsys.disabled():
        print(f"\nGIL: one call {one * 1000:.1f} ms; two calls on two threads at once {two * 1000:.1f} ms "
              f"({two / one:.2f} x one; 2.00 x with the GIL held)")
    assert len(results) == 9
    for result in results:
        numpy.testing.assert_array_equal(result, expected)


def test_palettes_pickle_copy_and_compare():
    custom = Palette(["#102030", "#f0e0d0", "#c02020"])
    small = Palette(["#000000", "#000001", "#000002"])  # as ints, a flat list of channels
    for palette in (custom, small, Palette.default()):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            again = pickle.loads(pickle.dumps(palette, protocol))
            assert again == palette and hash(again) == hash(palette) and list(again) == list(palette)
        assert copy.copy(palette) is palette and copy.deepcopy([palette])[0] is palette
    # One object per colours in a process, so its tables are built once.
    assert pickle.loads(pickle.dumps(custom)) is pickle.loads(pickle.dumps(custom))
    assert pickle.loads(pickle.dumps(Palette.default())) is Palette.default()
    assert len(pickle.dumps(custom)) < 200  # its colours, not its tables
    assert custom != small and {custom: 1}[Palette(list(custom))] == 1


@pytest.mark.parametrize("start", ["spawn", "fork"])
def test_a_process_pool_dithers_with_a_palette(start, fixture_rgb):
    palette = Palette(["#1d2b53", "#ffec27", "#7e2553", "#29adff", "#008751", "#fff1e8"])
    blocks = [fixture_rgb[:, :20], fixture_rgb[:, 20:]]
    dither(fixture_rgb, "2a", palette, threads=4)  # a forked child inherits no worker threads of it
    context = multiprocessing.get_context(start)
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        futures = [pool.submit(dither, block, "2a", palette, origin=(20 * i, 0), threads=1)
                   for i, block in enumerate(blocks)]
        got = numpy.hstack([future.result(timeout=120) for future in futures])
    numpy.testing.assert_array_equal(got, dither(fixture_rgb, "2a", palette))


def test_the_strategy_type_names_every_label_and_program():
    import typing

    assert typing.get_args(ordered_dither.Strategy) == ordered_dither.STRATEGIES + ordered_dither.PROGRAMS


def test_help_shows_no_private_name():
    """help(ordered_dither) and help() of its classes name the public
    interface alone (the package's contents list its files, extensions too)."""
    import pydoc
    import re

    import ordered_dither.dask

    for module in (ordered_dither, ordered_dither.dask):
        text = pydoc.render_doc(module, renderer=pydoc.plaintext)
        text = re.sub(r"PACKAGE CONTENTS\n(    .*\n)+", "", text)
        assert re.findall(r"(?<![\w.])_[A-Za-z]\w*", text) == [], module.__name__
