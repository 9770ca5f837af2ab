"""Converts one image file as a program does, by its strategy.

    python3 -m ordered_dither PROGRAM [-t] [-p PALETTE] [-s N] INPUT OUTPUT.png

PROGRAM is a strategy's label (2b) or its program's name; the options, the
output (byte for byte) and the messages are the program's own, through
ordered_dither.convert_file. Also installed as the command ordered-dither.
"""
from __future__ import annotations

import argparse
import os
import sys
from typing import List, NoReturn, Optional

import ordered_dither

NAME = "ordered-dither"


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line and status 1, as the programs refuse a command line.
        self.exit(1, f"{self.prog}: {message} (see {self.prog} --help)\n")


def _pixel_size(text: str) -> int:
    if not (text.isdigit() and text[0] != "0" and int(text) <= ordered_dither.MAX_PIXEL_SIZE):
        raise argparse.ArgumentTypeError(f"the pixel size is a whole number from 1 to "
                                         f"{ordered_dither.MAX_PIXEL_SIZE}, as -s 4")
    return int(text)


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=NAME, description="Dither an image (PNG, JPEG, WebP, GIF, TIFF or BMP) by ordered "
                                            "dithering into a palette PNG, as PROGRAM does.")
    parser.add_argument("program", metavar="PROGRAM",
                        help="one of " + ", ".join(ordered_dither.STRATEGIES) + ", or its program's name")
    parser.add_argument("-p", "--palette", metavar="PALETTE",
                        help="the output's colours, 2 to 256, instead of the fixed 16: a palette file (.gpl, "
                             ".txt, .hex, or an image whose distinct colours are the palette), the colours "
                             "themselves (#RRGGBB,#RRGGBB,...), or auto:N for N colours chosen from the picture")
    parser.add_argument("-t", "--transparency", action="store_true",
                        help="keep transparency: pixels below half alpha take a transparent entry after the "
                             "palette's colours")
    parser.add_argument("-s", "--pixel-size", metavar="N", type=_pixel_size, default=1,
                        help="coarser pixels: the picture averaged over N x N blocks (N from 1 to 64) before "
                             "dithering, and the output N times smaller each way")
    parser.add_argument("--version", action="version", version=f"{NAME} {ordered_dither.__version__}")
    parser.add_argument("input", metavar="INPUT")
    parser.add_argument("output", metavar="OUTPUT.png", help="the result; - for standard output")
    return parser


def main(argv: Optional[List[str]] = None) -> int:
    """The command: 0 when the output is written, 1 with one line on
    standard error otherwise."""
    options = _parser().parse_args(argv)
    try:
        ordered_dither.convert_file(options.input, options.output, options.program, options.palette,
                                    transparency=options.transparency, pixel_size=options.pixel_size)
    except OSError as error:
        if error.errno is not None and error.filename is not None:
            message = f"{os.fsdecode(error.filename)}: {error.strerror}"
        else:
            message = str(error)
        sys.stderr.write(f"{NAME}: {message}\n")
        return 1
    except (ValueError, MemoryError) as error:
        sys.stderr.write(f"{NAME}: {error or 'out of memory'}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
