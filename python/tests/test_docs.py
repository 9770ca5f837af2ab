"""The Python guide's examples run as written, and what they write is the
program's."""
import doctest
import os

import numpy
from PIL import Image

from conftest import SAMPLE, run_program

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "python.md")


def test_the_guide_runs_as_written(tmp_path, monkeypatch):
    (tmp_path / "samples").symlink_to(os.path.dirname(os.path.abspath(SAMPLE)))
    monkeypatch.chdir(tmp_path)
    failures, tried = doctest.testfile(GUIDE, module_relative=False, optionflags=doctest.ELLIPSIS)
    assert tried and not failures, f"{failures} of the guide's {tried} examples failed (above)"
    indices, palette = run_program("2b", "samples/chelsea.png", tmp_path / "program.png")
    assert (tmp_path / "program-2b.png").read_bytes() == (tmp_path / "program.png").read_bytes()
    with Image.open("chelsea-2b.png") as written:
        numpy.testing.assert_array_equal(numpy.asarray(written), indices)
        assert written.getpalette()[:48] == palette[:48]
