"""Animations through Python: dither_image(frames=True) gives each frame
as the program gives it for that frame, with one palette, and
convert_file(frames=True) writes the program's --frames bytes."""
import subprocess

import numpy
import pytest
from PIL import Image, ImageDraw

import ordered_dither
from conftest import SAMPLE, program_for


def moving_square(count=5, hole=False):
    with Image.open(SAMPLE) as image:
        background = image.convert("RGBA").crop((150, 100, 187, 126))
    frames = []
    for k in range(count):
        frame = background.copy()
        ImageDraw.Draw(frame).rectangle((2 + 5 * k, 6, 9 + 5 * k, 13), fill=(230, 40, 30, 255))
        if hole:
            ImageDraw.Draw(frame).rectangle((0, 3 * k, 4, 3 * k + 2), fill=(0, 0, 0, 0))
        frames.append(frame)
    return frames


@pytest.fixture(scope="module")
def clips(tmp_path_factory):
    folder = tmp_path_factory.mktemp("clips")
    made = {}
    for name, frames in (("plain", moving_square()), ("hole", moving_square(hole=True))):
        made[name] = folder / f"{name}.png"
        frames[0].save(made[name], save_all=True, append_images=frames[1:], duration=[80, 120, 80, 200, 80],
                       loop=0)
    return made


def rgba(image):
    return numpy.asarray(image.convert("RGBA"))


# (palette, transparency): the fixed palette, colours given, auto:N over the
# clip, and -t.
CASES = [(None, False), ("#000000,#ffffff,#e62820,#708090", False), ("auto:8", False), (None, True)]


@pytest.mark.parametrize("strategy", ["1d", "2b"])
@pytest.mark.parametrize("palette, transparency", CASES)
def test_each_frame_is_the_programs_still_output(clips, tmp_path, strategy, palette, transparency):
    source = clips["hole" if transparency else "plain"]
    with Image.open(source) as image:
        frames, durations = ordered_dither.dither_image(image, strategy, palette, transparency=transparency,
                                                        frames=True)
        assert image.tell() == 0
        assert durations == [80, 120, 80, 200, 80]
        assert len(frames) == image.n_frames == 5
        clip_palette = [tuple(c) for c in numpy.asarray(frames[0].getpalette()[:3 * 8]).reshape(-1, 3)]
        for k, frame in enumerate(frames):
            assert frame.mode == "P"
            image.seek(k)
            still = tmp_path / f"frame{k}.png"
            image.convert("RGBA").save(still)
            options = ["-t"] if transparency else []
            if palette == "auto:8":
                options += ["-p", ",".join("#%02x%02x%02x" % c for c in clip_palette)]
            elif palette:
                options += ["-p", palette]
            out = tmp_path / f"still{k}.png"
            subprocess.run([program_for(strategy), *options, str(still), str(out)], check=True)
            with Image.open(out) as expected:
                assert numpy.array_equal(rgba(frame), rgba(expected)), f"frame {k}"


def test_auto_palette_is_the_programs_clip_palette(clips, tmp_path):
    """auto:N from every frame together, as the program's --frames chooses it."""
    with Image.open(clips["plain"]) as image:
        frames, durations = ordered_dither.dither_image(image, "2b", "auto:8", frames=True)
    out = tmp_path / "program.png"
    subprocess.run([program_for("2b"), "--frames", "-p", "auto:8", str(clips["plain"]), str(out)], check=True)
    with Image.open(out) as program:
        for k, frame in enumerate(frames):
            program.seek(k)
            assert numpy.array_equal(rgba(frame), rgba(program)), f"frame {k}"
    # Ready for Pillow's save_all, and read back the same.
    saved = tmp_path / "saved.gif"
    frames[0].save(saved, save_all=True, append_images=frames[1:], duration=durations, loop=0)
    with Image.open(saved) as back:
        assert back.n_frames == 5
        back.seek(3)
        assert back.info["duration"] == 200
        assert numpy.array_equal(rgba(back)[..., :3], rgba(frames[3])[..., :3])


def test_a_still_image_with_frames_is_one_frame(fixture_png):
    with Image.open(fixture_png) as image:
        frames, durations = ordered_dither.dither_image(image, "1a", frames=True)
        alone = ordered_dither.dither_image(image, "1a")
    assert len(frames) == 1 and durations == [0]
    assert numpy.array_equal(numpy.asarray(frames[0]), numpy.asarray(alone))


@pytest.mark.parametrize("suffix", [".png", ".gif"])
@pytest.mark.parametrize("palette", [None, "auto:16"])
def test_convert_file_writes_the_programs_frames_bytes(clips, tmp_path, suffix, palette):
    by_python, by_program = tmp_path / ("python" + suffix), tmp_path / ("program" + suffix)
    ordered_dither.convert_file(clips["plain"], by_python, "3a", palette, frames=True)
    subprocess.run([program_for("3a"), "--frames", *(["-p", palette] if palette else []), str(clips["plain"]),
                    str(by_program)], check=True)
    assert by_python.read_bytes() == by_program.read_bytes()


def test_bad_frames_arguments(clips, tmp_path):
    with Image.open(clips["plain"]) as image:
        with pytest.raises(TypeError, match="frames must be True or False"):
            ordered_dither.dither_image(image, "1a", frames=1)
    with pytest.raises(TypeError, match="frames must be True or False"):
        ordered_dither.convert_file(clips["plain"], tmp_path / "out.png", "1a", frames="yes")
    broken = tmp_path / "broken.png"
    data = bytearray(clips["plain"].read_bytes())
    at = data.index(b"fdAT")
    data[at + 4:at + 8] = b"\0\0\0\x63"  # a sequence number out of order
    broken.write_bytes(bytes(data))
    with pytest.raises(OSError, match="damaged APNG file"):
        ordered_dither.convert_file(broken, tmp_path / "out.png", "1a", frames=True)
    assert not (tmp_path / "out.png").exists()
