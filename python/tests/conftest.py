"""What every test module shares: the programs to compare with, fixture
images, and running a program on a file."""
import os
import struct
import subprocess
import zlib

import numpy
import pytest
from PIL import Image

import ordered_dither

PROGRAM_DIR = os.environ.get("ORDERED_DITHER_PROGRAM_DIR", "build/bin")
SAMPLE = os.environ.get("ORDERED_DITHER_SAMPLE", "samples/chelsea.png")


def program_for(strategy):
    return os.path.join(PROGRAM_DIR, ordered_dither.PROGRAMS[ordered_dither.STRATEGIES.index(strategy)])


def run_program(strategy, source, target, palette_file=None):
    """The program's output file's indices and palette, as Pillow reads them."""
    command = [program_for(strategy)] + (["-p", str(palette_file)] if palette_file else []) + [str(source), str(target)]
    subprocess.run(command, check=True, capture_output=True)
    with Image.open(target) as image:
        assert image.mode == "P"
        return numpy.asarray(image), image.getpalette()


@pytest.fixture(scope="session")
def fixture_rgb():
    """A 29 x 41 crop of the sample photo, every colour it has in small, plus
    a row of saturated and grey colours, odd in both sides."""
    with Image.open(SAMPLE) as image:
        photo = numpy.asarray(image.convert("RGB"))[120:149, 200:241].copy()
    rng = numpy.random.RandomState(15)
    photo[0] = rng.randint(0, 256, (photo.shape[1], 3))
    photo[1] = numpy.repeat(numpy.linspace(0, 255, photo.shape[1]).astype(numpy.uint8)[:, None], 3, axis=1)
    photo[2, :8] = [[0, 0, 0], [255, 255, 255], [255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0],
                    [0, 255, 255], [255, 0, 255]]
    photo.setflags(write=False)
    return photo


@pytest.fixture(scope="session")
def fixture_png(fixture_rgb, tmp_path_factory):
    path = tmp_path_factory.mktemp("fixture") / "fixture.png"
    Image.fromarray(fixture_rgb).save(path)
    return path


@pytest.fixture(scope="session")
def program_output(fixture_png, tmp_path_factory):
    """Each program's indices and palette on the fixture, run once."""
    folder = tmp_path_factory.mktemp("programs")
    return {s: run_program(s, fixture_png, folder / f"{s}.png") for s in ordered_dither.STRATEGIES}


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_png(path, samples, colour_type, depth, plte=None, trns=None):
    """Writes samples (H x W or H x W x C unsigned integers of depth bits)
    as a PNG of that colour type, with the PLTE and tRNS chunks given: the
    layouts Pillow cannot write (16-bit colour, grey with alpha, 1 to 4 bits,
    tRNS of every kind)."""
    samples = numpy.asarray(samples)
    if samples.ndim == 2:
        samples = samples[..., None]
    height, width, channels = samples.shape
    if depth == 16:
        rows = samples.astype(">u2").reshape(height, width * channels).view(numpy.uint8)
    elif depth == 8:
        rows = samples.astype(numpy.uint8).reshape(height, width * channels)
    else:
        per_byte = 8 // depth
        padded = numpy.zeros((height, -(-width // per_byte) * per_byte), numpy.uint8)
        padded[:, :width] = samples[..., 0]
        padded = padded.reshape(height, -1, per_byte)
        rows = numpy.zeros(padded.shape[:2], numpy.uint8)
        for k in range(per_byte):
            rows |= padded[:, :, k] << (8 - depth * (k + 1))
    data = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    if plte is not None:
        data += _chunk(b"PLTE", numpy.asarray(plte, numpy.uint8).tobytes())
    if trns is not None:
        data += _chunk(b"tRNS", trns)
    data += _chunk(b"IDAT", zlib.compress(b"".join(b"\0" + row.tobytes() for row in rows)))
    data += _chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(data)
