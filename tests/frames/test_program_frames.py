"""The programs' --frames: each frame of the output, as Pillow decodes it,
is the still program's output on the same frame of the input as Pillow
composes it, with the clip's palette; delays and loop count are kept, later
frames are stored as what changed, and damaged or oversized clips are
refused with one line and no output."""
import os
import shutil
import struct
import subprocess
import sys
import zlib

import pytest
from PIL import Image

import clips

PROGRAM_DIR = os.environ["ORDERED_DITHER_PROGRAM_DIR"]
SAMPLE = os.environ["ORDERED_DITHER_SAMPLE"]
PROGRAM = os.path.join(PROGRAM_DIR, "kestrel_ordered_dither_2b")
OTHER = os.path.join(PROGRAM_DIR, "kestrel_ordered_dither_1a")


def run(program, *args):
    return subprocess.run([program, *map(str, args)], capture_output=True, text=True)


def decoded(path):
    """Every frame as RGBA, transparent pixels all (0, 0, 0, 0), with its
    duration, and the loop count."""
    with Image.open(path) as image:
        frames = []
        for k in range(getattr(image, "n_frames", 1)):
            image.seek(k)
            rgba = image.convert("RGBA")
            pixels = [p if p[3] else (0, 0, 0, 0) for p in rgba.getdata()]
            frames.append((pixels, image.info.get("duration")))
        return frames, image.info.get("loop")


def hex_list(colours):
    return ",".join("#%02x%02x%02x" % c for c in colours)


def composed_by_pillow(source, tmp_path):
    paths = []
    with Image.open(source) as image:
        for k in range(getattr(image, "n_frames", 1)):
            image.seek(k)
            paths.append(tmp_path / f"frame{k}.png")
            image.convert("RGBA").save(paths[-1])
    return paths


def composed_by_imagemagick(source, tmp_path):
    """ImageMagick's coalesced frames: where a GIF frame is restored to the
    background, it clears to transparent, as browsers do (Pillow paints
    the background colour)."""
    if not shutil.which("convert"):
        message = "ImageMagick's convert is missing (sh scripts/test-deps.sh installs imagemagick)"
        if os.environ.get("CI") == "true":
            pytest.fail(message)
        pytest.skip(message)
    subprocess.run(["convert", str(source), "-coalesce", f"PNG32:{tmp_path}/coalesced%d.png"], check=True)
    return sorted(tmp_path.glob("coalesced*.png"), key=lambda p: int(p.stem[len("coalesced"):]))


def still_of_each_frame(program, source, tmp_path, options, compose=composed_by_pillow):
    """The still program on each frame of the source as composed by another decoder."""
    outputs = []
    for k, frame in enumerate(compose(source, tmp_path)):
        result = run(program, *options, frame, tmp_path / f"still{k}.png")
        assert result.returncode == 0, result.stderr
        outputs.append(decoded(tmp_path / f"still{k}.png")[0][0][0])
    return outputs


def assert_as_stills(program, source, output, tmp_path, options, compose=composed_by_pillow):
    frames, _ = decoded(output)
    expected = still_of_each_frame(program, source, tmp_path, options, compose)
    assert len(frames) == len(expected)
    for k, ((pixels, _), still) in enumerate(zip(frames, expected)):
        assert pixels == still, f"frame {k}"


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    """The moving square as Pillow writes it in each format, and with a
    clear corner that moves, for -t."""
    folder = tmp_path_factory.mktemp("sources")
    frames = clips.moving_square(SAMPLE)
    holed = clips.moving_square(SAMPLE, alpha_hole=True)
    made = {}
    durations = [100, 250, 40, 100, 500]
    for name, clip in (("plain", frames), ("holed", holed)):
        made[name, "gif"] = folder / f"{name}.gif"
        clips.save_clip(clip, made[name, "gif"], durations, loop=0, disposal=[1, 2, 1, 1, 1])
        made[name, "apng"] = folder / f"{name}.png"
        clips.save_clip(clip, made[name, "apng"], durations, loop=3)
        made[name, "webp"] = folder / f"{name}.webp"
        clips.save_clip(clip, made[name, "webp"], durations, loop=2, lossless=True)
    return made


PALETTE_256 = [((i * 37) % 256, (i * 91) % 256, i) for i in range(256)]

# (source kind, output suffix, options): every input format into both
# outputs, with the fixed palette, a palette given, one of 256 colours (no
# room for the entry of unchanged pixels) and -t.
CASES = [
    ("plain", "gif", ".png", []),
    ("plain", "gif", ".gif", []),
    ("plain", "apng", ".gif", ["-p", "#000000,#ffffff,#e62820,#6a8a9a,#c0a080"]),
    ("plain", "apng", ".png", ["-p", hex_list(PALETTE_256)]),
    ("plain", "webp", ".gif", ["-p", hex_list(PALETTE_256)]),
    ("plain", "webp", ".png", []),
    ("holed", "gif", ".gif", ["-t"]),
    ("holed", "apng", ".png", ["-t"]),
    ("holed", "webp", ".gif", ["-t", "-p", "#000000,#ffffff,#e62820,#6a8a9a"]),
]


@pytest.mark.parametrize("kind, form, suffix, options", CASES)
def test_each_frame_is_the_still_programs_output(sources, tmp_path, kind, form, suffix, options):
    source = sources[kind, form]
    output = tmp_path / ("out" + suffix)
    result = run(PROGRAM, "--frames", *options, source, output)
    assert result.returncode == 0, result.stderr
    assert_as_stills(PROGRAM, source, output, tmp_path, options)


@pytest.mark.parametrize("form, loop", [("gif", 0), ("apng", 3), ("webp", 2)])
def test_delays_and_loop_count_are_kept(sources, tmp_path, form, loop):
    source = sources["plain", form]
    for suffix in (".png", ".gif"):
        output = tmp_path / ("out" + suffix)
        assert run(PROGRAM, "--frames", source, output).returncode == 0
        frames, plays = decoded(output)
        assert [int(round(d)) for _, d in frames] == [100, 250, 40, 100, 500]
        # Pillow gives an APNG's plays, and a GIF's repeats after the first.
        if suffix == ".png":
            assert plays == loop
        else:
            assert plays == (0 if loop == 0 else loop - 1)


def test_auto_palette_is_chosen_from_the_whole_clip(sources, tmp_path):
    """auto:N over every frame: the output's palette dithers each frame as
    the still program does with it, and the GIF holds the same frames."""
    source = sources["plain", "gif"]
    apng, gif = tmp_path / "out.png", tmp_path / "out.gif"
    for output in (apng, gif):
        result = run(PROGRAM, "--frames", "-p", "auto:8", source, output)
        assert result.returncode == 0, result.stderr
    palette = clips.palette_of(apng.read_bytes())
    assert len(palette) == 8
    assert_as_stills(PROGRAM, source, apng, tmp_path, ["-p", hex_list(palette)])
    assert decoded(gif)[0] == decoded(apng)[0]
    # The square's red, in the clip from its second frame on only in part,
    # is among the colours: the clip's palette, not the first frame's.
    first = tmp_path / "first.png"
    assert run(PROGRAM, "-p", "auto:8", source, first).returncode == 0


def test_later_frames_store_only_what_changed(sources, tmp_path):
    """The square moves 6 pixels a frame: each later frame's rectangle holds
    its old and new place and nothing of the still background."""
    output = tmp_path / "out.png"
    assert run(PROGRAM, "--frames", sources["plain", "apng"], output).returncode == 0
    rects = clips.frame_rects(output.read_bytes())
    assert rects[0] == (0, 0, 40, 28)
    for k, (x, y, width, height) in enumerate(rects[1:], start=1):
        assert x >= 3 + 6 * (k - 1) - 1 and x + width <= 11 + 6 * k + 1, rects
        assert y >= 7 and y + height <= 17, rects


def test_a_still_background_costs_nothing_after_the_first_frame(tmp_path):
    sizes = {}
    for count in (2, 40):
        # Byte by byte: Pillow would merge the repeated frames.
        source = tmp_path / f"still{count}.gif"
        frame = clips.GifFrame((0, 0, 20, 13), background())
        source.write_bytes(clips.gif_bytes(20, 13, COLOURS, [frame] * count))
        output = tmp_path / f"out{count}.png"
        assert run(PROGRAM, "--frames", source, output).returncode == 0
        sizes[count] = output.stat().st_size
        assert clips.frame_rects(output.read_bytes())[1:] == [(0, 0, 1, 1)] * (count - 1)
    # An fcTL and an fdAT of one pixel: under 80 bytes a frame.
    assert sizes[40] - sizes[2] < 38 * 80


def test_a_sequence_of_stills_by_pattern_and_by_name(tmp_path):
    frames = clips.moving_square(SAMPLE, count=3)
    for k, frame in enumerate(frames):
        frame.convert("RGB").save(tmp_path / f"frame_{k + 1:04d}.png")
    by_pattern, by_name = tmp_path / "pattern.gif", tmp_path / "names.gif"
    result = run(OTHER, tmp_path / "frame_%04d.png", by_pattern)
    assert result.returncode == 0, result.stderr
    names = [tmp_path / f"frame_{k + 1:04d}.png" for k in range(3)]
    assert run(OTHER, "--frames", *names, by_name).returncode == 0
    frames_out, plays = decoded(by_pattern)
    assert frames_out == decoded(by_name)[0] and len(frames_out) == 3 and plays == 0
    for k, name in enumerate(names):
        assert run(OTHER, name, tmp_path / "still.png").returncode == 0
        assert frames_out[k][0] == decoded(tmp_path / "still.png")[0][0][0]


def test_without_frames_the_first_frame_is_a_still_png(sources, tmp_path):
    output = tmp_path / "out.png"
    assert run(PROGRAM, sources["plain", "apng"], output).returncode == 0
    assert not any(kind == b"acTL" for kind, _ in clips.chunks(output.read_bytes()))
    assert decoded(output)[0][0][0] == still_of_each_frame(PROGRAM, sources["plain", "apng"], tmp_path, [])[0]


# ---- GIFs that Pillow does not write -------------------------------------

COLOURS = [((i * 53) % 256, (i * 29) % 256, (255 - i * 11) % 256) for i in range(256)]


def background(width=20, height=13):
    return [(x * 3 + y * 5) % 200 for y in range(height) for x in range(width)]


def test_gif_disposal_rectangles_and_interlace(tmp_path):
    """Restore to background and to previous, a local table, an interlaced
    frame and a transparent index, under -t so that cleared pixels count."""
    w, h = 20, 13
    rows = [[(x * 7 + y) % 256 for x in range(8)] for y in range(11)]
    frames = [
        clips.GifFrame((0, 0, w, h), background()),
        clips.GifFrame((2, 1, 6, 5), [201 + (i % 3) for i in range(30)], disposal=2, transparent=202),
        clips.GifFrame((9, 2, 8, 11), [v for r in clips.interlaced_order(rows) for v in r], disposal=3,
                       interlaced=True, local=COLOURS[::-1]),
        clips.GifFrame((4, 4, 5, 5), [7] * 25, disposal=1, transparent=9),
    ]
    source = tmp_path / "hand.gif"
    source.write_bytes(clips.gif_bytes(w, h, COLOURS, frames))
    for suffix in (".png", ".gif"):
        output = tmp_path / ("out" + suffix)
        result = run(PROGRAM, "--frames", "-t", source, output)
        assert result.returncode == 0, result.stderr
        assert_as_stills(PROGRAM, source, output, tmp_path, ["-t"], composed_by_imagemagick)


def test_gif_frame_outside_the_canvas_is_clipped(tmp_path):
    """A rectangle past the screen's edge is drawn as far as the screen
    goes, as browsers draw it: the same clip as its part inside."""
    w, h = 20, 13
    spill = [(i * 13) % 200 for i in range(10 * 8)]
    inside = [spill[y * 10 + x] for y in range(5) for x in range(6)]
    outputs = []
    for name, frame in (("spill", clips.GifFrame((14, 8, 10, 8), spill)),
                        ("inside", clips.GifFrame((14, 8, 6, 5), inside)),
                        ("beyond", clips.GifFrame((30, 20, 4, 4), [1] * 16))):
        source = tmp_path / f"{name}.gif"
        source.write_bytes(clips.gif_bytes(w, h, COLOURS, [clips.GifFrame((0, 0, w, h), background()), frame]))
        output = tmp_path / f"{name}.png"
        result = run(PROGRAM, "--frames", source, output)
        assert result.returncode == 0, result.stderr
        outputs.append(decoded(output)[0])
    assert outputs[0] == outputs[1]
    assert outputs[2][1][0] == outputs[2][0][0]  # wholly outside: nothing drawn
    assert outputs[0][1][0] != outputs[0][0][0]


def test_ten_thousand_frames_of_one_pixel_with_no_delay(tmp_path):
    frames = [clips.GifFrame((0, 0, 1, 1), [k % 2], delay_cs=0) for k in range(10000)]
    source = tmp_path / "many.gif"
    source.write_bytes(clips.gif_bytes(1, 1, [(0, 0, 0), (255, 255, 255)], frames))
    output = tmp_path / "many.gif.png"
    result = run(PROGRAM, "--frames", "-p", "#000000,#ffffff", source, output)
    assert result.returncode == 0, result.stderr
    with Image.open(output) as image:
        assert image.n_frames == 10000
        image.seek(9999)
        # A delay of 0 is shown as browsers show it.
        assert image.info["duration"] == 100
        assert image.convert("RGB").getpixel((0, 0)) == (255, 255, 255)


# ---- Damaged and oversized clips --------------------------------------------

def apng_parts(sources):
    return clips.chunks(sources["plain", "apng"].read_bytes())


def with_chunk(parts, kind, change, which=0):
    """The parts with the which-th chunk of that kind changed."""
    out, seen = [], 0
    for k, body in parts:
        if k == kind:
            if seen == which:
                body = change(body)
            seen += 1
        out.append((k, body))
    return out


def set_u32(body, at, value):
    return body[:at] + struct.pack(">I", value) + body[at + 4:]


def damaged_webp(sources):
    data = bytearray(sources["plain", "webp"].read_bytes())
    at = data.index(b"ANMF", 40)
    data[at + 4:at + 8] = struct.pack("<I", 0x7FFFFF00)
    return bytes(data)


def cut_anmf(sources):
    data = sources["plain", "webp"].read_bytes()
    at = data.index(b"ANMF", 40)
    return data[:at + 40]


def broken_lzw(w=4, h=4):
    good = clips.gif_bytes(w, h, COLOURS, [clips.GifFrame((0, 0, w, h), [1] * (w * h))])
    return good[:-12]


BAD = [
    ("apng sequence out of order", lambda s: clips.png_of(
        with_chunk(with_chunk(apng_parts(s), b"fdAT", lambda b: set_u32(b, 0, 9)), b"fcTL", lambda b: b, 0))),
    ("apng fcTL wider than the canvas", lambda s: clips.png_of(
        with_chunk(apng_parts(s), b"fcTL", lambda b: set_u32(b, 4, 41), 1))),
    ("apng fcTL taller than its data", lambda s: clips.png_of(
        with_chunk(apng_parts(s), b"fcTL", lambda b: set_u32(set_u32(b, 16, 0), 8, 28), 2))),
    ("apng fcTL placed off the canvas", lambda s: clips.png_of(
        with_chunk(apng_parts(s), b"fcTL", lambda b: set_u32(b, 12, 0xFFFFFFF0), 1))),
    ("apng acTL promising more frames", lambda s: clips.png_of(
        with_chunk(apng_parts(s), b"acTL", lambda b: set_u32(b, 0, 9)))),
    ("apng acTL past the frame limit", lambda s: clips.png_of(
        with_chunk(apng_parts(s), b"acTL", lambda b: set_u32(b, 0, 100001)))),
    ("webp ANMF longer than the file", damaged_webp),
    ("webp ANMF cut short", cut_anmf),
    ("gif cut inside its image data", lambda s: broken_lzw()),
    ("gif of no image", lambda s: clips.gif_bytes(4, 4, COLOURS, [])),
    ("gif screen past the size limit", lambda s: clips.gif_bytes(65535, 65535, COLOURS, [])),
]


@pytest.mark.parametrize("name, make", BAD, ids=[b[0] for b in BAD])
def test_damaged_clips_are_refused_in_one_line(sources, tmp_path, name, make):
    source = tmp_path / "bad.img"
    source.write_bytes(make(sources))
    for suffix in (".png", ".gif"):
        output = tmp_path / ("out" + suffix)
        result = run(PROGRAM, "--frames", source, output)
        assert result.returncode == 1, name
        assert result.stderr.startswith("kestrel_ordered_dither_2b: " + str(source) + ": ")
        assert result.stderr.count("\n") == 1, result.stderr
        assert not output.exists()


def test_frames_of_different_sizes_are_refused(tmp_path):
    small, large = tmp_path / "a.png", tmp_path / "b.png"
    Image.new("RGB", (4, 4)).save(small)
    Image.new("RGB", (5, 4)).save(large)
    result = run(PROGRAM, "--frames", small, large, tmp_path / "out.gif")
    assert result.returncode == 1
    assert result.stderr == f"kestrel_ordered_dither_2b: {large}: 5 x 4 pixels, where the clip's frames are 4 x 4\n"
    assert not (tmp_path / "out.gif").exists()


def test_a_pattern_that_names_no_file(tmp_path):
    result = run(PROGRAM, tmp_path / "none_%03d.png", tmp_path / "out.gif")
    assert result.returncode == 1
    assert "none_000.png" in result.stderr and result.stderr.count("\n") == 1


def folder_tool(name):
    if name == "dither_folder":
        return [os.path.join(PROGRAM_DIR, "dither_folder")]
    try:
        import distributed  # noqa: F401
        import ordered_dither.cluster  # noqa: F401
    except ImportError as missing:
        if os.environ.get("CI") == "true":
            pytest.fail(f"the cluster command cannot run: {missing}")
        pytest.skip(f"the cluster command cannot run: {missing}")
    return [sys.executable, "-m", "ordered_dither.cluster", "-j", "2"]


@pytest.mark.parametrize("tool", ["dither_folder", "cluster"])
def test_folder_runs_give_animations_for_animated_inputs(sources, tmp_path, tool):
    """dither_folder -F and the cluster command's: an animated input's
    result is the program's --frames output, a still one's its still output."""
    folder, out = tmp_path / "in", tmp_path / "out"
    folder.mkdir()
    (folder / "clip.gif").write_bytes(sources["plain", "gif"].read_bytes())
    Image.new("RGB", (9, 7), (40, 90, 200)).save(folder / "still.png")
    result = subprocess.run([*folder_tool(tool), "-F", "2b", str(folder), str(out)], capture_output=True,
                            text=True)
    assert result.returncode == 0, result.stderr
    for name, source in (("clip", folder / "clip.gif"), ("still", folder / "still.png")):
        expected = tmp_path / f"{name}.png"
        assert run(PROGRAM, "--frames", source, expected).returncode == 0
        assert (out / f"{name}.png").read_bytes() == expected.read_bytes()
    assert len(decoded(out / "clip.png")[0]) == 5


@pytest.mark.parametrize("options", [[], ["-t"]])
def test_first_frame_is_the_still_programs_output_on_the_gif(tmp_path, options):
    """Without --frames a GIF gives its first frame as a still PNG; the
    first frame of --frames is the same, the colours under its transparent
    pixels included (which count without -t)."""
    w, h = 20, 13
    first = clips.GifFrame((3, 2, 12, 8), [(i * 7) % 60 for i in range(96)], transparent=5)
    later = clips.GifFrame((0, 0, 4, 4), [9] * 16)
    source = tmp_path / "holes.gif"
    source.write_bytes(clips.gif_bytes(w, h, COLOURS, [first, later]))
    still, animated = tmp_path / "still.png", tmp_path / "animated.png"
    assert run(PROGRAM, *options, source, still).returncode == 0
    result = run(PROGRAM, "--frames", *options, source, animated)
    assert result.returncode == 0, result.stderr
    assert decoded(animated)[0][0][0] == decoded(still)[0][0][0]


@pytest.mark.parametrize("options", [[], ["-t"], ["-p", "auto:5"]])
def test_a_clip_of_one_frame_is_the_still_png_byte_for_byte(tmp_path, options):
    source = tmp_path / "one.png"
    clips.moving_square(SAMPLE, count=1, alpha_hole=True)[0].save(source)
    still, animated = tmp_path / "still.png", tmp_path / "animated.png"
    assert run(PROGRAM, *options, source, still).returncode == 0
    assert run(PROGRAM, "--frames", *options, source, animated).returncode == 0
    assert animated.read_bytes() == still.read_bytes()


def test_apng_disposal_and_blending_of_every_kind(tmp_path):
    """Dispose to none, to the background and to the previous frame, each
    with blending over and in place, under -t so that cleared pixels count."""
    source = tmp_path / "ops.png"
    frames = clips.moving_square(SAMPLE, alpha_hole=True)
    clips.save_clip(frames, source, 100, disposal=[0, 1, 2, 0, 1], blend=[0, 1, 0, 1, 1])
    kinds = [struct.unpack(">BB", body[24:26]) for kind, body in clips.chunks(source.read_bytes()) if kind == b"fcTL"]
    assert {d for d, _ in kinds} == {0, 1, 2} and {b for _, b in kinds} == {0, 1}, kinds
    for suffix in (".png", ".gif"):
        output = tmp_path / ("out" + suffix)
        result = run(PROGRAM, "--frames", "-t", source, output)
        assert result.returncode == 0, result.stderr
        assert_as_stills(PROGRAM, source, output, tmp_path, ["-t"])


def test_an_apng_default_image_outside_the_animation_is_not_a_frame(tmp_path):
    """An IDAT before the first fcTL is what viewers without animation show;
    the animation is the frames after it."""
    source = tmp_path / "default.png"
    frames = clips.moving_square(SAMPLE)
    clips.save_clip(frames, source, 100, default_image=True)
    output = tmp_path / "out.png"
    assert run(PROGRAM, "--frames", source, output).returncode == 0
    got, _ = decoded(output)
    expected = still_of_each_frame(PROGRAM, source, tmp_path, [])
    # Pillow counts the default image as its frame 0.
    assert len(got) == 4 and [pixels for pixels, _ in got] == expected[1:]


def test_standard_input_read_once_for_both_passes(sources, tmp_path):
    """-p auto:N reads the clip twice; from standard input it is read once."""
    by_name, by_pipe = tmp_path / "name.gif", tmp_path / "pipe.gif"
    assert run(PROGRAM, "--frames", "-p", "auto:8", sources["plain", "apng"], by_name).returncode == 0
    with open(sources["plain", "apng"], "rb") as clip:
        result = subprocess.run([PROGRAM, "-p", "auto:8", "-", str(by_pipe)], stdin=clip, capture_output=True)
    assert result.returncode == 0, result.stderr
    assert by_pipe.read_bytes() == by_name.read_bytes()
