"""Animated output against the usual animated-GIF makers: flicker, S-CIELAB,
file size and time on two clips at 16 and 64 colours.

Usage: frames_benchmark.py BUILD_DIR SOURCE_DIR [--markdown OUT.md] [--strip OUT.png]

The clips, made here: "pan", the sample photo with a slow pan and zoom
(ffmpeg's zoompan), where every pixel changes a little each frame; and
"object", the photo standing still while a disc crosses it. Each tool makes
a GIF of the clip's PNG frames; Pillow decodes every GIF, composed as shown.

- flicker: of the pixels whose source does not change from one frame to the
  next (by at most 1 in every channel), the share whose output colour does;
  beside it the same share where the source is exactly the same;
- S-CIELAB: the project's (bench/quality/scielab.py), per frame against the
  source frame, mean over the clip;
- size of the GIF, and the tool's wall and CPU seconds (user + system of its
  processes).
"""
import argparse
import datetime
import os
import platform
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "quality"))
import scielab  # noqa: E402

SIZE = (320, 212)
FRAMES = 36
FPS = 12


def run(command):
    """Wall and CPU seconds of a command and its children."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def make_pan(sample, folder):
    os.makedirs(folder)
    zoom = f"zoompan=z='1.15+0.002*on':x='(iw-iw/zoom)*on/{FRAMES}':y='(ih-ih/zoom)/2':d={FRAMES}:" \
           f"s={SIZE[0]}x{SIZE[1]}:fps={FPS}"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", sample, "-vf", zoom, "-frames:v",
                    str(FRAMES), os.path.join(folder, "frame_%04d.png")], check=True)


def make_object(sample, folder):
    os.makedirs(folder)
    with Image.open(sample) as image:
        background = image.convert("RGB").resize(SIZE, Image.Resampling.LANCZOS)
    for k in range(FRAMES):
        frame = background.copy()
        x = 20 + k * (SIZE[0] - 80) // FRAMES
        ImageDraw.Draw(frame).ellipse((x, 70, x + 40, 110), fill=(200, 40, 40), outline=(250, 230, 60), width=3)
        frame.save(os.path.join(folder, f"frame_{k + 1:04d}.png"))


def tools(build, colours):
    """(name, function of (frames folder, output GIF, work folder) giving its command lines)."""
    bin_dir = os.path.join(build, "bin")
    delay_cs = round(100 / FPS)

    def ours(label):
        program = os.path.join(bin_dir, {"1d": "kestrel_ordered_dither_1d", "2b": "kestrel_ordered_dither_2b"}[label])
        return lambda frames, out, work: [[program, "-p", f"auto:{colours}", os.path.join(frames, "frame_%04d.png"),
                                           out]]

    def ffmpeg(dither):
        def commands(frames, out, work):
            palette = os.path.join(work, "palette.png")
            pattern = os.path.join(frames, "frame_%04d.png")
            return [["ffmpeg", "-v", "error", "-y", "-framerate", str(FPS), "-i", pattern, "-vf",
                     f"palettegen=max_colors={colours}:stats_mode=full", palette],
                    ["ffmpeg", "-v", "error", "-y", "-framerate", str(FPS), "-i", pattern, "-i", palette, "-lavfi",
                     f"paletteuse=dither={dither}", out]]
        return commands

    def gifsicle(frames, out, work):
        # gifsicle reduces a GIF: the clip first as a GIF of 256 colours a frame.
        full = os.path.join(work, "full.gif")
        pattern = os.path.join(frames, "frame_%04d.png")
        return [["ffmpeg", "-v", "error", "-y", "-framerate", str(FPS), "-i", pattern, "-lavfi",
                 "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1:dither=none", full],
                ["gifsicle", "-O2", f"--colors={colours}", full, "-o", out]]

    def magick(*dither):
        def commands(frames, out, work):
            inputs = sorted(os.path.join(frames, f) for f in os.listdir(frames))
            return [["/usr/bin/convert", "-delay", str(delay_cs), *inputs, *dither, "-colors", str(colours),
                     "-layers", "optimize", "-loop", "0", out]]
        return commands

    levels = 3 if colours <= 27 else 4
    return [
        ("ordered_dither 1d", ours("1d")),
        ("ordered_dither 2b", ours("2b")),
        ("ffmpeg bayer", ffmpeg("bayer")),
        ("ffmpeg sierra2_4a", ffmpeg("sierra2_4a")),
        ("ffmpeg floyd_steinberg", ffmpeg("floyd_steinberg")),
        ("gifsicle --colors", gifsicle),
        ("ImageMagick +dither", magick("+dither")),
        (f"ImageMagick -ordered-dither o8x8,{levels}", magick("-ordered-dither", f"o8x8,{levels}", "+dither")),
    ]


def frames_of(path):
    with Image.open(path) as image:
        out = []
        for k in range(getattr(image, "n_frames", 1)):
            image.seek(k)
            out.append(np.asarray(image.convert("RGB")))
        return out


def measure(source, result, spd, source_lab):
    if len(result) != len(source):
        raise SystemExit(f"{len(result)} frames where the clip has {len(source)}")
    still = changed = same = same_changed = 0
    for k in range(1, len(source)):
        step = np.abs(source[k].astype(int) - source[k - 1].astype(int))
        unchanged = np.all(step <= 1, axis=2)
        identical = np.all(step == 0, axis=2)
        moved = np.any(result[k] != result[k - 1], axis=2)
        still += int(unchanged.sum())
        changed += int((unchanged & moved).sum())
        same += int(identical.sum())
        same_changed += int((identical & moved).sum())
    error = np.mean([np.mean(scielab.color.deltaE_cie76(lab, scielab.filtered_lab(frame, spd)))
                     for lab, frame in zip(source_lab, result)])
    return (changed / still if still else 0.0), (same_changed / same if same else 0.0), float(error)


def machine():
    model = platform.processor()
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} logical CPUs, {platform.system()} {platform.release()}"


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def strip(clip_frames, outputs, path, picks=(0, 12, 24, 35), scale=1):
    """Rows: the source and each tool's frames at picks, side by side."""
    rows = [("source", clip_frames)] + outputs
    w, h = clip_frames[0].shape[1], clip_frames[0].shape[0]
    sheet = Image.new("RGB", (w * len(picks), h * len(rows)), (255, 255, 255))
    for r, (_, frames) in enumerate(rows):
        for c, k in enumerate(picks):
            sheet.paste(Image.fromarray(frames[k]), (c * w, r * h))
    sheet.save(path, optimize=True)
    return [name for name, _ in rows]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("source")
    parser.add_argument("--markdown")
    parser.add_argument("--strip")
    args = parser.parse_args(argv)
    for tool in ("ffmpeg", "gifsicle", "/usr/bin/convert"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is missing")
    sample = os.path.join(args.source, "samples", "chelsea.png")
    spd = scielab.samples_per_degree(scielab.DEFAULT_DISTANCE_MM, scielab.DEFAULT_PITCH_MM)
    lines = [f"Measured {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC on {machine()};",
             f"load before: `{uptime()}`.", ""]
    strip_rows = []
    with tempfile.TemporaryDirectory() as work:
        for clip, make in (("pan", make_pan), ("object", make_object)):
            folder = os.path.join(work, clip)
            make(sample, folder)
            names = sorted(os.listdir(folder))
            source = [np.asarray(Image.open(os.path.join(folder, n)).convert("RGB")) for n in names]
            source_lab = [scielab.filtered_lab(frame, spd) for frame in source]
            for colours in (16, 64):
                lines += [f"### {clip}: {len(source)} frames of {SIZE[0]} x {SIZE[1]}, {colours} colours", "",
                          "| tool | flicker | flicker where the source is the same | S-CIELAB | GIF bytes | wall s | CPU s |",
                          "|---|---:|---:|---:|---:|---:|---:|"]
                for name, commands in tools(args.build, colours):
                    out = os.path.join(work, f"{clip}-{colours}-{len(lines)}.gif")
                    scratch = tempfile.mkdtemp(dir=work)
                    wall = cpu = 0.0
                    for command in commands(folder, out, scratch):
                        w, c = run(command)
                        wall += w
                        cpu += c
                    result = frames_of(out)
                    flicker, exact, error = measure(source, result, spd, source_lab)
                    lines.append(f"| {name} | {100 * flicker:.2f}% | {100 * exact:.2f}% | {error:.3f} | "
                                 f"{os.path.getsize(out):,} | "
                                 f"{wall:.2f} | {cpu:.2f} |")
                    if clip == "object" and colours == 16 and args.strip and name in (
                            "ordered_dither 2b", "ffmpeg bayer", "ffmpeg floyd_steinberg"):
                        strip_rows.append((name, result))
                    print(lines[-1], flush=True)
                lines.append("")
            if clip == "object" and args.strip:
                rows = strip(source, strip_rows, args.strip)
                lines += [f"The strip (frames 1, 13, 25 and 36 of the object clip at 16 colours, rows top to "
                          f"bottom: {', '.join(rows)}).", ""]
    lines += [f"load after: `{uptime()}`.", ""]
    text = "\n".join(lines)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(text)
    print(text)


if __name__ == "__main__":
    main(sys.argv[1:])
