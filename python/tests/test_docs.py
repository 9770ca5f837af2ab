"""The Python guide's examples run as written, and what they write is the
program's."""
import doctest
import os
import subprocess

import numpy
import pytest
from PIL import Image

from conftest import SAMPLE, program_for, run_program

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "python.md")


# What the guide writes with the options, beside the program's -p it stands for.
WRITTEN = [("chelsea-2b-pico-8.png", ["-p", "docs/palettes/pico-8.gpl"]),
           ("chelsea-2b-auto-16.png", ["-p", "auto:16"]),
           ("chelsea-2b-s4.png", ["-p", "auto:16", "-s", "4"])]


def test_the_guide_runs_as_written(tmp_path, monkeypatch):
    if os.environ.get("CI") != "true":  # under CI a missing Dask fails the run
        pytest.importorskip("dask.array", reason="sh scripts/test-deps.sh installs python3-dask")
    (tmp_path / "samples").symlink_to(os.path.dirname(os.path.abspath(SAMPLE)))
    (tmp_path / "docs").symlink_to(os.path.dirname(GUIDE))
    monkeypatch.chdir(tmp_path)
    failures, tried = doctest.testfile(GUIDE, module_relative=False, optionflags=doctest.ELLIPSIS)
    assert tried and not failures, f"{failures} of the guide's {tried} examples failed (above)"
    indices, palette = run_program("2b", "samples/chelsea.png", tmp_path / "program.png")
    assert (tmp_path / "program-2b.png").read_bytes() == (tmp_path / "program.png").read_bytes()
    with Image.open("chelsea-2b.png") as written:
        numpy.testing.assert_array_equal(numpy.asarray(written), indices)
        assert written.getpalette()[:48] == palette[:48]
    for name, options in WRITTEN:
        done = subprocess.run([program_for("2b")] + options + ["samples/chelsea.png", "program.png"],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        with Image.open(name) as written, Image.open("program.png") as program:
            numpy.testing.assert_array_equal(numpy.asarray(written), numpy.asarray(program), err_msg=name)
            assert written.getpalette() == program.getpalette(), name
