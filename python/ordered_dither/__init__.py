"""Ordered dithering to a palette: the nine strategies of the converters on
numpy arrays and Pillow images, with exactly the programs' results.

    >>> import numpy, ordered_dither
    >>> pixels = numpy.zeros((4, 4, 3), numpy.uint8)
    >>> ordered_dither.dither(pixels, "2b").shape
    (4, 4)

Every function takes a strategy by its label (one of STRATEGIES) or by its
program's name ("kestrel_ordered_dither_2b"). The work runs in the C library
libordered_dither without the GIL, so threads of the caller run at once.
"""
from __future__ import annotations

import errno as _errno
import os
import re
from typing import TYPE_CHECKING, Iterable, Iterator, Optional, Sequence, Tuple, Union

import numpy

from . import _ordered_dither as _lib

if TYPE_CHECKING:  # Pillow is needed only by dither_image
    from PIL import Image as _Image

__all__ = ["STRATEGIES", "PROGRAMS", "Palette", "dither", "dither_image", "convert_file", "FileContentError",
           "__version__"]

__version__: str = _lib.VERSION

#: The nine strategies' labels, in the library's order.
STRATEGIES: Tuple[str, ...] = _lib.LABELS
#: The program that runs each strategy, in the same order.
PROGRAMS: Tuple[str, ...] = _lib.NAMES

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Colour = Union[int, str, Tuple[int, int, int]]

_HEX = re.compile(r"#([0-9A-Fa-f]{6})\Z")


def _strategy(strategy: str) -> int:
    if not isinstance(strategy, str):
        raise TypeError(f"strategy must be a label or a program name (str), not {type(strategy).__name__}")
    number = _lib.strategy_find(strategy)
    if number < 0:
        raise ValueError(f"unknown strategy {strategy!r}: one of {', '.join(STRATEGIES)}, or a program name")
    return number


def _path(path: PathLike, what: str) -> bytes:
    try:
        encoded = os.fsencode(path)
    except TypeError:
        raise TypeError(f"{what} must be a path (str, bytes or os.PathLike), not {type(path).__name__}") from None
    if b"\0" in encoded:
        raise ValueError(f"{what} contains a NUL byte")
    return encoded


# The library's file messages are "FILE: REASON", the reason being the C
# library's strerror text where the system refused; this process's strerror
# gives the same text for the same errno.
_ERRNO_OF_TEXT = {}
for _code in sorted(_errno.errorcode, reverse=True):
    _ERRNO_OF_TEXT[os.strerror(_code)] = _code


def _os_error(message: str, paths: Sequence[bytes]) -> OSError:
    """The OSError for a library file message naming one of paths."""
    for path in paths:
        name = os.fsdecode(path)
        if message.startswith(name + ": "):
            reason = message[len(name) + 2:]
            code = _ERRNO_OF_TEXT.get(reason)
            if code is not None:
                return OSError(code, reason, name)
            return FileContentError(message, name)
    return OSError(message)


class FileContentError(OSError):
    """A file that was read but holds no image the programs take (not a PNG,
    damaged, too large): errno is None, filename names the file, and the
    message is the library's."""

    def __init__(self, message: str, filename: str) -> None:
        super().__init__(message)
        self.filename = filename

    def __str__(self) -> str:
        return str(self.args[0])


def _channel(value: object, colour: object) -> int:
    if not isinstance(value, (int, numpy.integer)) or isinstance(value, bool):
        raise TypeError(f"colour {colour!r}: channels must be integers")
    if not 0 <= value <= 255:
        raise ValueError(f"colour {colour!r}: channel {value} is outside 0-255")
    return int(value)


def _rgb(colour: object) -> int:
    if isinstance(colour, str):
        match = _HEX.match(colour)
        if not match:
            raise ValueError(f"colour {colour!r} is not #rrggbb")
        return int(match.group(1), 16)
    if isinstance(colour, (int, numpy.integer)) and not isinstance(colour, bool):
        if not 0 <= colour <= 0xFFFFFF:
            raise ValueError(f"colour {colour:#x} is outside 0x000000-0xffffff")
        return int(colour)
    if isinstance(colour, (tuple, list, numpy.ndarray)):
        if len(colour) != 3:
            raise ValueError(f"colour {colour!r} is not (r, g, b)")
        r, g, b = (_channel(value, colour) for value in colour)
        return r << 16 | g << 8 | b
    raise TypeError(f"a colour is 0xRRGGBB, (r, g, b) or '#rrggbb', not {type(colour).__name__}")


class Palette:
    """The colours of the output, 2 to 256 distinct ones; immutable.

    Palette(colours) takes a sequence of 0xRRGGBB integers, (r, g, b) tuples
    or "#rrggbb" strings, or an N x 3 uint8 array. The index of a colour in
    it is the index dither() writes for it. ValueError for too few or too
    many colours, a repeated one or a value out of range, with the library's
    message; TypeError for anything that is no colour.
    """

    __slots__ = ("_handle", "_colours")

    def __init__(self, colours: Union[Iterable[Colour], numpy.ndarray]) -> None:
        if isinstance(colours, numpy.ndarray):
            if colours.dtype != numpy.uint8:
                raise TypeError(f"a palette array must be uint8, not {colours.dtype}")
            if colours.ndim != 2 or colours.shape[1] != 3:
                raise ValueError(f"a palette array must be N x 3, not {' x '.join(map(str, colours.shape))}")
            values = [r << 16 | g << 8 | b for r, g, b in colours.astype(numpy.uint32).tolist()]
        elif isinstance(colours, (str, bytes)) or not isinstance(colours, Iterable):
            raise TypeError(f"a palette is a sequence of colours, not {type(colours).__name__}")
        else:
            values = [_rgb(colour) for colour in colours]
        self._set(_lib.palette_new(values))

    def _set(self, handle: "_lib.PaletteHandle") -> None:
        self._handle = handle
        self._colours = tuple(handle.colours())

    @classmethod
    def load(cls, path: PathLike) -> "Palette":
        """The palette in a file, as the programs' -p reads it: a GIMP
        palette (.gpl), a Paint.NET palette (.txt), a list of hex colours
        (.hex) or the distinct colours of a PNG image. OSError (with errno and
        filename) when the file cannot be read, ValueError naming the line
        when its content is no palette."""
        encoded = _path(path, "path")
        try:
            handle = _lib.palette_load(encoded)
        except _lib.FileError as error:
            failure = _os_error(str(error), [encoded])
            if failure.errno is None:  # readable, but no palette
                raise ValueError(str(error)) from None
            raise failure from None
        palette = cls.__new__(cls)
        palette._set(handle)
        return palette

    @classmethod
    def default(cls) -> "Palette":
        """The 16 colours the programs use without -p."""
        global _default
        if _default is None:
            palette = cls.__new__(cls)
            palette._set(_lib.default_palette())
            _default = palette
        return _default

    @property
    def colours(self) -> numpy.ndarray:
        """The colours as an N x 3 uint8 array (a new one each time), in index order."""
        values = numpy.array(self._colours, dtype=numpy.uint32)
        return numpy.stack([values >> 16, values >> 8 & 0xFF, values & 0xFF], axis=1).astype(numpy.uint8)

    def __len__(self) -> int:
        return len(self._colours)

    def __iter__(self) -> Iterator[Tuple[int, int, int]]:
        """Each colour as (r, g, b), in index order."""
        return ((c >> 16, c >> 8 & 0xFF, c & 0xFF) for c in self._colours)

    def __getitem__(self, index: int) -> Tuple[int, int, int]:
        c = self._colours[index]
        return (c >> 16, c >> 8 & 0xFF, c & 0xFF)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Palette):
            return NotImplemented
        return self._colours == other._colours

    def __hash__(self) -> int:
        return hash(self._colours)

    def __repr__(self) -> str:
        return "Palette([" + ", ".join(f"'#{c:06x}'" for c in self._colours) + "])"

    def _flat(self) -> bytes:
        """r, g, b bytes of every entry, as Pillow's putpalette takes them."""
        return bytes(channel for colour in self for channel in colour)


_default: Optional[Palette] = None


def _palette(palette: Optional[Palette]) -> Palette:
    if palette is None:
        return Palette.default()
    if not isinstance(palette, Palette):
        raise TypeError(f"palette must be an ordered_dither.Palette or None, not {type(palette).__name__}")
    return palette


def _threads(threads: int) -> int:
    if not isinstance(threads, (int, numpy.integer)) or isinstance(threads, bool):
        raise TypeError(f"threads must be an integer, not {type(threads).__name__}")
    if not 0 <= threads <= _lib.MAX_THREADS:
        raise ValueError(f"threads is {threads}, not 0 (the default) to {_lib.MAX_THREADS}")
    return int(threads)


def _passes_through(pixels: numpy.ndarray) -> bool:
    """Whether the library can read pixels where they are: channels adjacent,
    pixels 3 or 4 bytes apart, rows in order at least a row apart."""
    height, width, channels = pixels.shape
    if height == 0 or width == 0:
        return True
    channel_stride = pixels.strides[2]
    pixel_stride = pixels.strides[1] if width > 1 else channels
    row_stride = pixels.strides[0] if height > 1 else pixel_stride * width
    return channel_stride == 1 and pixel_stride in (3, 4) and row_stride >= pixel_stride * width


def dither(pixels: numpy.ndarray, strategy: str, palette: Optional[Palette] = None, *,
           origin: Tuple[int, int] = (0, 0), threads: int = 0) -> numpy.ndarray:
    """The palette index of every pixel, as the strategy's program writes it.

    pixels: an H x W x 3 (RGB) or H x W x 4 (RGBA; alpha is ignored, as by
    the programs) uint8 array. It is read where it lies when its channels
    are adjacent, its pixels 3 or 4 bytes apart and its rows in order (C
    order, slices of rows or columns, RGB views of RGBA data); any other
    layout (Fortran order, columns or rows stepped or reversed) is first
    copied into a C-ordered array of its size.

    strategy: a label from STRATEGIES or a program name. palette: the
    output's colours, Palette.default() when None.

    origin: (x, y) of the block's top-left pixel in the whole image. The
    threshold follows the position, so blocks dithered with their origins
    reassemble into exactly the whole image's result.

    threads: 0 for the usable cores, shared by every call passing 0 (so it
    suits threads of your own too), n for at most n; the result never
    depends on it. The GIL is released while the library runs, and no thread
    outlives the call.

    Returns a new H x W uint8 array. ValueError for an unknown strategy, a
    wrong shape, a block beyond the programs' limits or a palette the
    strategies do not take; TypeError for a non-uint8 or non-array pixels.
    """
    number = _strategy(strategy)
    chosen = _palette(palette)
    if not isinstance(pixels, numpy.ndarray):
        raise TypeError(f"pixels must be a numpy.ndarray, not {type(pixels).__name__}")
    if pixels.dtype != numpy.uint8:
        raise TypeError(f"pixels must be a uint8 array, not {pixels.dtype}")
    if pixels.ndim != 3 or pixels.shape[2] not in (3, 4):
        raise ValueError(f"pixels must be H x W x 3 or H x W x 4, not {' x '.join(map(str, pixels.shape))}")
    try:
        x, y = origin
    except (TypeError, ValueError):
        raise TypeError(f"origin must be (x, y), not {origin!r}") from None
    for value in (x, y):
        if not isinstance(value, (int, numpy.integer)) or isinstance(value, bool):
            raise TypeError(f"origin must be two integers, not {origin!r}")
        if not 0 <= value <= _lib.MAX_COORDINATE:
            raise ValueError(f"origin {origin!r} is outside 0-{_lib.MAX_COORDINATE}")
    if not _passes_through(pixels):
        pixels = numpy.ascontiguousarray(pixels)
    return _lib.dither(number, chosen._handle, pixels, int(x), int(y), _threads(threads))


def dither_image(image: "_Image.Image", strategy: str, palette: Optional[Palette] = None, *,
                 threads: int = 0) -> "_Image.Image":
    """A Pillow image dithered: a new mode "P" image of its size with the
    palette set, ready to save().

    Any mode is taken and converted to RGB first as Pillow's convert("RGB")
    does it (alpha dropped, greys spread, 16-bit values cut). Pillow decodes
    files its own way; convert_file() is the path that matches the programs
    bit for bit on every PNG. strategy, palette and threads as for dither().
    """
    from PIL import Image

    if not isinstance(image, Image.Image):
        raise TypeError(f"image must be a PIL.Image.Image, not {type(image).__name__}")
    chosen = _palette(palette)
    rgb = image if image.mode == "RGB" else image.convert("RGB")
    indices = dither(numpy.asarray(rgb), strategy, chosen, threads=threads)
    out = Image.frombytes("P", rgb.size, indices.tobytes())
    out.putpalette(chosen._flat())
    return out


def convert_file(input_path: PathLike, output_path: PathLike, strategy: str,
                 palette: Optional[Palette] = None) -> None:
    """What the strategy's program does to a file: decodes the PNG at
    input_path with the programs' own decoder and limits, and writes the
    palette PNG the program writes, byte for byte, to output_path, never
    leaving a partial file. Runs on the shared default number of
    threads without the GIL.

    OSError naming the file at fault (with errno where the system refused,
    e.g. ENOENT, EACCES, ENOSPC; FileContentError, errno None, for a file
    that is no PNG the programs take); ValueError for an unknown strategy or a
    palette the strategies do not take.
    """
    number = _strategy(strategy)
    chosen = _palette(palette)
    source = _path(input_path, "input_path")
    target = _path(output_path, "output_path")
    try:
        _lib.convert_file(number, chosen._handle, source, target)
    except _lib.FileError as error:
        # A write failure names the output; with both paths one, the input
        # is named first, as either is the one file.
        raise _os_error(str(error), [source, target]) from None
