"""Files per second of ordered_dither.cluster's tasks on a local Dask cluster
of 1, 2, 4 and 8 single-threaded workers, against dither_folder -j with the
same number of jobs, on a folder of 200 small and 20 large images made from
the sample photo.

    PYTHONPATH=build/python /usr/bin/python3 bench/cluster_benchmark.py [STRATEGY]

The clusters are started (and one task run on each worker, so its imports
are done) before the clock starts; dither_folder is timed as a whole run.
Each figure is the best of BENCH_RUNS (default 3) runs into an empty folder.
BENCH_SMOKE=1 makes it a smoke run: 4 small and 1 large image, 1 and 2
workers, one run, to see that it still runs and prints its table.
"""
import logging
import os
import shutil
import subprocess
import sys
import tempfile
import time

import distributed
from PIL import Image

import ordered_dither
from ordered_dither import cluster as od_cluster

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PROGRAM_DIR = os.environ.get("ORDERED_DITHER_PROGRAM_DIR", os.path.join(ROOT, "build", "bin"))
SMOKE = os.environ.get("BENCH_SMOKE") == "1"
RUNS = 1 if SMOKE else int(os.environ.get("BENCH_RUNS", "3"))
WORKERS = [1, 2] if SMOKE else [1, 2, 4, 8]
SMALL, LARGE = (4, 1) if SMOKE else (200, 20)


def make_folder(folder):
    photo = Image.open(os.path.join(ROOT, "samples", "chelsea.png")).convert("RGB")
    for n in range(SMALL):
        left, top = 3 * n % 300, 2 * n % 200
        photo.crop((left, top, left + 128, top + 96)).save(os.path.join(folder, f"small-{n:03d}.png"))
    large = photo.resize((1280, 960), Image.LANCZOS)
    for n in range(LARGE):
        large.rotate(n * 3, expand=False).save(os.path.join(folder, f"large-{n:02d}.png"))


def time_cluster(client, strategy, source, output):
    names = sorted(os.listdir(source))
    start = time.monotonic()
    # The fixed palette (None), as the cluster command hands it to a task.
    futures = client.map(od_cluster.convert, [os.fsencode(os.path.join(source, n)) for n in names],
                         [os.fsencode(os.path.join(output, n)) for n in names], [strategy] * len(names),
                         [None] * len(names), pure=False)
    results = client.gather(futures)
    elapsed = time.monotonic() - start
    assert all(ok for ok, _ in results), [m for ok, m in results if not ok][:3]
    return elapsed


def time_folder(jobs, program, source, output):
    start = time.monotonic()
    subprocess.run([os.path.join(PROGRAM_DIR, "dither_folder"), "-j", str(jobs), program, source, output],
                   check=True, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def best(run, scratch):
    times = []
    for _ in range(RUNS):
        output = tempfile.mkdtemp(dir=scratch)
        times.append(run(output))
        shutil.rmtree(output)
    return min(times)


def main():
    strategy = sys.argv[1] if len(sys.argv) > 1 else "2a"
    program = ordered_dither.PROGRAMS[ordered_dither.STRATEGIES.index(strategy)]
    scratch = tempfile.mkdtemp(prefix="cluster-bench-")
    try:
        source = os.path.join(scratch, "in")
        os.mkdir(source)
        make_folder(source)
        files = len(os.listdir(source))
        print(f"{files} files, strategy {strategy}, best of {RUNS}; load average before: "
              f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        print("| Workers or jobs | Dask files/s | dither_folder files/s | Dask / ideal | Dask / dither_folder |")
        print("|---:|---:|---:|---:|---:|")
        base = None
        for n in WORKERS:
            with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                                          dashboard_address="127.0.0.1:0", silence_logs=logging.CRITICAL) as local, \
                    distributed.Client(local) as client:
                client.run(lambda: __import__("ordered_dither.cluster"))
                dask_rate = files / best(lambda out: time_cluster(client, strategy, source, out), scratch)
            folder_rate = files / best(lambda out: time_folder(n, program, source, out), scratch)
            base = base or dask_rate
            print(f"| {n} | {dask_rate:.1f} | {folder_rate:.1f} | {dask_rate / (base * n):.2f} | "
                  f"{dask_rate / folder_rate:.2f} |", flush=True)
        print(f"load average after: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
