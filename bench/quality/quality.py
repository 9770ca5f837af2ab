"""The quality benchmark: how close each converter and each peer comes to the
source photos, for several palettes, and how fast each one is.

    quality.py [--build DIR] [--palettes NAME,...] [--runs N] [--json OUT.json]
    quality.py --report RESULTS.json

For every photo, palette and tool it measures the mean S-CIELAB error
against the source at the viewing distance of scielab.py, and the PSNR of
both blurred by a Gaussian of 1.5 pixels, in linear light and in sRGB
values. Then it times every tool on the benchmark's 4-megapixel photo:
one warm-up run each, then the tools take turns for N runs (fewer for a
slow tool, see TIME_BUDGET), and the median wall time of a whole run
(decode, dither, encode) gives megapixels per second. It writes the figures as JSON and prints them as Markdown tables;
--report prints the tables of a JSON file written before.
"""

import argparse
import collections
import ctypes
import datetime
import json
import os
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import skimage.data
from PIL import Image
from skimage import color

import scielab

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
SKIMAGE_DATA = Path(skimage.data.__file__).resolve().parent

# The test photos: where each comes from, and its terms.
PHOTOS = (
    ("chelsea", ROOT / "samples" / "chelsea.png",
     "Chelsea the cat, by Stéfan van der Walt (scikit-image sample data; no copyright restrictions)"),
    ("coffee", SKIMAGE_DATA / "coffee.png",
     "a cup of coffee, by Rachel Michetti (scikit-image sample data, Debian's python3-skimage; CC0)"),
    ("astronaut", SKIMAGE_DATA / "astronaut.png",
     "the astronaut Eileen Collins, NASA (scikit-image sample data, Debian's python3-skimage; public domain)"),
)

def programs(build):
    """Each converter with the short name the tables use, from the strategy
    registry's listing that the build writes."""
    listing = build / "strategies.txt"
    if not listing.is_file():
        raise SystemExit(f"quality.py: no {listing}: build first")
    return [tuple(line.split("|")[:2]) for line in listing.read_text().splitlines() if line]


# Called by its full path: another `convert` may come first on PATH.
IMAGE_MAGICK = "/usr/bin/convert"
PYTHON = "/usr/bin/python3"


def _grid(levels):
    return ["#%02X%02X%02X" % (r, g, b) for r in levels for g in levels for b in levels]


# The custom palettes, each with where it comes from. The fixed palette is
# the programs' own, run without -p.
CUSTOM_PALETTES = (
    ("cga4", "CGA 4 colours: the IBM Color/Graphics Adapter's 320×200 mode, palette 1 at high intensity",
     ["#000000", "#55FFFF", "#FF55FF", "#FFFFFF"]),
    ("pico8", "PICO-8's 16 colours, as its manual lists them",
     ["#000000", "#1D2B53", "#7E2553", "#008751", "#AB5236", "#5F574F", "#C2C3C7", "#FFF1E8",
      "#FF004D", "#FFA300", "#FFEC27", "#00E436", "#29ADFF", "#83769C", "#FF77A8", "#FFCCAA"]),
    ("ega64", "EGA 64 colours: the IBM Enhanced Graphics Adapter's 2 bits per channel, "
     "every mix of 00, 55, AA and FF",
     _grid((0x00, 0x55, 0xAA, 0xFF))),
)


def fixed_palette():
    """The programs' own 16 colours, read from the colour model's table."""
    header = (ROOT / "common" / "colour_model.h").read_text()
    table = re.search(r"constexpr uint32_t pal\[16\] = \{([^}]*)\}", header)
    if not table:
        raise SystemExit("quality: cannot find the fixed palette in common/colour_model.h")
    return ["#" + value[2:].upper() for value in re.findall(r"0x[0-9A-Fa-f]{6}", table.group(1))]


# The palettes each tool chooses from the photo itself, with so many colours:
# the converters by -p auto:N, each peer by its own quantiser.
AUTO_PALETTES = (4, 16, 64)


def palettes():
    return ([("fixed", "the programs' fixed 16 colours", fixed_palette())] + list(CUSTOM_PALETTES)
            + [(f"auto{n}", f"{n} colours chosen from each photo: -p auto:{n}, the peers' own choice", n)
               for n in AUTO_PALETTES])


def rgb_of(colours):
    return np.array([[int(c[1:3], 16), int(c[3:5], 16), int(c[5:7], 16)] for c in colours], dtype=np.uint8)


# One converter or peer; argv(photo, palette, output) is its command line,
# or None where the tool takes no such palette.
Tool = collections.namedtuple("Tool", "label name kind argv")

PNGQUANT = "/usr/bin/pngquant"


def tools(build):
    found = []
    for label, program in programs(build):
        path = str(build / "bin" / program)

        def command(source, palette, output, path=path):
            if palette.get("auto"):
                options = ["-p", f"auto:{palette['auto']}"]
            else:
                options = [] if palette["name"] == "fixed" else ["-p", ",".join(palette["colours"])]
            return [path] + options + [str(source), str(output)]

        found.append(Tool(label, program, "ordered", command))
    for label, name, method in (("IM FS", "ImageMagick -dither FloydSteinberg -remap", "FloydSteinberg"),
                                ("IM Riemersma", "ImageMagick -dither Riemersma -remap", "Riemersma")):
        found.append(Tool(label, name, "peer", lambda s, p, o, m=method:
                          [IMAGE_MAGICK, str(s), "-dither", m] + (["-colors", str(p["auto"])] if p.get("auto")
                                                                  else ["-remap", str(p["png"])]) + [str(o)]))
    for label, name, method in (("Pillow FS", "Pillow quantize, dither FLOYDSTEINBERG", "floyd-steinberg"),
                                ("no dither", "Pillow quantize, dither NONE (nearest colour)", "none")):
        found.append(Tool(label, name, "peer", lambda s, p, o, m=method:
                          [PYTHON, str(HERE / "pillow_remap.py"), "--dither", m, str(s),
                           f"auto:{p['auto']}" if p.get("auto") else str(p["png"]), str(o)]))
    # pngquant chooses its palette and dithers by its own error diffusion; it
    # takes no palette it is given.
    found.append(Tool("pngquant", "pngquant, its own palette and dithering", "peer",
                      lambda s, p, o: [PNGQUANT, str(p["auto"]), "--force", "--output", str(o), "--", str(s)]
                      if p.get("auto") else None))
    return found


def run(argv):
    """None on success, else the tool's first line of complaint."""
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode == 0:
        return None
    lines = (done.stderr.strip() or done.stdout.strip()).splitlines()
    return lines[0] if lines else f"exit status {done.returncode}"


def load_rgb(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"))


def off_palette_fraction(image, palette_rgb):
    packed = (image[..., 0].astype(np.int64) << 16) | (image[..., 1].astype(np.int64) << 8) | image[..., 2]
    allowed = (palette_rgb[:, 0].astype(np.int64) << 16) | (palette_rgb[:, 1].astype(np.int64) << 8) | palette_rgb[:, 2]
    return float(np.mean(~np.isin(packed, allowed)))


def dither(tool, photo, palette, output, source):
    """The tool's output for the photo as an RGB array, or None and why."""
    argv = tool.argv(photo, palette, output)
    failure = run(argv)
    if failure is not None:
        return None, failure.replace(str(Path(argv[0]).parent) + "/", "")
    result = load_rgb(output)
    if result.shape != source.shape:
        return None, f"output is {result.shape[1]}x{result.shape[0]}, not the source's size"
    if palette.get("auto"):
        used = len(np.unique(result.reshape(-1, 3), axis=0))
        if used > palette["auto"]:
            return None, f"output has {used} colours, more than {palette['auto']}"
    elif off_palette_fraction(result, palette["rgb"]) > 0:
        return None, "output has colours outside the palette"
    return result, None


def mean_scielab(source_lab, result, spd):
    return float(np.mean(color.deltaE_cie76(source_lab, scielab.filtered_lab(result, spd))))


def palette_probe(tool, photo, source, source_lab, fixed, work, spd):
    """None when the program's strategy works from the palette it is given:
    the fixed colours in reverse order must then look as good as in their
    own order. A strategy still built on tables of the fixed colours by
    position scrambles them."""
    backwards = dict(fixed, name="fixed-reversed", colours=fixed["colours"][::-1], rgb=fixed["rgb"][::-1])
    errors = []
    for palette in (fixed, backwards):
        result, failure = dither(tool, photo, palette, work / f"probe-{palette['name']}-{tool.label}.png", source)
        if failure is not None:
            return failure
        errors.append(mean_scielab(source_lab, result, spd))
    if abs(errors[1] - errors[0]) > 0.05 * errors[0] + 0.1:
        return (f"takes no custom palette yet: the fixed colours in reverse order give ΔE {errors[1]:.1f}, "
                f"in their own order {errors[0]:.1f}")
    return None


def measure_quality(tool_list, photos, palette_list, fixed, work, spd):
    """Per palette and tool, the figures on every photo, or why there are none."""
    results, probes = {}, {}
    for name, path, _ in photos:
        source = load_rgb(path)
        source_lab = scielab.filtered_lab(source, spd)
        for palette in palette_list:
            for tool in tool_list:
                if tool.argv(path, palette, work / "probe.png") is None:
                    continue
                entry = results.setdefault(palette["name"], {}).setdefault(tool.label, {"photos": {}})
                if "failed" in entry:
                    continue
                custom = tool.kind == "ordered" and palette["name"] != "fixed"
                if custom and tool.label not in probes:
                    probes[tool.label] = palette_probe(tool, path, source, source_lab, fixed, work, spd)
                failure = probes[tool.label] if custom else None
                if failure is None:
                    output = work / f"{name}-{palette['name']}-{tool.label.replace(' ', '_')}.png"
                    result, failure = dither(tool, path, palette, output, source)
                if failure is not None:
                    entry["failed"] = failure
                    print(f"  {tool.label} on {name} with {palette['name']}: {failure}", file=sys.stderr)
                    continue
                entry["photos"][name] = {
                    "scielab": round(mean_scielab(source_lab, result, spd), 3),
                    "psnr_linear": round(scielab.blurred_psnr(source, result, linear=True), 2),
                    "psnr_srgb": round(scielab.blurred_psnr(source, result), 2),
                }
                print(f"  {name} {palette['name']} {tool.label}: {entry['photos'][name]}", file=sys.stderr)
    return results


# A tool whose timed runs add up to this many seconds runs no more; one
# whose warm-up run took longer than LONG_RUN seconds is timed by that run
# alone, since a file cache warmed or not changes nothing in so long a run.
TIME_BUDGET = 60.0
LONG_RUN = 15.0


def measure_speed(tool_list, palette, image, work, runs):
    """Megapixels per second of each tool: the median of its timed runs."""
    with Image.open(image) as opened:
        megapixels = opened.size[0] * opened.size[1] / 1e6
    seconds = {tool.label: [] for tool in tool_list}
    for round_ in range(runs + 1):
        for tool in tool_list:
            times = seconds[tool.label]
            if round_ > 0 and times and (len(times) >= runs or sum(times) >= TIME_BUDGET):
                continue
            output = work / f"speed-{tool.label.replace(' ', '_')}.png"
            start = time.perf_counter()
            failure = run(tool.argv(image, palette, output))
            elapsed = time.perf_counter() - start
            if failure is not None:
                raise SystemExit(f"quality: {tool.label} failed on {image}: {failure}")
            if round_ > 0 or elapsed > LONG_RUN:
                times.append(elapsed)
    return {label: {"mps": round(megapixels / statistics.median(times), 2), "runs": len(times)}
            for label, times in seconds.items()}


def measure_choice(build, image, counts, runs):
    """Seconds (wall and CPU) that choosing an automatic palette from the
    image takes through the library, the median of runs, for each size."""
    library = ctypes.CDLL(str(build / "library" / "libordered_dither.so"))
    choose = library.od_palette_from_image
    choose.restype = ctypes.c_void_p
    choose.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_size_t, ctypes.c_uint32, ctypes.c_uint32,
                       ctypes.c_size_t, ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]
    library.od_palette_free.argtypes = [ctypes.c_void_p]
    pixels = np.ascontiguousarray(load_rgb(image))
    height, width, _ = pixels.shape
    err = ctypes.create_string_buffer(256)
    chosen = {}
    for n in counts:
        wall, cpu = [], []
        for _ in range(runs):
            start, start_cpu = time.perf_counter(), time.process_time()
            palette = choose(pixels.ctypes.data, 3, width * 3, width, height, n, 0, err, len(err))
            wall.append(time.perf_counter() - start)
            cpu.append(time.process_time() - start_cpu)
            if not palette:
                raise SystemExit(f"quality: od_palette_from_image failed: {err.value.decode()}")
            library.od_palette_free(palette)
        chosen[str(n)] = {"seconds": round(statistics.median(wall), 4), "cpu_seconds": round(statistics.median(cpu), 4)}
    return chosen


def cpu_model():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown processor"


def system():
    for line in Path("/etc/os-release").read_text().splitlines():
        if line.startswith("PRETTY_NAME="):
            return line.split("=", 1)[1].strip('"')
    return "unknown system"


def image_magick_version():
    done = subprocess.run([IMAGE_MAGICK, "-version"], capture_output=True, text=True)
    first = done.stdout.splitlines()[0] if done.stdout else ""
    found = re.search(r"ImageMagick (\S+)", first)
    return found.group(1) if found else "unknown"


def pngquant_version():
    done = subprocess.run([PNGQUANT, "--version"], capture_output=True, text=True)
    return done.stdout.split()[0] if done.stdout.strip() else "unknown"


def pillow_version():
    import PIL
    return PIL.__version__


def mean(values):
    return sum(values) / len(values)


def speed(row, runs):
    """Megapixels per second as the tables give them, with the number of
    runs where a slow tool had fewer."""
    mps = row["mps"]
    text = f"{mps:.1f}" if mps >= 0.95 else f"{mps:.2g}"
    timed = row.get("runs", runs)
    return text if timed >= runs else f"{text} ({timed} run{'s' if timed > 1 else ''})"


def report(data):
    """The Markdown tables of a results file, one per palette."""
    photos = [p["name"] for p in data["photos"]]
    viewing, timing = data["viewing"], data["speed_image"]
    megapixels = timing["size"][0] * timing["size"][1] / 1e6
    lines = [
        f"{data['date']}, {data['machine']}, {data.get('load', '')}; {data['software']}.",
        "Photos: " + ", ".join(f"{p['name']} ({p['size'][0]}×{p['size'][1]})" for p in data["photos"])
        + f"; S-CIELAB at {viewing['samples_per_degree']:.2f} pixels per degree ({viewing['pitch_mm']} mm pixels"
        f" seen from {viewing['distance_mm']:g} mm); speed on {timing['path']} ({timing['size'][0]}×"
        f"{timing['size'][1]}), median of {timing['runs']} runs.",
        "",
    ]
    for palette in data["palettes"]:
        rows = data["results"].get(palette["name"], {})
        size = palette.get("auto") or len(palette["colours"])
        lines.append(f"**{palette['name']}** ({size} colours: {palette['source']})")
        lines.append("")
        lines.append("| Tool | " + " | ".join(f"ΔE {p}" for p in photos)
                     + " | ΔE mean | PSNR linear, dB | PSNR sRGB, dB | MP/s |")
        lines.append("|---|" + "---:|" * (len(photos) + 4))
        for tool in data["tools"]:
            row = rows.get(tool["label"])
            if row is None:
                continue
            if "failed" in row:
                lines.append(f"| {tool['label']} | " + " | ".join([""] * (len(photos) + 3))
                             + f" | {row['failed']} |")
                continue
            figures = [row["photos"][p] for p in photos]
            scores = [f"{f['scielab']:.2f}" for f in figures]
            lines.append(f"| {tool['label']} | " + " | ".join(scores)
                         + f" | {mean([f['scielab'] for f in figures]):.2f}"
                         + f" | {mean([f['psnr_linear'] for f in figures]):.2f}"
                         + f" | {mean([f['psnr_srgb'] for f in figures]):.2f}"
                         + f" | {speed(row, data['speed_image']['runs'])} |")
        lines.append("")
        choice = data.get("palette_choice", {}).get(str(palette.get("auto")))
        if choice:
            runs = [(row["label"], megapixels / data["results"]["fixed"][row["label"]]["mps"])
                    for row in data["tools"] if row["kind"] == "ordered"
                    and "mps" in data["results"].get("fixed", {}).get(row["label"], {})]
            fastest = min(runs, key=lambda r: r[1]) if runs else None
            lines.append(f"Choosing the {palette['auto']} colours from {timing['path']} takes {choice['seconds']:.3f} s"
                         f" ({choice['cpu_seconds']:.3f} s of CPU)"
                         + (f"; a whole run of the fastest converter, {fastest[0]}, with the fixed palette takes"
                            f" {fastest[1]:.3f} s." if fastest else "."))
            lines.append("")
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build", help="the build directory (build/)")
    parser.add_argument("--palettes", default=None, help="palette names, comma-separated (all)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per tool and palette (5)")
    parser.add_argument("--speed-image", type=Path, default=None,
                        help="the photo to time on (BUILD/bench/photo-4mp.png, which program_benchmark makes)")
    parser.add_argument("--json", type=Path, default=None, help="where to write the figures")
    parser.add_argument("--report", type=Path, default=None, help="print the tables of this results file")
    parser.add_argument("--photos", type=Path, nargs="+", default=None,
                        help="photos to measure instead of the usual three (a smoke run's small crop)")
    args = parser.parse_args(argv)
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    if args.report:
        print(report(json.loads(args.report.read_text())))
        return 0

    spd = scielab.samples_per_degree(scielab.DEFAULT_DISTANCE_MM, scielab.DEFAULT_PITCH_MM)
    known = palettes()
    wanted = args.palettes.split(",") if args.palettes else [name for name, _, _ in known]
    unknown = set(wanted) - {name for name, _, _ in known}
    if unknown:
        raise SystemExit(f"quality: unknown palette {sorted(unknown)[0]}; known: "
                         + ", ".join(name for name, _, _ in known))
    photos = PHOTOS if not args.photos else tuple((path.stem, path, "given") for path in args.photos)
    speed_image = args.speed_image or args.build / "bench" / "photo-4mp.png"
    for needed in [speed_image, IMAGE_MAGICK, PNGQUANT] + [path for _, path, _ in photos]:
        if not Path(needed).exists():
            raise SystemExit(f"quality: {needed} is missing (scripts/quality.sh makes or installs it)")

    work = args.build / "quality"
    work.mkdir(parents=True, exist_ok=True)
    palette_list = []
    for name, source, colours in known:
        if isinstance(colours, int):
            palette_list.append({"name": name, "source": source, "colours": [], "auto": colours})
            continue
        png = work / f"palette-{name}.png"
        Image.fromarray(rgb_of(colours).reshape(1, -1, 3)).save(png)
        palette_list.append({"name": name, "source": source, "colours": colours, "rgb": rgb_of(colours),
                             "png": png})
    fixed = palette_list[0]
    palette_list = [p for p in palette_list if p["name"] in wanted]

    tool_list = tools(args.build)
    results = measure_quality(tool_list, photos, palette_list, fixed, work, spd)
    load_before = os.getloadavg()[0]
    for palette in palette_list:
        rows = results[palette["name"]]
        working = [t for t in tool_list if t.label in rows and "failed" not in rows[t.label]]
        print(f"timing {len(working)} tools with {palette['name']}", file=sys.stderr)
        for label, speed in measure_speed(working, palette, speed_image, work, args.runs).items():
            results[palette["name"]][label].update(speed)
    choice = measure_choice(args.build, speed_image, [p["auto"] for p in palette_list if p.get("auto")], args.runs)
    load_after = os.getloadavg()[0]

    with Image.open(speed_image) as image:
        speed_size = image.size
    data = {
        "date": datetime.date.today().isoformat(),
        "machine": f"{cpu_model()}, {os.cpu_count()} cores, {system()}",
        "load": f"load average {load_before:.1f} before the timed runs, {load_after:.1f} after",
        "software": f"ImageMagick {image_magick_version()}, Pillow {pillow_version()}, pngquant {pngquant_version()}",
        "viewing": {"distance_mm": scielab.DEFAULT_DISTANCE_MM, "pitch_mm": round(scielab.DEFAULT_PITCH_MM, 4),
                    "samples_per_degree": round(spd, 2)},
        "photos": [{"name": name, "size": list(Image.open(path).size), "source": source}
                   for name, path, source in photos],
        "speed_image": {"path": os.path.relpath(speed_image, ROOT), "size": list(speed_size), "runs": args.runs},
        "palettes": [{k: p[k] for k in ("name", "source", "colours", "auto") if k in p} for p in palette_list],
        "tools": [{"label": t.label, "name": t.name, "kind": t.kind} for t in tool_list],
        "results": results,
        "palette_choice": choice,
    }
    if args.json:
        args.json.parent.mkdir(parents=True, exist_ok=True)
        args.json.write_text(json.dumps(data, indent=1, ensure_ascii=False) + "\n")
    print(report(data))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
