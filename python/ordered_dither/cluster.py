"""Converts every image of a folder (PNG, JPEG, WebP, GIF, TIFF, BMP) on a
Dask cluster, one task per file, each into a PNG.

    python3 -m ordered_dither.cluster [--scheduler ADDRESS] [-p PALETTE] [-f] [-r]
                                      STRATEGY INPUT_DIR OUTPUT_DIR

The folder conversion of dither_folder, with the same options and exit
statuses, where each file is a Dask task: a task lost with its worker is run
again elsewhere, and the run still completes. Without --scheduler a local
cluster of one single-threaded worker process per core does the work.

Exit status: 0 when every file was converted or already up to date, 1 when
any file failed, 2 when the run could not start (bad command line, unknown
strategy, bad palette, unreachable scheduler, unusable or overlapping
folders), 128 + the signal number when stopped by SIGINT or SIGTERM.
"""

from __future__ import annotations

import argparse
import logging
import os
import re
import shutil
import signal
import stat
import sys
import time
import uuid
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

import numpy as np

import ordered_dither
from ordered_dither.dask import cached_palette, palette_key

NAME = "ordered_dither.cluster"
SOME_FAILED = 1
CANNOT_START = 2

# A task's key starts with this and the run's id, so the client can tell
# this run's tasks from any other's on a shared cluster.
KEY_PREFIX = "ordered-dither-convert-"

# How long the client waits, once stopped, for tasks already running on the
# workers to end before it removes their temporary files.
STOP_GRACE_SECONDS = 30.0

HELP_EPILOG = """\
Every worker reads INPUT_DIR and writes OUTPUT_DIR at the same paths as this
command sees them, so on a cluster of several machines both folders must be
on storage that every worker sees (a shared or network file system).

Exit status: 0 every file converted or up to date; 1 at least one file
failed; 2 the run could not start; 130 or 143 stopped by SIGINT or SIGTERM.
"""


class _Stopped(Exception):
    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum


@dataclass
class Task:
    rel: str
    input: str
    output: str


@dataclass
class Tally:
    total: int = 0
    done: int = 0
    converted: int = 0
    skipped: int = 0
    failures: List[Tuple[str, str]] = field(default_factory=list)
    start: float = field(default_factory=time.monotonic)


# ---- On the workers ------------------------------------------------------

def _temp_pattern(run_id: str) -> "re.Pattern[str]":
    return re.compile(r"\..+\." + re.escape(run_id) + r"\.[0-9a-f]{16}\.tmp")


def _describe(error: BaseException) -> str:
    if isinstance(error, OSError) and error.strerror:
        message = error.strerror
        filename = error.filename
        if filename is not None and os.fsdecode(filename) not in message:
            message = f"{os.fsdecode(filename)}: {message}"
        return message
    return str(error) or type(error).__name__


def convert(input_path: str, output_path: str, strategy: str, colours, run_id: str) -> Tuple[bool, str]:
    """One file, on a worker: writes the result under a hidden name unique to
    this attempt, next to the output, and renames it into place only when it
    is complete. colours: ordered_dither.dask.palette_key of the palette. Returns (True, "") or (False, why), never raises for a bad
    file, so that Dask does not take a bad file for a lost worker."""
    folder, name = os.path.split(output_path)
    temp = os.path.join(folder, f".{name}.{run_id}.{uuid.uuid4().hex[:16]}.tmp")
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        return False, f"cannot create folder {folder}: {error.strerror or error}"
    try:
        ordered_dither.convert_file(input_path, temp, strategy, cached_palette(colours))
    except (OSError, ValueError, TypeError, MemoryError) as error:
        _remove(temp)
        # The user knows the file by its final name, not the temporary one.
        return False, _describe(error).replace(temp, output_path)
    try:
        os.rename(temp, output_path)
    except OSError as error:
        _remove(temp)
        return False, f"cannot move the result into place: {error.strerror or error}"
    return True, ""


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


# ---- On the client -------------------------------------------------------

def _parse(argv) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=f"python3 -m {NAME}",
        description="Dither every image (PNG, JPEG, WebP, GIF, TIFF, BMP) of INPUT_DIR (with -r, of its "
                    "subfolders too) with one strategy on a Dask cluster, one task per file, writing each "
                    "result under the same relative path in OUTPUT_DIR, as NAME.png. Hidden files and folders are left alone; a "
                    "result not older than its input is skipped.",
        epilog=HELP_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the address of a running Dask scheduler, e.g. tcp://10.0.0.5:8786; "
                             "without it, a local cluster of one single-threaded worker per core")
    parser.add_argument("-p", "--palette", metavar="PALETTE",
                        help="a palette file (GIMP .gpl, Paint.NET .txt, .hex list, or an image's "
                             "distinct colours) or a comma-separated list of #RRGGBB colours; "
                             "default: the programs' 16 colours")
    parser.add_argument("-f", action="store_true", dest="force",
                        help="convert every file again, even when its result is up to date")
    parser.add_argument("-r", action="store_true", dest="recursive",
                        help="also convert the images in the subfolders of INPUT_DIR, mirroring "
                             "the tree under OUTPUT_DIR")
    parser.add_argument("strategy", metavar="STRATEGY",
                        help="one of " + ", ".join(ordered_dither.STRATEGIES) + ", or its program's name")
    parser.add_argument("input", metavar="INPUT_DIR")
    parser.add_argument("output", metavar="OUTPUT_DIR")
    return parser.parse_args(argv)


def _fail(message: str) -> int:
    print(f"{NAME}: {message}", file=sys.stderr)
    return CANNOT_START


def _palette_from_argument(argument: str):
    """What -p takes, as the programs read it: a file when one is there or the
    text cannot be a list, else a comma-separated list of #RRGGBB colours."""
    if not argument:
        raise ValueError("an empty palette argument")
    if os.path.exists(argument) or ("," not in argument and not argument.startswith("#")):
        return ordered_dither.Palette.load(argument)
    colours = []
    for number, item in enumerate(argument.split(","), 1):
        text = item.strip()
        if not text:
            raise ValueError(f"{argument}: item {number} is empty")
        if not re.fullmatch(r"#[0-9A-Fa-f]{6}", text):
            raise ValueError(f"{argument}: item {number} '{text}' is not #RRGGBB")
        colours.append(text)
    try:
        return ordered_dither.Palette(colours)
    except ValueError as error:
        raise ValueError(f"{argument}: {error}") from None


def _is_inside(inner: str, outer: str) -> bool:
    return os.path.commonpath([inner, outer]) == outer


def _prepare_folders(options) -> Optional[str]:
    """Checks the folders and creates the output folder; returns why not."""
    if not os.path.isdir(options.input):
        return f"{options.input}: " + ("not a folder" if os.path.exists(options.input)
                                        else "No such file or directory")
    input_root = os.path.realpath(options.input)
    output_root = os.path.realpath(options.output)
    # Outputs inside the input folder would be converted again by the next
    # run; an input inside the output folder can have its files overwritten.
    if _is_inside(output_root, input_root) or _is_inside(input_root, output_root):
        return (f"the input folder {options.input} and the output folder {options.output} overlap; "
                "give two separate folders")
    try:
        os.makedirs(options.output, exist_ok=True)
    except OSError as error:
        return f"{options.output}: {error.strerror or error}"
    if not os.path.isdir(options.output):
        return f"{options.output}: not a folder"
    return None


# The names converted, in any letter case, as dither_folder takes them: a
# PNG keeps its name, any other image becomes NAME.png.
_IMAGE_EXTENSIONS = (".png", ".jpg", ".jpeg", ".webp", ".gif", ".tif", ".tiff", ".bmp")


def _output_rel(rel: str) -> str:
    return rel if rel.lower().endswith(".png") else os.path.splitext(rel)[0] + ".png"


def _without_clashes(tasks: List[Task]) -> Tuple[List[Task], List[str]]:
    """Of inputs that would make one output, the PNG (else the first by
    name) keeps it; the others are left alone, so no result overwrites
    another."""
    keeper = {}
    for task in sorted(tasks, key=lambda t: t.rel):
        held = keeper.get(task.output)
        if held is None or (task.rel.lower().endswith(".png") and not held.rel.lower().endswith(".png")):
            keeper[task.output] = task
    kept = set(id(t) for t in keeper.values())
    return [t for t in tasks if id(t) in kept], sorted(t.rel for t in tasks if id(t) not in kept)


def _collect(input_root: str, output_root: str, rel: str, recursive: bool,
             tasks: List[Task], failures: List[Tuple[str, str]]) -> None:
    # Hidden entries are left alone, as a shell's *.png leaves them, which
    # also keeps temporary files out; folders are entered only when they are
    # real ones, never through a link, so a link up the tree cannot loop.
    try:
        with os.scandir(os.path.join(input_root, rel) if rel else input_root) as entries:
            found = list(entries)
    except OSError as error:
        failures.append((rel or ".", f"cannot read folder: {error.strerror or error}"))
        return
    for entry in found:
        if entry.name.startswith("."):
            continue
        entry_rel = os.path.join(rel, entry.name) if rel else entry.name
        try:
            if entry.is_dir(follow_symlinks=False):
                if recursive:
                    _collect(input_root, output_root, entry_rel, True, tasks, failures)
            elif (entry.name.lower().endswith(_IMAGE_EXTENSIONS) and os.path.splitext(entry.name)[0]
                  and entry.is_file()):
                tasks.append(Task(entry_rel, os.path.join(input_root, entry_rel),
                                  os.path.join(output_root, _output_rel(entry_rel))))
        except OSError:
            continue


def _is_up_to_date(task: Task) -> bool:
    # Equal times count as up to date: a coarse clock stamps an input and an
    # output written within one tick alike.
    try:
        source = os.stat(task.input)
        result = os.stat(task.output)
    except OSError:
        return False
    return stat.S_ISREG(result.st_mode) and result.st_mtime_ns >= source.st_mtime_ns


def _format_duration(seconds: float) -> str:
    s = int(seconds + 0.5)
    if s >= 3600:
        return f"{s // 3600}:{s // 60 % 60:02d}:{s % 60:02d}"
    return f"{s // 60}:{s % 60:02d}"


def _draw_progress(tally: Tally) -> None:
    elapsed = time.monotonic() - tally.start
    left = "?"
    if tally.done:
        left = _format_duration(elapsed / tally.done * (tally.total - tally.done))
    text = (f" {tally.done}/{tally.total} files, {len(tally.failures)} failed, "
            f"{_format_duration(elapsed)} elapsed, {left} left")
    columns = shutil.get_terminal_size((80, 24)).columns
    room = columns - len(text) - 3 if columns > len(text) + 3 else 0
    line = "\r"
    if room >= 10:
        width = min(room, 40)
        filled = width * tally.done // tally.total if tally.total else width
        line += "[" + "#" * filled + "." * (width - filled) + "]"
    sys.stderr.write(line + text + "\033[K")
    sys.stderr.flush()


def _report(tally: Tally, tty: bool, task: Task, failure: Optional[str]) -> None:
    tally.done += 1
    if failure is None:
        tally.converted += 1
    else:
        tally.failures.append((task.rel, failure))
    if tty:
        _draw_progress(tally)
    elif failure is None:
        print(f"{tally.done}/{tally.total} converted {task.rel}", file=sys.stderr, flush=True)
    else:
        print(f"{tally.done}/{tally.total} failed {task.rel}: {failure}", file=sys.stderr, flush=True)


def _summary(tally: Tally, stopped: int) -> None:
    head = f"{NAME}: "
    if stopped:
        head += f"interrupted by {signal.Signals(stopped).name}: "
    line = (f"{head}{tally.converted} converted, {tally.skipped} skipped (up to date), "
            f"{len(tally.failures)} failed")
    if stopped:
        line += f", {tally.total - tally.done} not converted"
    print(f"{line}, {_format_duration(time.monotonic() - tally.start)} elapsed", file=sys.stderr)
    if tally.failures:
        print(f"{NAME}: failed files:", file=sys.stderr)
        for rel, message in sorted(tally.failures):
            print(f"  {rel}: " + message.replace("\n", "\n    "), file=sys.stderr)
    sys.stderr.flush()


def remove_temporaries(tasks: List[Task], run_id: str) -> None:
    """Removes every temporary file of this run's attempts, finished or not
    (a worker killed while writing leaves one behind)."""
    pattern = _temp_pattern(run_id)
    for folder in sorted({os.path.dirname(task.output) for task in tasks}):
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if pattern.fullmatch(name):
                try:
                    os.unlink(os.path.join(folder, name))
                except OSError:
                    pass


def _running_here(dask_worker, prefix: str) -> int:
    return sum(1 for key, ts in dask_worker.state.tasks.items()
               if str(key).startswith(prefix) and ts.state in ("executing", "cancelled", "long-running"))


def _wait_for_running(client, prefix: str) -> None:
    """After a stop, waits (at most STOP_GRACE_SECONDS) until no worker runs
    one of this run's tasks, so none writes a temporary file afterwards."""
    deadline = time.monotonic() + STOP_GRACE_SECONDS
    while time.monotonic() < deadline:
        try:
            counts = client.run(_running_here, prefix=prefix, on_error="return", wait=True)
        except Exception:
            return
        if not any(isinstance(n, int) and n for n in counts.values()):
            return
        time.sleep(0.2)


def _start_cluster(scheduler: Optional[str]):
    import distributed

    if scheduler:
        return distributed.Client(scheduler, timeout="30s", set_as_default=False), None
    cores = len(os.sched_getaffinity(0)) or os.cpu_count() or 1
    # One single-threaded process per core converts a folder fastest; the
    # worker's nanny sets OMP_NUM_THREADS=1 for the library's own threads.
    # Every server listens on 127.0.0.1 only, the scheduler's HTTP one on a
    # free port.
    cluster = distributed.LocalCluster(n_workers=cores, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                       silence_logs=logging.CRITICAL)
    return distributed.Client(cluster, set_as_default=False), cluster


def _run(client, tasks: List[Task], strategy: str, colours, run_id: str, tally: Tally, tty: bool) -> None:
    import distributed

    prefix = KEY_PREFIX + run_id + "-"
    futures = [client.submit(convert, t.input, t.output, strategy, colours, run_id, key=f"{prefix}{i}",
                             pure=False)
               for i, t in enumerate(tasks)]
    by_key = {f.key: t for f, t in zip(futures, tasks)}
    pending = distributed.as_completed(futures, loop=client.loop)
    try:
        last_draw = 0.0
        while not pending.is_empty():
            for future in pending.next_batch(block=False):
                task = by_key[future.key]
                if future.status == "finished":
                    ok, message = future.result()
                    _report(tally, tty, task, None if ok else message)
                else:
                    try:
                        error = future.exception()
                    except Exception as caught:
                        error = caught
                    _report(tally, tty, task, _describe_lost(error))
                future.release()
            now = time.monotonic()
            # On a terminal the clock in the progress line moves on its own.
            if tty and now - last_draw >= 0.5:
                _draw_progress(tally)
                last_draw = now
            time.sleep(0.05)
    except _Stopped:
        client.cancel([f for f in futures if not f.done()])
        _wait_for_running(client, prefix)
        raise


def _describe_lost(error) -> str:
    from distributed.scheduler import KilledWorker

    if isinstance(error, KilledWorker):
        return "its worker was lost on every try (Dask's allowed failures)"
    return _describe(error) if error is not None else "cancelled"


def main(argv=None) -> int:
    options = _parse(argv)
    try:
        ordered_dither.dither(np.zeros((1, 1, 3), np.uint8), options.strategy, threads=1)
    except (ValueError, TypeError):
        return _fail(f"unknown strategy '{options.strategy}'; it must be one of "
                     + ", ".join(ordered_dither.STRATEGIES) + ", or its program's name")
    palette = None
    if options.palette is not None:
        try:
            palette = _palette_from_argument(options.palette)
        except (OSError, ValueError, TypeError) as error:
            return _fail(_describe(error))
    why = _prepare_folders(options)
    if why:
        return _fail(why)

    tally = Tally()
    found: List[Task] = []
    _collect(os.path.abspath(options.input), os.path.abspath(options.output), "", options.recursive,
             found, tally.failures)
    found.sort(key=lambda task: task.rel)
    found, clashing = _without_clashes(found)
    if clashing:
        print(f"{NAME}: {len(clashing)} image{'s' if len(clashing) > 1 else ''} skipped: another input of the "
              "same name makes its NAME.png: " + ", ".join(clashing), file=sys.stderr)
    tasks = [task for task in found if options.force or not _is_up_to_date(task)]
    tally.skipped = len(found) - len(tasks)
    tally.total = len(tasks)
    run_id = uuid.uuid4().hex[:16]
    tty = sys.stderr.isatty()

    def on_signal(signum, frame):
        raise _Stopped(signum)

    previous = {s: signal.signal(s, on_signal) for s in (signal.SIGINT, signal.SIGTERM)}
    logging.getLogger("distributed").setLevel(logging.CRITICAL)
    stopped = 0
    client = cluster = None
    try:
        if tasks:
            try:
                client, cluster = _start_cluster(options.scheduler)
            except (OSError, ValueError, TimeoutError) as error:
                return _fail(f"cannot reach the scheduler at {options.scheduler}: {_describe(error)}")
            if tty:
                _draw_progress(tally)
            _run(client, tasks, options.strategy, palette_key(palette), run_id, tally, tty)
    except _Stopped as stop:
        stopped = stop.signum
    finally:
        # Further signals must not cut the clean-up short.
        for s in previous:
            signal.signal(s, signal.SIG_IGN)
        try:
            if client is not None:
                client.close()
            if cluster is not None:
                cluster.close()
        except Exception:
            pass
        remove_temporaries(tasks, run_id)
        for s, handler in previous.items():
            signal.signal(s, handler)
    if tty and tasks:
        sys.stderr.write("\n")
    _summary(tally, stopped)
    if stopped:
        return 128 + stopped
    return SOME_FAILED if tally.failures else 0


if __name__ == "__main__":
    sys.exit(main())
