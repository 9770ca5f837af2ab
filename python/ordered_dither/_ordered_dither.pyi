# The extension over libordered_dither; ordered_dither/__init__.py is its
# only caller.
from typing import List, Tuple

import numpy

class FileError(Exception): ...  # args: message, errno or 0, index of the path at fault or -1

class PaletteHandle:
    def colours(self) -> List[int]: ...

def default_palette() -> PaletteHandle: ...
def palette_new(colours: List[int]) -> PaletteHandle: ...
def palette_load(path: bytes) -> PaletteHandle: ...
def palette_from_image(pixels: numpy.ndarray, n: int, skip_transparent: bool) -> PaletteHandle: ...
def strategy_find(name_or_label: str) -> int: ...
def dither(strategy: int, palette: PaletteHandle, pixels: numpy.ndarray, origin_x: int, origin_y: int,
           threads: int, transparency: bool) -> numpy.ndarray: ...
def convert_file(strategy: int, palette: PaletteHandle, input: bytes, output: bytes, transparency: bool,
                 auto_colours: int) -> None: ...

LABELS: Tuple[str, ...]
NAMES: Tuple[str, ...]
SUMMARIES: Tuple[str, ...]
POSITIONAL: Tuple[bool, ...]
MAX_THREADS: int
MAX_COORDINATE: int
MAX_SIDE: int
MAX_PIXELS: int
VERSION: str
