"""Python's dither on a 2048 x 2048 photo array against Pillow's quantize with
Floyd-Steinberg to the same 16 colours, in one process, turn by turn.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_benchmark.py [--runs N] [IMAGE]

The photo is Debian's python3-skimage astronaut scaled up (bicubic) unless
IMAGE is given. Prints a table ready for the documentation: median wall
seconds, CPU seconds (every thread of the process) and the ratios to Pillow,
with the cores it may use (taskset narrows them) and the load before and after.
BENCH_SMOKE=1 makes it a smoke run: a 64 x 64 array, one run, to see that it
still runs and prints its table.
"""
import argparse
import os
import statistics
import subprocess
import time

import numpy
from PIL import Image

import ordered_dither

PHOTO = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"


def timed(call):
    wall, cpu = time.perf_counter(), time.process_time()
    call()
    return time.perf_counter() - wall, time.process_time() - cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("image", nargs="?", default=PHOTO)
    args = parser.parse_args()
    smoke = os.environ.get("BENCH_SMOKE") == "1"
    if smoke:
        args.runs = 1
    source = Image.open(args.image).convert("RGB")
    if args.image == PHOTO or smoke:
        side = 64 if smoke else 2048
        source = source.resize((side, side), Image.BICUBIC)
    pixels = numpy.ascontiguousarray(numpy.asarray(source))
    colours = ordered_dither.Palette.default().colours.reshape(-1).tolist()
    palette = Image.new("P", (1, 1))
    palette.putpalette(colours * (768 // len(colours)))

    def pillow():
        Image.fromarray(pixels).quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)

    before = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    tools = [(label, lambda label=label: ordered_dither.dither(pixels, label)) for label in ordered_dither.STRATEGIES]
    tools.append(("Pillow quantize", pillow))
    times = {name: ([], []) for name, _ in tools}
    for run in range(args.runs + 1):
        for name, call in tools:
            wall, cpu = timed(call)
            if run:
                times[name][0].append(wall)
                times[name][1].append(cpu)
    uptime = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    height, width = pixels.shape[:2]
    usable, online = len(os.sched_getaffinity(0)), os.cpu_count()
    cores = f"{online} cores" if usable >= online else f"{usable} of {online} cores (taskset)"
    print(f"{os.path.basename(args.image)}: {width} x {height} array; median of {args.runs} runs; {cores}\n\n"
          f"uptime before: {before}  \nuptime after: {uptime}\n")
    pillow_wall = statistics.median(times["Pillow quantize"][0])
    pillow_cpu = statistics.median(times["Pillow quantize"][1])
    print("| dither(strategy=) | Median s | CPU s | Time / Pillow | CPU / Pillow |")
    print("|---|---:|---:|---:|---:|")
    for name, _ in tools:
        wall, cpu = statistics.median(times[name][0]), statistics.median(times[name][1])
        print(f"| {name} | {wall:.3f} | {cpu:.2f} | {wall / pillow_wall:.2f} | {cpu / pillow_cpu:.2f} |")


if __name__ == "__main__":
    main()
