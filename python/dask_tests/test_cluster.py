"""python3 -m ordered_dither.cluster on a real cluster on this machine: a
`dask scheduler` and three `dask worker` processes on 127.0.0.1, every
output compared with the program's bytes, a worker killed with SIGKILL
mid-run, a broken input, an interrupt, and the local cluster."""
import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

import numpy
import pytest
from PIL import Image

import distributed

import ordered_dither
from conftest import CUSTOM_COLOURS, photo_crop, run_program

PYTHON = sys.executable
DASK = shutil.which("dask", path="/usr/bin") or shutil.which("dask")
TEMPORARY = re.compile(r"\..*\.tmp\Z")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out after {seconds} s waiting for {what}")


class Cluster:
    """A scheduler and workers started here, each in a session of its own,
    all ended by stop() whatever happened."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        self.env = dict(os.environ, OMP_NUM_THREADS="1", PYTHONDONTWRITEBYTECODE="1")
        port = free_port()
        self.address = f"tcp://127.0.0.1:{port}"
        self._start("scheduler", [DASK, "scheduler", "--host", "127.0.0.1", "--port", str(port),
                                  "--no-dashboard", "--dashboard-address", "127.0.0.1:0", "--no-show"])
        self.client = distributed.Client(self.address, timeout="60s")

    def _start(self, name, command):
        log = open(self.folder / f"{name}.log", "wb")
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=self.env,
                                   cwd=self.folder, start_new_session=True)
        log.close()
        self.processes.append(process)
        return process

    def add_worker(self):
        """A worker without a nanny, so its pid is the process that runs the
        tasks and a SIGKILL loses them."""
        before = len(self.client.scheduler_info()["workers"])
        name = f"worker-{len(self.processes)}"
        process = self._start(name, [DASK, "worker", self.address, "--host", "127.0.0.1", "--nthreads", "1",
                                     "--no-nanny", "--no-dashboard", "--death-timeout", "60", "--name", name,
                                     "--local-directory", str(self.folder)])
        process.worker_name = name
        self.client.wait_for_workers(before + 1, timeout=120)
        return process

    def worker_address(self, process):
        for address, info in self.client.scheduler_info()["workers"].items():
            if info.get("name") == process.worker_name:
                return address
        return None

    def stop(self):
        with contextlib.suppress(Exception):
            self.client.close(timeout=10)
        for process in self.processes:
            if process.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=15)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    assert DASK, "the dask command (python3-distributed) is missing"
    folder = tmp_path_factory.mktemp("cluster")
    started = None
    try:
        started = Cluster(folder)
        for _ in range(3):
            started.add_worker()
        yield started
    finally:
        if started is not None:
            started.stop()


def make_images(folder, count, side):
    """count PNGs of photo crops of several sizes and kinds (RGB, RGBA, grey,
    palette), one in a subfolder and a hidden one that must be left alone."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "sub").mkdir(exist_ok=True)
    modes = ["RGB", "RGBA", "L", "P"]
    names = []
    for n in range(count):
        height, width = side + n % 5, side + 3 * (n % 7)
        pixels = photo_crop(7 * n % 200, 11 * n % 300, height, width)
        image = Image.fromarray(pixels)
        mode = modes[n % len(modes)]
        if mode == "RGBA":
            image.putalpha(128)
        elif mode == "L":
            image = image.convert("L")
        elif mode == "P":
            image = image.quantize(64)
        rel = f"sub/image {n:02d}.png" if n == 5 else f"image-{n:02d}.png"
        image.save(folder / rel)
        names.append(rel)
    Image.fromarray(photo_crop(0, 0, 8, 8)).save(folder / ".hidden.png")
    return names


def expected_outputs(strategy, source, names, folder, colours=None):
    folder.mkdir(parents=True, exist_ok=True)
    out = {}
    for n, rel in enumerate(names):
        target = folder / f"{n}.png"
        done = run_program(strategy, source / rel, target, colours)
        assert done.returncode == 0, done.stderr
        out[rel] = target.read_bytes()
    return out


def start_cli(*arguments, scheduler=None):
    command = [PYTHON, "-m", "ordered_dither.cluster"]
    if scheduler:
        command += ["--scheduler", scheduler]
    return subprocess.Popen(command + [str(a) for a in arguments], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)


def finish(process, seconds=600):
    try:
        out, err = process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate(timeout=30)
        raise
    return process.returncode, err


def run_cli(*arguments, scheduler=None, seconds=600):
    return finish(start_cli(*arguments, scheduler=scheduler), seconds)


def temporaries(folder):
    return [os.path.join(d, f) for d, _, files in os.walk(folder) for f in files if TEMPORARY.match(f)]


def check_outputs(output, expected):
    # The manifest and the lock of the folder run stay at the top.
    written = sorted(os.path.relpath(os.path.join(d, f), output)
                     for d, _, files in os.walk(output) for f in files
                     if d != str(output) or f not in (".dither_folder-manifest", ".dither_folder-lock"))
    assert written == sorted(expected)
    for rel, data in expected.items():
        assert (output / rel).read_bytes() == data, rel


@pytest.fixture(scope="module")
def photos(tmp_path_factory):
    source = tmp_path_factory.mktemp("photos")
    return source, make_images(source, 36, 48)


def test_folder_on_three_workers_equals_the_programs(cluster, photos, tmp_path):
    source, names = photos
    expected = expected_outputs("tessel", source, names, tmp_path / "expected")
    status, err = run_cli("-r", "tessel", source, tmp_path / "out", scheduler=cluster.address)
    assert status == 0, err
    check_outputs(tmp_path / "out", expected)
    assert f"36 converted, 0 skipped (up to date), 0 failed" in err
    assert len(re.findall(r"^\d+/36 converted ", err, re.M)) == 36
    # Up to date: nothing converted again; -f converts all; without -r the
    # subfolder is left alone.
    status, err = run_cli("-r", "tessel", source, tmp_path / "out", scheduler=cluster.address)
    assert status == 0 and "0 converted, 36 skipped" in err, err
    status, err = run_cli("-f", "tessel_pattern_dither", source, tmp_path / "out", scheduler=cluster.address)
    assert status == 0 and "35 converted, 0 skipped" in err, err
    check_outputs(tmp_path / "out", expected)


def test_worker_killed_mid_run(cluster, tmp_path_factory, tmp_path):
    """SIGKILL to a worker while it holds tasks: Dask runs them again on the
    others, the run ends with 0, every output is the program's and no
    temporary file is left."""
    source = tmp_path_factory.mktemp("large")
    names = make_images(source, 30, 160)
    expected = expected_outputs("2b", source, names, tmp_path / "expected")
    victim = cluster.processes[1]
    address = cluster.worker_address(victim)
    assert address, "the first worker is not known to the scheduler"
    run = start_cli("-r", "kestrel_ordered_dither_2b", source, tmp_path / "out", scheduler=cluster.address)
    try:
        def victim_busy():
            assert run.poll() is None, "the run ended before the worker could be killed"
            return bool(cluster.client.processing().get(address))
        wait_for(victim_busy, 120, "a task on the worker to kill")
        os.kill(victim.pid, signal.SIGKILL)
        victim.wait(timeout=30)
        status, err = finish(run)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait(timeout=30)
    assert status == 0, err
    assert "30 converted, 0 skipped (up to date), 0 failed" in err
    check_outputs(tmp_path / "out", expected)
    assert temporaries(tmp_path / "out") == []
    cluster.add_worker()


def test_broken_input_fails_the_run_and_is_listed(cluster, photos, tmp_path):
    source = tmp_path / "in"
    names = make_images(source, 8, 24)
    (source / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\nnot really")
    truncated = (source / names[0]).read_bytes()
    (source / "truncated.png").write_bytes(truncated[:len(truncated) // 2])
    expected = expected_outputs("1a", source, names, tmp_path / "expected")
    status, err = run_cli("-r", "1a", source, tmp_path / "out", scheduler=cluster.address)
    assert status == 1, err
    assert "8 converted, 0 skipped (up to date), 2 failed" in err
    listed = err.split("failed files:\n", 1)[1]
    assert re.search(r"^  broken\.png: .*broken\.png", listed, re.M), err
    assert re.search(r"^  truncated\.png: .*truncated\.png", listed, re.M), err
    check_outputs(tmp_path / "out", expected)
    assert temporaries(tmp_path / "out") == []


def test_custom_palette_is_built_once_per_worker(cluster, photos, tmp_path):
    source, names = photos
    palette = ordered_dither.Palette(CUSTOM_COLOURS)
    strategy = "2b"
    expected = expected_outputs(strategy, source, names, tmp_path / "expected", CUSTOM_COLOURS)
    held = []
    for _ in range(2):
        status, err = run_cli("-f", "-r", "-p", ",".join(CUSTOM_COLOURS), strategy, source, tmp_path / "out",
                              scheduler=cluster.address)
        assert status == 0, err
        check_outputs(tmp_path / "out", expected)
        # A lambda travels by value: the workers cannot import this module.
        held.append(cluster.client.run(
            lambda: {key: id(p) for key, p in __import__("ordered_dither")._unpickled.items()}))
    key = tuple(int(c[1:], 16) for c in CUSTOM_COLOURS)
    for worker, palettes in held[1].items():
        assert set(palettes) <= {key}
        if worker in held[0] and key in held[0][worker]:
            assert palettes[key] == held[0][worker][key], "the palette was made again"
    assert any(held[1].values())



def test_interrupt_cancels_and_removes_temporaries(cluster, tmp_path_factory, tmp_path):
    source = tmp_path_factory.mktemp("interrupted")
    make_images(source, 24, 160)
    run = start_cli("3a", source, tmp_path / "out", scheduler=cluster.address)
    try:
        wait_for(lambda: run.poll() is not None or any(
            n.endswith(".png") and not n.startswith(".") for n in os.listdir(tmp_path / "out"))
            if (tmp_path / "out").exists() else False, 300, "a first file converted")
        os.kill(run.pid, signal.SIGINT)
        status, err = finish(run, 120)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait(timeout=30)
    assert status == 130, err
    assert "interrupted by SIGINT" in err and "not converted" in err, err
    assert temporaries(tmp_path / "out") == []
    for name in os.listdir(tmp_path / "out"):
        if name.startswith("."):
            continue  # the manifest and the lock
        with Image.open(tmp_path / "out" / name) as image:
            image.load()  # every file kept is whole


def test_the_local_cluster(photos, tmp_path):
    """Without --scheduler: a local cluster of single-threaded workers."""
    source = tmp_path / "in"
    names = make_images(source, 4, 16)
    expected = {rel: data for rel, data in expected_outputs("1c", source, names, tmp_path / "expected").items()
                if not rel.startswith("sub/")}
    status, err = run_cli("1c", source, tmp_path / "out", seconds=600)
    assert status == 0, err
    check_outputs(tmp_path / "out", expected)


def test_other_formats_become_name_png(cluster, tmp_path):
    """JPEG, WebP, GIF, TIFF and BMP, named in any case, each written as
    NAME.png with the program's bytes for it; of a.jpg and a.png the PNG
    keeps a.png and a.jpg is left alone."""
    source = tmp_path / "in"
    source.mkdir()
    pixels = photo_crop(40, 60, 21, 30)
    names = {"a.png": "PNG", "a.jpg": "JPEG", "b.JPEG": "JPEG", "c.webp": "WEBP", "d.GIF": "GIF",
             "e.tiff": "TIFF", "f.Bmp": "BMP"}
    for name, kind in names.items():
        Image.fromarray(pixels).save(source / name, format=kind)
    expected = {}
    for n, name in enumerate(sorted(names)):
        if name == "a.jpg":
            continue
        target = tmp_path / f"expected-{n}.png"
        done = run_program("2a", source / name, target)
        assert done.returncode == 0, done.stderr
        expected[os.path.splitext(name)[0] + ".png"] = target.read_bytes()
    status, err = run_cli("-v", "2a", source, tmp_path / "out", scheduler=cluster.address)
    assert status == 0, err
    check_outputs(tmp_path / "out", expected)
    assert "6 converted, 0 skipped (up to date), 0 failed" in err, err
    # dither_folder's own words, through the one folder run; -v names the file.
    assert "1 image skipped: another input of the same name makes its NAME.png\n  a.jpg\n" in err, err


@pytest.mark.parametrize("arguments, message", [
    (["4z", "{in}", "{out}"], "unknown program '4z'"),
    (["1a", "{in}/missing", "{out}"], "missing: No such file or directory"),
    (["1a", "{in}", "{in}/out"], "overlap"),
    (["1a", "{out}", "{out}"], "No such file"),
    (["-p", "#000000,#00000g", "1a", "{in}", "{out}"], 'item 2 "#00000g" is not #RRGGBB'),
    (["-j", "0", "1a", "{in}", "{out}"], "-j wants a number of jobs"),
    (["-p", "{in}/none.gpl", "1a", "{in}", "{out}"], "none.gpl"),
    (["-x", "1a", "{in}", "{out}"], "usage"),
    (["1a", "{in}"], "usage"),
])
def test_runs_that_cannot_start_exit_2(arguments, message, tmp_path):
    (tmp_path / "in").mkdir()
    arguments = [a.format(**{"in": tmp_path / "in", "out": tmp_path / "out"}) for a in arguments]
    status, err = run_cli(*arguments, scheduler="tcp://127.0.0.1:9", seconds=120)
    assert status == 2, err
    assert message in err, err


@pytest.mark.parametrize("address", ["127.0.0.1", "tcp://127.0.0.1", "tcp://127.0.0.1:{closed}", "http://127.0.0.1:{closed}",
                                     "garbage", "tcp://127.0.0.1:{silent}"])
def test_unreachable_scheduler_fails_within_its_timeout(address, tmp_path):
    """Whatever the address, a scheduler that cannot be reached ends the run
    with status 2 and a message within the timeout given, never a hang: a
    closed port, a malformed address, a port that accepts and says nothing."""
    make_images(tmp_path / "in", 2, 8)
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        address = address.format(closed=free_port(), silent=silent.getsockname()[1])
        started = time.monotonic()
        status, err = run_cli("--timeout", "2", "1a", tmp_path / "in", tmp_path / "out", scheduler=address,
                              seconds=60)
        elapsed = time.monotonic() - started
    assert status == 2, err
    assert f"cannot reach the scheduler at {address}: " in err, err
    assert elapsed < 30, elapsed
    assert not any(n.endswith(".png") for n in os.listdir(tmp_path / "out")), "nothing is converted"


def test_dask_log_lines_go_below_the_progress(capsys):
    """A line Dask logs (a worker lost, say) is written on a line of its own,
    the progress line drawn again below it; Dask's own handlers are gone."""
    import logging

    from ordered_dither import cluster as command

    command._route_dask_logs()
    assert logging.getLogger("distributed").handlers == [command._LOG]
    capsys.readouterr()
    command._draw("\r 3/10 converted")
    logging.getLogger("distributed.worker").warning("lost a worker\nat 127.0.0.1")
    command._LOG.progress = ""
    logging.getLogger("distributed.client").warning("after the run")
    logging.getLogger("distributed.client").info("not shown")
    assert capsys.readouterr().err == (
        "\r 3/10 converted\r\033[Kdistributed.worker - WARNING - lost a worker at 127.0.0.1\n\r 3/10 converted"
        "distributed.client - WARNING - after the run\n")
