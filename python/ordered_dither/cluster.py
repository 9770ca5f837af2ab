"""Converts every image of a folder (PNG, JPEG, WebP, GIF, TIFF, BMP) on a
Dask cluster, one task per file, each into a PNG.

    python3 -m ordered_dither.cluster [--scheduler ADDRESS] [--timeout SECONDS]
        [-j JOBS] [-f] [-r] [-v] [-t] [-p PALETTE] [-s N] PROGRAM INPUT_DIR OUTPUT_DIR

dither_folder's folder run, where each file is a Dask task: what is
converted, what is up to date (the output folder's manifest), one run at a
time on an output folder, the clean-up of temporary files, every line told
and the exit status are dither_folder's own, through the library; this
command only schedules. A task lost with its worker is run again elsewhere.
Without --scheduler a local cluster of single-threaded worker processes
(one per core, or -j) does the work.
"""

from __future__ import annotations

import argparse
import logging
import os
import shutil
import signal
import socket
import sys
import time
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple

import ordered_dither
from ordered_dither._folder import FolderRun
from ordered_dither.dask import cached_palette, palette_key

if TYPE_CHECKING:
    import distributed

NAME = "ordered_dither.cluster"
CANNOT_START = 2

# A task's key starts with this and the run's id, so that the client can
# tell this run's tasks from any other's on a shared cluster.
KEY_PREFIX = "ordered-dither-convert-"

# A task that Dask gives back cancelled (its worker went away between
# tries) is submitted again, so many times at most.
RESUBMISSIONS = 3

# How long the client waits, once stopped, for tasks already running on the
# workers to end, so that none writes into the folder after the run.
STOP_GRACE_SECONDS = 30.0

HELP_EPILOG = """\
Every worker reads INPUT_DIR and writes OUTPUT_DIR at the same paths as this
command sees them, so on a cluster of several machines both folders must be
on storage that every worker sees (a shared or network file system).

Exit status: 0 every file converted or up to date; 1 at least one file
failed (or the manifest could not be written); 2 the run could not start
(bad arguments, an unknown program, a bad palette, unusable or overlapping
folders, another run on the output folder, a scheduler that cannot be
reached within the timeout); 129, 130 or 143 stopped by SIGHUP, SIGINT or
SIGTERM.
"""


# ---- On the workers ------------------------------------------------------

def _describe(error: BaseException) -> str:
    if isinstance(error, OSError) and error.strerror:
        message = error.strerror
        filename = error.filename
        if filename is not None and os.fsdecode(filename) not in message:
            message = f"{os.fsdecode(filename)}: {message}"
        return message
    return str(error) or type(error).__name__


def convert(input_path: bytes, output_path: bytes, strategy: ordered_dither.Strategy, colours: Any,
            transparency: bool = False, pixel_size: int = 1, frames: bool = False) -> Tuple[bool, str]:
    """One file, on a worker, written to its output through the library's
    safe write path. colours: ordered_dither.dask.palette_key of the
    palette, or "auto:N" to choose N colours from each picture; transparency
    and pixel_size as -t and -s, frames as -F. Returns (True, "") or (False, why), never
    raises for a bad file, so that Dask does not take a bad file for a lost
    worker."""
    try:
        palette = colours if isinstance(colours, str) else cached_palette(colours)
        ordered_dither.convert_file(os.fsdecode(input_path), os.fsdecode(output_path), strategy, palette,
                                    transparency=transparency, pixel_size=pixel_size, threads=1,
                                    frames=frames)
    except (OSError, ValueError, TypeError, MemoryError) as error:
        return False, _describe(error)
    return True, ""


# ---- On the client -------------------------------------------------------

def _jobs(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        value = 0
    if not 1 <= value <= 4096:
        raise argparse.ArgumentTypeError(f"-j wants a number of jobs from 1 to 4096, not '{text}'")
    return value


def _pixel_size(text: str) -> int:
    if not (text.isdigit() and text[0] != "0" and int(text) <= ordered_dither.MAX_PIXEL_SIZE):
        raise argparse.ArgumentTypeError(f"the pixel size is a whole number from 1 to "
                                         f"{ordered_dither.MAX_PIXEL_SIZE}, as -s 4")
    return int(text)


def _seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not 0 < value <= 86400:
        raise argparse.ArgumentTypeError(f"--timeout wants seconds above 0, not '{text}'")
    return value


def _parse(argv: Optional[List[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=f"python3 -m {NAME}",
        description="Dither every image (PNG, JPEG, WebP, GIF, TIFF, BMP) of INPUT_DIR (with -r, of its "
                    "subfolders too) with one program's strategy on a Dask cluster, one task per file, "
                    "writing each result under the same relative path in OUTPUT_DIR, as NAME.png, as "
                    "dither_folder does.",
        epilog=HELP_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the address of a running Dask scheduler, e.g. tcp://10.0.0.5:8786; "
                             "without it, a local cluster of single-threaded workers")
    parser.add_argument("--timeout", metavar="SECONDS", type=_seconds, default=10.0,
                        help="how long to try to reach the scheduler (default: 10)")
    parser.add_argument("-j", "--jobs", metavar="JOBS", type=_jobs,
                        help="the local cluster's workers (default: one per core); with --scheduler, "
                             "at most JOBS files at once")
    parser.add_argument("-p", "--palette", metavar="PALETTE",
                        help="a palette file (.gpl, .txt, .hex or an image), a list "
                             "#RRGGBB,#RRGGBB,..., or auto:N for N colours (2 to 256) chosen from each "
                             "picture, as the programs take it; default: the 16 colours")
    parser.add_argument("-t", "--transparency", action="store_true",
                        help="keep transparency, as the programs' -t: pixels below half alpha take a "
                             "transparent entry after the palette's colours")
    parser.add_argument("-s", "--pixel-size", metavar="N", type=_pixel_size, default=1,
                        help="coarser pixels, as the programs' -s N: each picture averaged over N x N "
                             "blocks (N from 1 to 64) before dithering, written N times smaller")
    parser.add_argument("-F", "--frames", action="store_true",
                        help="every frame of an animated input, as the programs' --frames: an animated "
                             "GIF, APNG or WebP gives an APNG of all its frames")
    parser.add_argument("-f", "--force", action="store_true",
                        help="convert every file again, even when its result is up to date")
    parser.add_argument("-r", "--recursive", action="store_true",
                        help="convert the subfolders too, mirroring the tree")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="name the files and folders left alone")
    parser.add_argument("--version", action="version",
                        version=f"{NAME} (ordered_dither) {ordered_dither.__version__}")
    parser.add_argument("program", metavar="PROGRAM",
                        help="one of " + ", ".join(ordered_dither.STRATEGIES) + ", or its program's name")
    parser.add_argument("input", metavar="INPUT_DIR")
    parser.add_argument("output", metavar="OUTPUT_DIR")
    return parser.parse_args(argv)


class _Unreachable(Exception):
    pass


def _check_address(address: str, timeout: float) -> None:
    """Refuses, within the timeout, an address that names no scheduler that
    could answer: a malformed one, an unknown scheme, a closed port. Dask's
    own client would get stuck closing itself after such a failure."""
    from distributed.comm.addressing import parse_address, parse_host_port
    from distributed.comm.registry import get_backend

    try:
        scheme, location = parse_address(address)
        get_backend(scheme)
        if scheme in ("tcp", "tls"):
            host, port = parse_host_port(location)
            socket.create_connection((host, port), timeout=timeout).close()
    except (ValueError, TypeError, OSError) as error:
        raise _Unreachable(_describe(error)) from None


def _start_cluster(options: argparse.Namespace) -> Tuple["distributed.Client",
                                                          Optional["distributed.LocalCluster"]]:
    import distributed

    if options.scheduler:
        _check_address(options.scheduler, options.timeout)
        try:
            return distributed.Client(options.scheduler, timeout=f"{options.timeout}s",
                                      set_as_default=False), None
        except Exception as error:  # whatever the handshake met
            raise _Unreachable(_describe(error)) from None
    workers = options.jobs or len(os.sched_getaffinity(0)) or os.cpu_count() or 1
    # One single-threaded process per core converts a folder fastest; the
    # worker's nanny sets OMP_NUM_THREADS=1 for the library's own threads.
    # Every server listens on 127.0.0.1 only, the scheduler's HTTP one on a
    # free port.
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                       silence_logs=logging.CRITICAL)
    return distributed.Client(cluster, set_as_default=False), cluster


def _running_here(dask_worker: Any, prefix: str) -> int:
    return sum(1 for key, ts in dask_worker.state.tasks.items()
               if str(key).startswith(prefix) and ts.state in ("executing", "cancelled", "long-running"))


def _wait_for_running(client: "distributed.Client", prefix: str) -> None:
    deadline = time.monotonic() + STOP_GRACE_SECONDS
    while time.monotonic() < deadline:
        try:
            counts = client.run(_running_here, prefix=prefix, on_error="return", wait=True)
        except Exception:
            return
        if not any(isinstance(n, int) and n for n in counts.values()):
            return
        time.sleep(0.2)


class _Stop:
    """The first stop signal caught. Signals ignored when the run began (as
    under nohup) stay ignored."""

    def __init__(self) -> None:
        self.signal = 0
        self.previous: Dict[int, Any] = {}
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
            if signal.getsignal(sig) is not signal.SIG_IGN:
                self.previous[sig] = signal.signal(sig, self._caught)

    def _caught(self, signum: int, frame: Any) -> None:
        if not self.signal:
            self.signal = signum

    def ignore(self) -> None:
        for sig in self.previous:
            signal.signal(sig, signal.SIG_IGN)

    def restore(self) -> None:
        for sig, handler in self.previous.items():
            signal.signal(sig, handler)


def _tell(text: str) -> None:
    sys.stderr.write(text)
    sys.stderr.flush()


class _BelowProgress(logging.Handler):
    """Dask's own log lines (a lost worker, say), each on a line of its own:
    on a terminal the progress line is cleared first and drawn again below
    it, so that no line is written into the middle of another."""

    def __init__(self) -> None:
        super().__init__(logging.WARNING)
        self.progress = ""  # the progress line last drawn; "" off a terminal
        self.setFormatter(logging.Formatter("%(name)s - %(levelname)s - %(message)s"))

    def emit(self, record: logging.LogRecord) -> None:
        line = " ".join(self.format(record).split())
        _tell(f"\r\033[K{line}\n{self.progress}" if self.progress else f"{line}\n")


_LOG = _BelowProgress()


def _route_dask_logs() -> None:
    # Dask's handlers write wherever the cursor is; its lines go through
    # _LOG instead, below the progress.
    dask_log = logging.getLogger("distributed")
    dask_log.handlers = [_LOG]
    dask_log.propagate = False


def _draw(text: str) -> None:
    """The progress line, remembered so that a log line can draw it again."""
    _LOG.progress = text
    _tell(text)


def _run(client: "distributed.Client", run: FolderRun, jobs: Optional[int], stop: _Stop, terminal: bool,
         automatic: Optional[str], transparency: bool, pixel_size: int, frames: bool = False) -> None:
    import distributed
    from distributed.scheduler import KilledWorker

    prefix = KEY_PREFIX + os.urandom(8).hex() + "-"
    tasks = run.tasks
    strategy = run.strategy
    if automatic:
        colours: Any = automatic  # "auto:N", chosen by each task from its picture
    else:
        palette = ordered_dither.Palette(["#%06X" % c for c in run.colours])
        # The fixed colours travel as None, which every worker has already.
        colours = None if palette == ordered_dither.Palette.default() else palette_key(palette)
    columns = shutil.get_terminal_size((80, 24)).columns
    pending = distributed.as_completed(loop=client.loop)
    by_key: Dict[str, Tuple[int, int, "distributed.Future"]] = {}
    next_task = 0

    def submit(task: int, attempt: int) -> None:
        source, target = tasks[task]
        future = client.submit(convert, source, target, strategy, colours, transparency, pixel_size, frames,
                               key=f"{prefix}{task}-{attempt}", pure=False)
        by_key[future.key] = (task, attempt, future)
        pending.add(future)

    def record(task: int, failure: Optional[str]) -> None:
        _tell(run.record(task, None if failure is None else os.fsencode(failure), terminal))

    def settle(future: "distributed.Future") -> None:
        task, attempt, _ = by_key.pop(future.key)
        if future.status == "finished":
            ok, message = future.result()
            record(task, None if ok else message)
        elif future.status == "error":
            error = future.exception()
            record(task, "its worker was lost on every try (Dask's allowed failures)"
                   if isinstance(error, KilledWorker) else _describe(error))
        elif attempt < RESUBMISSIONS:
            submit(task, attempt + 1)  # cancelled with its worker, not by this run
        else:
            record(task, f"{future.status} {attempt + 1} times")
        future.release()

    if terminal:
        _draw(run.progress(columns))
    last_draw = time.monotonic()
    while not stop.signal and (next_task < len(tasks) or by_key):
        while not stop.signal and next_task < len(tasks) and (jobs is None or len(by_key) < jobs):
            submit(next_task, 0)
            next_task += 1
        for future in pending.next_batch(block=False):
            settle(future)
        now = time.monotonic()
        # On a terminal the clock in the progress line moves on its own.
        if terminal and now - last_draw >= 0.5:
            _draw(run.progress(columns))
            last_draw = now
        time.sleep(0.05)
    if stop.signal:
        # What finished before the stop counts; the rest is cancelled.
        stop.ignore()
        for _, _, future in list(by_key.values()):
            if future.status == "finished":
                settle(future)
        client.cancel([future for _, _, future in by_key.values()])
        _wait_for_running(client, prefix)
    if terminal:
        _draw(run.progress(columns) + "\n")
        _LOG.progress = ""


def main(argv: Optional[List[str]] = None) -> int:
    options = _parse(argv)
    _route_dask_logs()
    stop = _Stop()
    try:
        run = FolderRun(NAME, options.program,
                        None if options.palette is None else os.fsencode(options.palette),
                        os.fsencode(options.input), os.fsencode(options.output),
                        options.force, options.recursive, options.verbose, options.transparency,
                        options.pixel_size, options.frames)
    except ValueError as error:
        _tell(str(error))
        return CANNOT_START
    # The run checked the palette: without colours it is auto:N.
    automatic = None if run.colours else options.palette
    _tell(run.notes)
    terminal = sys.stderr.isatty()
    client = cluster = None
    try:
        if run.tasks and not stop.signal:
            try:
                client, cluster = _start_cluster(options)
            except _Unreachable as error:
                run.close()
                _tell(f"{NAME}: cannot reach the scheduler at {options.scheduler}: {error}\n")
                # Dask's half-made client may hang in its finaliser.
                os._exit(CANNOT_START)
            _run(client, run, options.jobs if options.scheduler else None, stop, terminal, automatic,
                 options.transparency, options.pixel_size, options.frames)
    finally:
        # Further signals must not cut the clean-up short.
        stop.ignore()
        try:
            if client is not None:
                client.close()
            if cluster is not None:
                cluster.close()
        except Exception:
            pass
        stop.restore()
    _tell(run.finish(stop.signal))
    status = run.exit_status(stop.signal)
    run.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
