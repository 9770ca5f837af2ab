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

import collections
import os
import re
import sys
import threading
import weakref
from typing import (TYPE_CHECKING, Any, Callable, Dict, Iterable, Iterator, List, Literal, Optional, Sequence,
                    Tuple, Union, cast, overload)

import numpy
import numpy.typing

from . import _ordered_dither

if TYPE_CHECKING:  # Pillow is needed only by the calls on its images
    import PIL.Image

__all__ = ["STRATEGIES", "PROGRAMS", "SUMMARIES", "MAX_PIXEL_SIZE", "Strategy", "PaletteLike", "Indices",
           "Palette", "Histogram", "dither", "dither_image", "convert_file", "FileContentError", "__version__"]

__version__: str = _ordered_dither.VERSION

#: The nine strategies' labels, in the library's order.
STRATEGIES: Tuple[str, ...] = _ordered_dither.LABELS
#: The program that runs each strategy, in the same order.
PROGRAMS: Tuple[str, ...] = _ordered_dither.NAMES
#: A one-line summary of each strategy, in the same order.
SUMMARIES: Tuple[str, ...] = _ordered_dither.SUMMARIES

#: The largest pixel size (the programs' -s N).
MAX_PIXEL_SIZE: int = _ordered_dither.MAX_PIXEL_SIZE

#: A strategy: its label or its program's name.
Strategy = Literal["1a", "1ba", "1bb", "1c", "1d", "2a", "2b", "3a", "tessel",
                   "kestrel_ordered_dither_1a", "kestrel_ordered_dither_1ba", "kestrel_ordered_dither_1bb",
                   "kestrel_ordered_dither_1c", "kestrel_ordered_dither_1d", "kestrel_ordered_dither_2a",
                   "kestrel_ordered_dither_2b", "kestrel_ordered_dither_3a", "tessel_pattern_dither"]

#: What dither() returns: one palette index per pixel.
Indices = numpy.typing.NDArray[numpy.uint8]
# Pixels of any dtype, as the calls check them.
_Array = numpy.typing.NDArray[Any]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Colour = Union[int, str, Tuple[int, int, int]]

#: A palette as the calls take it, as the programs' -p does and more: a
#: Palette; a palette file's path (str, bytes or os.PathLike);
#: "#rrggbb,#rrggbb,..."; "auto:N" for N colours chosen from the picture; a
#: sequence of colours; an N x 3 array of integers 0-255; a mode "P" Pillow
#: image (its palette); None for the fixed 16 colours.
PaletteLike = Union["Palette", PathLike, Sequence[Colour], numpy.typing.NDArray[numpy.integer[Any]],
                    "PIL.Image.Image", None]

_HEX = re.compile(r"#([0-9A-Fa-f]{6})\Z")


def _strategy(strategy: object) -> int:
    if not isinstance(strategy, str):
        raise TypeError(f"strategy must be a label or a program name (str), not {type(strategy).__name__}")
    number = _ordered_dither.strategy_find(strategy)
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


def _file_error(error: "_ordered_dither.FileError", paths: Sequence[bytes]) -> OSError:
    """The OSError for a library file failure: a subclass by its errno
    where the system refused, else FileContentError."""
    message, code, which = cast(Tuple[str, int, int], error.args)
    name = os.fsdecode(paths[which]) if which >= 0 else None
    if code:
        return OSError(code, os.strerror(code), name)
    return FileContentError(message, name)


class FileContentError(OSError):
    """A file that was read but holds no image the programs take (not a PNG,
    damaged, too large): errno is None, filename names the file, and the
    message is the library's."""

    def __init__(self, message: str, filename: Optional[str]) -> None:
        super().__init__(message)
        self.filename = filename

    def __str__(self) -> str:
        return str(self.args[0])


def _integer(value: object) -> Optional[int]:
    """value as an int when it is an integer, numpy's too (not a bool)."""
    if isinstance(value, bool) or not isinstance(value, (int, numpy.integer)):
        return None
    return int(cast(int, value))


def _channel(value: object, colour: str) -> int:
    channel = _integer(value)
    if channel is None:
        raise TypeError(f"colour {colour}: channels must be integers")
    if not 0 <= channel <= 255:
        raise ValueError(f"colour {colour}: channel {channel} is outside 0-255")
    return channel


def _rgb(colour: object) -> int:
    if isinstance(colour, str):
        match = _HEX.match(colour)
        if not match:
            raise ValueError(f"colour {colour!r} is not #rrggbb")
        return int(match.group(1), 16)
    value = _integer(colour)
    if value is not None:
        if not 0 <= value <= 0xFFFFFF:
            raise ValueError(f"colour {value:#x} is outside 0x000000-0xffffff")
        return value
    if isinstance(colour, (tuple, list, numpy.ndarray)):
        channels = cast(Sequence[object], colour)
        if len(channels) != 3:
            raise ValueError(f"colour {colour!r} is not (r, g, b)")
        r, g, b = [_channel(channel, repr(channels)) for channel in channels]
        return r << 16 | g << 8 | b
    raise TypeError(f"a colour is 0xRRGGBB, (r, g, b) or '#rrggbb', not {type(colour).__name__}")


def _span(array: "_Array") -> Tuple[Any, Any]:
    """The least and the greatest value of a non-empty array."""
    values: Any = array
    return values.min(), values.max()


def _is_channel(value: object) -> bool:
    channel = _integer(value)
    return channel is not None and 0 <= channel <= 255


def _iterable(value: object) -> bool:
    return isinstance(value, Iterable) and not isinstance(value, (str, bytes))


def _is_pillow_image(value: object) -> bool:
    image = sys.modules.get("PIL.Image")  # no image is one while Pillow is not imported
    return image is not None and isinstance(value, image.Image)


class Palette:
    """The colours of the output, 2 to 256 distinct ones; immutable.

    Palette(colours) takes a sequence of 0xRRGGBB integers, (r, g, b) tuples
    or "#rrggbb" strings, or an N x 3 uint8 array. The index of a colour in
    it is the index dither() writes for it. ValueError for too few or too
    many colours, a repeated one or a value out of range, with the library's
    message; TypeError for anything that is no colour. A flat list of
    channels, as Pillow's getpalette() gives, is refused: it reads as dark
    0x0000NN colours; Palette.from_pillow() takes it.

    Palettes compare and hash by their colours, pickle as their colours and
    are their own copies.
    """

    __slots__ = ("_handle", "_colours", "__weakref__")

    def __init__(self, colours: Union[Iterable[Colour], numpy.typing.NDArray[numpy.integer[Any]]]) -> None:
        given: object = colours
        if isinstance(given, numpy.ndarray):
            array = cast(_Array, given)
            if array.dtype.kind not in "ui":
                raise TypeError(f"a palette array holds integers 0-255, not {array.dtype}")
            if array.ndim != 2 or array.shape[1] != 3:
                raise ValueError(f"a palette array must be N x 3, not {' x '.join(map(str, array.shape))}")
            low, high = _span(array) if array.size else (0, 0)
            if not (0 <= low and high <= 255):
                raise ValueError(f"a palette array's channels run from {low} to {high}, not 0-255")
            rows = cast(List[List[int]], array.astype(numpy.uint32).tolist())
            values = [r << 16 | g << 8 | b for r, g, b in rows]
        elif not _iterable(given):
            raise TypeError(f"Palette() takes a sequence of colours, not {type(given).__name__}; a palette "
                            f"file or '#rrggbb,...' is Palette.parse()")
        else:
            listed = list(cast(Iterable[object], given))
            if (listed and len(listed) % 3 == 0 and
                    all(_is_channel(c) for c in listed)):
                shown = ", ".join(map(str, listed[:6])) + (", ..." if len(listed) > 6 else "")
                raise ValueError(
                    f"Palette([{shown}]): a flat list of channels, as Pillow's getpalette() gives, or "
                    f"{len(listed)} colours 0x0000NN? Palette.from_pillow() takes the first; give colours "
                    f"as (r, g, b) or '#rrggbb' for the second")
            values = [_rgb(colour) for colour in listed]
        self._set(_ordered_dither.palette_new(values))

    def _set(self, handle: "_ordered_dither.PaletteHandle") -> None:
        self._handle = handle
        self._colours = tuple(handle.colours())

    @classmethod
    def _of(cls, handle: "_ordered_dither.PaletteHandle") -> "Palette":
        palette = cls.__new__(cls)
        palette._set(handle)
        return palette

    @classmethod
    def load(cls, path: PathLike) -> "Palette":
        """The palette in a file, as the programs' -p reads it.

        Parameters
        ----------
        path
            A GIMP palette (.gpl), a Paint.NET palette (.txt), a list of hex
            colours (.hex) or an image whose distinct colours are the palette.

        Returns
        -------
        Palette

        Raises
        ------
        OSError
            With errno and filename, when the file cannot be read.
        ValueError
            Naming the line, when its content is no palette.
        """
        encoded = _path(path, "path")
        try:
            handle = _ordered_dither.palette_load(encoded)
        except _ordered_dither.FileError as error:
            failure = _file_error(error, [encoded])
            if failure.errno is None:  # readable, but no palette
                raise ValueError(str(failure)) from None
            raise failure from None
        return cls._of(handle)

    @classmethod
    def parse(cls, argument: PathLike) -> "Palette":
        """The palette the programs' -p ARGUMENT gives: a palette file's path
        (as load() reads it) when it names an existing file or holds neither
        a comma nor a leading '#', else colours "#rrggbb,#rrggbb,...".

        Raises
        ------
        OSError
            When the file cannot be read (with errno and filename).
        ValueError
            For an argument that is no palette, in the programs' words, and
            for "auto:N", which needs a picture (from_image chooses it).
        """
        encoded = _path(argument, "palette")
        try:
            handle, automatic = _ordered_dither.palette_from_argument(encoded)
        except _ordered_dither.FileError as error:
            raise _file_error(error, [encoded]) from None
        if handle is None:
            raise ValueError(f"palette {os.fsdecode(encoded)!r} is chosen from a picture: "
                             f"Palette.from_image(pixels, {automatic})")
        return cls._of(handle)

    @classmethod
    def default(cls) -> "Palette":
        """The 16 colours the programs use without -p."""
        global _default
        if _default is None:
            _default = cls._of(_ordered_dither.default_palette())
        return _default

    @classmethod
    def from_image(cls, pixels: Any, colours: int, *, transparency: bool = False, pixel_size: int = 1,
                   threads: int = 0) -> "Palette":
        """Colours chosen from the picture for ordered dithering, as the
        programs' -p auto:N chooses them.

        Their mixes reach the picture's extreme colours. A picture of that
        many colours or fewer gives exactly its own. The same pixels give the
        same palette on any machine and number of threads.

        Parameters
        ----------
        pixels
            What dither() takes, a Pillow image, or a Dask array (counted
            chunk by chunk, never loaded whole; see Histogram).
        colours
            How many, 2 to 256.
        transparency
            As -t: pixels whose alpha is below 128 play no part.
        pixel_size
            As -s N: chosen from the picture averaged over N x N blocks.
        threads
            As for dither(); the result never depends on it.

        Returns
        -------
        Palette
            At most `colours` colours, in ascending luma.

        Raises
        ------
        ValueError
            For a count outside 2-256 and what dither() refuses.
        TypeError
            For what holds no pixels.
        """
        colours = _count(colours)
        transparency = _flag(transparency, "transparency")
        threads = _threads(threads)
        if _is_dask_array(pixels):
            from . import dask as _dask

            return _dask.palette_from_image(pixels, colours, transparency=transparency, pixel_size=pixel_size,
                                            threads=threads)
        histogram = Histogram()
        histogram.add(pixels, transparency=transparency, pixel_size=pixel_size)
        return histogram.palette(colours, threads=threads)

    @classmethod
    def from_pillow(cls, source: Any) -> "Palette":
        """The palette of a Pillow "P" or "PA" image, or of a list of
        channels r, g, b, r, g, b, ... as getpalette() gives it.

        Entry i is the colour of index i. Of an image, its palette's own
        entries are taken, as many as it has (those that quantize() or
        putpalette() gave it); Pillow's getpalette() pads a palette to 256
        entries with black, so of a list, trailing entries that repeat an
        earlier colour are dropped, of an image too (a GIF's palette is
        padded so). to_pillow() and from_pillow() are
        inverses, and from_pillow(image.quantize(palette=p.to_pillow())) is p.

        Raises
        ------
        ValueError
            For an image of another mode, a palette that repeats a colour
            before its end, and a list that is no channels.
        TypeError
            For anything else.
        """
        if _is_pillow_image(source):
            if source.mode not in ("P", "PA"):
                raise ValueError(f"a palette comes from a mode P or PA image, not mode {source.mode}: "
                                 f"quantize() or convert('P') makes one")
            own = source.palette
            raw = own.palette if own is not None else b""
            step = len(own.mode) if own is not None and own.mode in ("RGB", "RGBA") else 3
            flat: List[object]
            if raw and len(raw) % step == 0:
                flat = [channel for i in range(0, len(raw), step) for channel in raw[i:i + 3]]
            else:
                flat = list(source.getpalette() or [])
        elif not _iterable(source):
            raise TypeError(f"Palette.from_pillow takes a mode P image or its getpalette() list, "
                            f"not {type(source).__name__}")
        else:
            flat = list(cast(Iterable[object], source))
        if not all(_is_channel(c) for c in flat) or len(flat) % 3:
            raise ValueError("a getpalette() list is channels 0-255, three a colour")
        channels = [cast(int, c) for c in flat]
        colours = [int(r) << 16 | int(g) << 8 | int(b) for r, g, b in zip(channels[0::3], channels[1::3],
                                                                          channels[2::3])]
        while len(colours) > 1 and colours[-1] in colours[:-1]:
            colours.pop()
        return cls._of(_ordered_dither.palette_new(colours))

    def to_pillow(self) -> "PIL.Image.Image":
        """This palette as Pillow takes it.

        Returns
        -------
        PIL.Image.Image
            A 1 x 1 mode "P" image with this palette, as quantize(palette=...)
            takes it; from_pillow() gives the palette back.
        """
        from PIL import Image

        image = Image.new("P", (1, 1))
        image.putpalette(self._flat())
        return image

    def to_rgb(self, indices: Any) -> "numpy.typing.NDArray[numpy.uint8]":
        """dither()'s result back to RGB.

        Parameters
        ----------
        indices
            An integer array of indices into this palette.

        Returns
        -------
        numpy.ndarray
            A new uint8 array of the indices' shape plus a last axis of 3.

        Raises
        ------
        TypeError
            For indices that are not integers.
        ValueError
            For an index outside the palette.
        """
        indices = numpy.asarray(indices)
        if indices.dtype.kind not in "ui":
            raise TypeError(f"indices must be integers, not {indices.dtype}")
        if indices.size and not (0 <= indices.min() and indices.max() < len(self)):
            raise ValueError(f"indices run from {indices.min()} to {indices.max()}, "
                             f"not 0 to {len(self) - 1} for a palette of {len(self)} colours")
        return self.colours[indices]

    @property
    def colours(self) -> "numpy.typing.NDArray[numpy.uint8]":
        """The colours as an N x 3 uint8 array (a new one each time), in index order."""
        values = numpy.array(self._colours, dtype=numpy.uint32)
        return numpy.stack([values >> 16, values >> 8 & 0xFF, values & 0xFF], axis=1).astype(numpy.uint8)

    def __len__(self) -> int:
        return len(self._colours)

    def __iter__(self) -> Iterator[Tuple[int, int, int]]:
        """Each colour as (r, g, b), in index order."""
        return ((c >> 16, c >> 8 & 0xFF, c & 0xFF) for c in self._colours)

    @overload
    def __getitem__(self, index: int) -> Tuple[int, int, int]: ...

    @overload
    def __getitem__(self, index: slice) -> "Palette": ...

    def __getitem__(self, index: Union[int, slice]) -> Union[Tuple[int, int, int], "Palette"]:
        """Entry index as (r, g, b); a slice is a Palette of those entries
        (at least 2)."""
        if isinstance(index, slice):
            return Palette._of(_ordered_dither.palette_new(list(self._colours[index])))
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

    def __reduce__(self) -> Tuple[Any, Tuple[Optional[Tuple[int, ...]]]]:
        return (_unpickle, (None if self is _default else self._colours,))

    def __copy__(self) -> "Palette":
        return self

    def __deepcopy__(self, memo: Dict[int, Any]) -> "Palette":
        return self

    def _flat(self) -> bytes:
        """r, g, b bytes of every entry, as Pillow's putpalette takes them."""
        return bytes(channel for colour in self for channel in colour)


_default: Optional[Palette] = None

# A strategy builds its tables once per palette object, so a process that is
# sent the same colours task after task (a pool, a Dask worker) gets one
# object for them while any is alive, and keeps the last few alive.
_unpickled: "weakref.WeakValueDictionary[Tuple[int, ...], Palette]" = weakref.WeakValueDictionary()
_recent: "collections.deque[Palette]" = collections.deque(maxlen=8)
_unpickled_lock = threading.Lock()


def _unpickle(colours: Optional[Tuple[int, ...]]) -> Palette:
    if colours is None:
        return Palette.default()
    with _unpickled_lock:
        palette = _unpickled.get(colours)
        if palette is None:
            palette = Palette._of(_ordered_dither.palette_new(list(colours)))  # pyright: ignore[reportPrivateUsage]
            _unpickled[colours] = palette
        if palette not in _recent:
            _recent.append(palette)
        return palette


def _given(palette: PaletteLike) -> Tuple[Optional[Palette], int]:
    """The palette asked for, or (None, N) for "auto:N"."""
    if palette is None:
        return Palette.default(), 0
    if isinstance(palette, Palette):
        return palette, 0
    if _is_pillow_image(palette):
        return Palette.from_pillow(palette), 0
    if isinstance(palette, (str, bytes, os.PathLike)):
        encoded = _path(palette, "palette")
        try:
            handle, automatic = _ordered_dither.palette_from_argument(encoded)
        except _ordered_dither.FileError as error:
            raise _file_error(error, [encoded]) from None
        return (None, automatic) if handle is None else (Palette._of(handle), 0)  # pyright: ignore[reportPrivateUsage]
    return Palette(cast(Sequence[Colour], palette)), 0


def _count(colours: object) -> int:
    n = _integer(colours)
    if n is None:
        raise TypeError(f"colours must be an integer, not {type(colours).__name__}")
    if not 2 <= n <= 256:
        raise ValueError(f"an automatic palette has 2 to 256 colours, not {n}")
    return n


def _pixel_size(value: object) -> int:
    n = _integer(value)
    if n is None:
        raise TypeError(f"pixel_size must be an integer, not {type(value).__name__}")
    if not 1 <= n <= MAX_PIXEL_SIZE:
        raise ValueError(f"pixel_size is {n}, not 1 to {MAX_PIXEL_SIZE}")
    return n


def _is_dask_array(value: object) -> bool:
    array = sys.modules.get("dask.array")  # none is one while Dask is not imported
    return array is not None and isinstance(value, array.Array)


def _flag(value: object, name: str) -> bool:
    if not isinstance(value, (bool, numpy.bool_)):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return bool(value)


def _threads(threads: object) -> int:
    n = _integer(threads)
    if n is None:
        raise TypeError(f"threads must be an integer, not {type(threads).__name__}")
    if not 0 <= n <= _ordered_dither.MAX_THREADS:
        raise ValueError(f"threads is {n}, not 0 (the default) to {_ordered_dither.MAX_THREADS}")
    return n


def _passes_through(pixels: _Array) -> bool:
    """Whether the library can read pixels where they are: channels adjacent,
    pixels 3 or 4 bytes apart, rows in order at least a row apart."""
    height, width, channels = pixels.shape
    if height == 0 or width == 0:
        return True
    channel_stride = pixels.strides[2]
    pixel_stride = pixels.strides[1] if width > 1 else channels
    row_stride = pixels.strides[0] if height > 1 else pixel_stride * width
    return channel_stride == 1 and pixel_stride in (3, 4) and row_stride >= pixel_stride * width


_FLOAT_RULE = ("float pixels are channels in [0, 1], as scikit-image's img_as_float makes them; each becomes "
               "numpy.rint(value * 255), which gives back the 8-bit channels such an image was made from")
_DTYPES = "uint8 channels, uint16 samples, bool, or floats in [0, 1]"


def _channels(pixels: Any) -> _Array:
    """pixels as an array in one of the dtypes _readable() takes: an
    array-like's integers must be channels 0-255."""
    if isinstance(pixels, numpy.ndarray):
        return cast(_Array, pixels)
    try:
        array: _Array = numpy.asarray(pixels)
    except (TypeError, ValueError) as error:
        raise TypeError(f"pixels must be an array of {_DTYPES}, not {type(pixels).__name__} ({error})") from None
    if array.dtype.kind == "O":
        raise TypeError(f"pixels must be an array of {_DTYPES}, not {type(pixels).__name__}")
    if array.dtype.kind == "i" or array.dtype.kind == "u" and array.dtype.itemsize != 2:
        low, high = _span(array) if array.size else (0, 0)
        if not (0 <= low and high <= 255):
            raise ValueError(f"pixels' channels run from {low} to {high}, not 0-255")
        array = array.astype(numpy.uint8)
    return array


def _high_bytes(block: _Array) -> _Array:
    # The programs read a 16-bit sample by its high byte.
    return (block >> 8).astype(numpy.uint8)


def _bool_bytes(block: _Array) -> _Array:
    return block.astype(numpy.uint8) * numpy.uint8(255)


def _float_bytes(block: _Array) -> _Array:
    return numpy.rint(block * 255).astype(numpy.uint8)


def _readable(pixels: _Array) -> Tuple[_Array, Any]:
    """Checks pixels and returns them with the function that makes any
    block of them into what the library reads: H x W x 3 or 4 uint8 whose
    channels are adjacent and whose pixels are 3 or 4 bytes apart."""
    if pixels.ndim != 2 and (pixels.ndim != 3 or pixels.shape[2] not in (3, 4)):
        raise ValueError(f"pixels must be H x W (grey), H x W x 3 or H x W x 4, "
                         f"not {' x '.join(map(str, pixels.shape)) or 'a single value'}")
    kind = pixels.dtype.kind
    to_bytes: Optional[Callable[[_Array], _Array]]
    if pixels.dtype == numpy.uint8:
        to_bytes = None
    elif kind == "u" and pixels.dtype.itemsize == 2:  # either byte order
        to_bytes = _high_bytes
    elif kind == "b":
        to_bytes = _bool_bytes
    elif kind == "f":
        if pixels.size:
            low, high = _span(pixels)
            if not (0 <= low and high <= 1):  # NaN fails both
                raise ValueError(f"{_FLOAT_RULE}; these run from {low} to {high}")
        to_bytes = _float_bytes
    else:
        raise TypeError(f"pixels must be {_DTYPES}, not {pixels.dtype} "
                        f"(pixels.astype(numpy.uint8) when they are channels 0-255)")

    def readable(block: _Array) -> _Array:
        if to_bytes is not None:
            block = to_bytes(block)
        if block.ndim == 2:
            return numpy.repeat(block[:, :, None], 3, axis=2)
        return block if _passes_through(block) else numpy.ascontiguousarray(block)
    return pixels, readable


# The most one library call takes: tiles of at most this size, with their
# origins, give exactly the indices one call on the whole would.
_TILE_SIDE = _ordered_dither.MAX_SIDE
_TILE_PIXELS = _ordered_dither.MAX_PIXELS


def _tiles(height: int, width: int, multiple: int = 1) -> Iterator[Tuple[int, int, int, int]]:
    """(top, left, tile height, tile width) of tiles one library call takes
    each, their sides multiples of `multiple` but at the picture's edges."""
    tile_width = max(multiple, min(width, _TILE_SIDE) // multiple * multiple) or 1
    tile_height = max(multiple, min(height, _TILE_SIDE, _TILE_PIXELS // tile_width) // multiple * multiple)
    for top in range(0, height, tile_height):
        for left in range(0, width, tile_width):
            yield top, left, tile_height, tile_width


def _pixels(pixels: Any) -> _Array:
    """What a caller gave as pixels, as an array _readable() checks: a
    Pillow image read as dither_image reads it, anything else as an array."""
    if _is_pillow_image(pixels):
        return _pillow_pixels(pixels)
    if isinstance(pixels, (str, bytes, os.PathLike)):
        raise TypeError(f"pixels must be an array or a Pillow image, not a path ({pixels!r}): convert_file() "
                        f"converts a file as the programs do, and PIL.Image.open() opens one")
    return _channels(pixels)


def _reduce(pixels: _Array, readable: Any, n: int) -> _Array:
    """The picture averaged over n x n blocks (od_average_blocks), as uint8
    RGB or RGBA, tile by tile when it is larger than one call takes."""
    height, width = pixels.shape[:2]
    if n == 1 or height == 0 or width == 0:
        return readable(pixels)
    channels = 4 if pixels.ndim == 3 and pixels.shape[2] == 4 else 3
    reduced = numpy.empty((-(-height // n), -(-width // n), channels), numpy.uint8)
    for top, left, rows, columns in _tiles(height, width, n):
        block = _ordered_dither.average_blocks(readable(pixels[top:top + rows, left:left + columns]), n)
        reduced[top // n:top // n + block.shape[0], left // n:left // n + block.shape[1]] = block
    return reduced


class Histogram:
    """The colours of a picture counted, piece by piece, for the palette
    Palette.from_image chooses: add the tiles of a picture too large to hold,
    the chunks of a Dask array or the frames of an animation, merge the
    histograms of pieces counted elsewhere in any order, and palette()
    gives exactly what Palette.from_image gives for the whole.

    Histograms pickle (as their bytes, at most about 1.4 MB), so they travel
    between processes and Dask workers. One may be used from several
    threads; each call holds it alone.
    """

    __slots__ = ("_handle",)

    def __init__(self) -> None:
        self._handle = _ordered_dither.Histogram()

    def add(self, pixels: Any, *, transparency: bool = False, pixel_size: int = 1) -> "Histogram":
        """Counts pixels, as dither() reads them (a Pillow image too).

        Parameters
        ----------
        pixels
            A picture or a piece of one.
        transparency
            As -t: pixels whose alpha is below 128 are not counted.
        pixel_size
            As -s N: the piece is averaged over N x N blocks first; a piece
            of a larger picture must then start at multiples of N.

        Returns
        -------
        Histogram
            This histogram, for chaining.
        """
        transparency = _flag(transparency, "transparency")
        n = _pixel_size(pixel_size)
        pixels, readable = _readable(_pixels(pixels))
        if n > 1:
            pixels, readable = _readable(_reduce(pixels, readable, n))
        height, width = pixels.shape[:2]
        for top, left, rows, columns in _tiles(height, width):
            self._handle.add(readable(pixels[top:top + rows, left:left + columns]), transparency)
        return self

    def merge(self, other: "Histogram") -> "Histogram":
        """Adds the counts of other (which is left as it is); returns self."""
        if not isinstance(cast(object, other), Histogram):
            raise TypeError(f"merge takes a Histogram, not {type(other).__name__}")
        self._handle.merge(other._handle)
        return self

    @property
    def pixels(self) -> int:
        """How many pixels were counted."""
        return int(self._handle.pixels())

    def palette(self, colours: int, *, threads: int = 0) -> Palette:
        """The palette of at most colours colours (2 to 256) chosen from what
        was counted: Palette.from_image's for the same pixels."""
        handle = self._handle.palette(_count(colours), _threads(threads))
        return Palette._of(handle)  # pyright: ignore[reportPrivateUsage]

    def to_bytes(self) -> bytes:
        """The counts as bytes, the same on every machine."""
        return bytes(self._handle.to_bytes())

    @classmethod
    def from_bytes(cls, data: bytes) -> "Histogram":
        """A histogram of to_bytes()'s bytes; ValueError for any others."""
        histogram = cls.__new__(cls)
        histogram._handle = _ordered_dither.Histogram.from_bytes(bytes(data))  # pyright: ignore[reportPrivateUsage]
        return histogram

    def __reduce__(self) -> Tuple[Any, Tuple[bytes]]:
        return (Histogram.from_bytes, (self.to_bytes(),))

    def __repr__(self) -> str:
        return f"<Histogram of {self.pixels} pixels>"


def _origin(origin: object, origin_x: object, origin_y: object) -> Tuple[int, int]:
    """(x, y), column then row, from origin= or origin_x= and origin_y=."""
    try:
        x, y = cast(Tuple[object, object], origin)
    except (TypeError, ValueError):
        raise TypeError(f"origin must be (x, y), the column then the row, not {origin!r}") from None
    if origin_x is not None or origin_y is not None:
        if (x, y) != (0, 0):
            raise TypeError("give origin=(x, y) or origin_x= and origin_y=, not both")
        x, y = origin_x or 0, origin_y or 0
    place: List[int] = []
    for value, name in ((x, "x (the column)"), (y, "y (the row)")):
        n = _integer(value)
        if n is None:
            raise TypeError(f"origin {name} must be an integer, not {type(value).__name__}")
        if not 0 <= n <= _ordered_dither.MAX_COORDINATE:
            raise ValueError(f"origin {name} is {n}, outside 0-{_ordered_dither.MAX_COORDINATE}")
        place.append(n)
    return place[0], place[1]


def _dither(pixels: Any, number: int, palette: PaletteLike, x: int, y: int, threads: int, transparency: bool,
            n: int) -> Tuple[Indices, Palette]:
    """The indices and the palette they name: every door's one path."""
    chosen, automatic = _given(palette)
    _check_room(automatic, transparency)
    pixels, readable = _readable(_pixels(pixels))
    if n > 1:
        if x % n or y % n:
            raise ValueError(f"origin ({x}, {y}) is not at multiples of pixel_size {n}: a block of a larger "
                             f"picture starts where a block of N x N pixels does")
        pixels, readable = _readable(_reduce(pixels, readable, n))
        x, y = x // n, y // n
    if chosen is None:
        chosen = Histogram().add(pixels, transparency=transparency).palette(automatic, threads=threads)
    height, width = pixels.shape[:2]
    if x + width > _ordered_dither.MAX_COORDINATE or y + height > _ordered_dither.MAX_COORDINATE:
        raise ValueError(f"a block of {width} x {height} at ({x}, {y}) reaches past coordinate "
                         f"{_ordered_dither.MAX_COORDINATE}")
    tiles = list(_tiles(height, width))
    if len(tiles) == 1:
        handle = chosen._handle  # pyright: ignore[reportPrivateUsage]
        return _ordered_dither.dither(number, handle, readable(pixels), x, y, threads, transparency), chosen
    indices = numpy.empty((height, width), numpy.uint8)
    handle = chosen._handle  # pyright: ignore[reportPrivateUsage]
    for top, left, rows, columns in tiles:
        tile = pixels[top:top + rows, left:left + columns]
        indices[top:top + rows, left:left + columns] = _ordered_dither.dither(
            number, handle, readable(tile), x + left, y + top, threads, transparency)
    return indices, chosen


def dither(pixels: Any, strategy: Strategy, palette: PaletteLike = None, *, origin: Tuple[int, int] = (0, 0),
           origin_x: Optional[int] = None, origin_y: Optional[int] = None, threads: int = 0,
           transparency: bool = False, pixel_size: int = 1) -> Indices:
    """The palette index of every pixel, as the strategy's program writes it.

    Parameters
    ----------
    pixels
        An H x W x 3 (RGB), H x W x 4 (RGBA; alpha is ignored without
        transparency, as by the programs) or H x W (grey) array, anything
        numpy.asarray takes (nested lists of channels 0-255), or a Pillow
        image, read exactly as dither_image() reads it. An array's dtype
        says what a value is: uint8 a channel 0-255; other integers channels
        0-255 too; uint16 a 16-bit sample, read by its high byte as the
        programs read 16-bit PNGs; bool 0 or 255, as a 1-bit grey PNG; float
        a channel in [0, 1], as scikit-image makes them, becoming
        numpy.rint(value * 255) (values outside [0, 1] or NaN are refused).
        A uint8 RGB(A) array is read where it lies when its channels are
        adjacent, its pixels 3 or 4 bytes apart and its rows in order; any
        other layout or dtype is first copied, one tile at a time.
    strategy
        A label of STRATEGIES or a program name.
    palette
        Anything the programs' -p takes (see PaletteLike): a Palette, a
        palette file's path, "#rrggbb,#rrggbb,...", "auto:N" (the colours
        Palette.from_image(pixels, N) chooses, which the indices name), a
        sequence of colours, an N x 3 integer array, a mode "P" image; None
        for the fixed 16 colours.
    origin
        (x, y), the column then the row, of the block's top-left pixel in
        the whole image; or give origin_x= and origin_y=. The threshold
        follows the position, so blocks dithered with their origins
        reassemble into exactly the whole image's result. An array larger
        than one library call takes (2^28 pixels, 1,000,000 a side) is
        dithered so, in tiles.
    origin_x, origin_y
        The same, by name.
    threads
        0 for the usable cores, shared by every call of the process that
        passes 0; n for at most n. The result never depends on it. The GIL
        is released while the library runs.
    transparency
        As the programs' -t: a pixel of an H x W x 4 array whose alpha is
        below one half (128, or 32768 as uint16) gets the index
        len(palette), after the palette's colours; a palette of 256 colours
        leaves no room (ValueError).
    pixel_size
        As -s N (1 to MAX_PIXEL_SIZE): the picture is first averaged over
        N x N blocks, the result is one index per block; with an origin, it
        is at multiples of N.

    Returns
    -------
    numpy.ndarray
        A new H x W uint8 array (ceil(H / N) x ceil(W / N) with pixel_size N).

    Raises
    ------
    ValueError
        For an unknown strategy, a wrong shape, values out of range, an
        origin past the largest coordinate and a bad palette.
    TypeError
        For a dtype or an object that holds no pixels, a path among them.
    OSError
        For a palette file that cannot be read.
    """
    number = _strategy(strategy)
    transparency = _flag(transparency, "transparency")
    n = _pixel_size(pixel_size)
    x, y = _origin(origin, origin_x, origin_y)
    threads = _threads(threads)
    return _dither(pixels, number, palette, x, y, threads, transparency, n)[0]


# Modes a PNG holds as 8-bit channels, and 16-bit grey, which numpy reads
# as dither() takes them.
_AS_ARRAY = ("1", "L", "RGB", "RGBA", "RGBX", "I;16", "I;16L", "I;16B")
# Palette and grey-alpha modes, whose colours convert("RGBA") gives as they
# are, with no warning about transparency.
_VIA_RGBA = ("P", "PA", "LA")
# Info that names a colour or an index of the source, not of the result.
_SOURCE_ONLY_INFO = ("transparency", "background")


def _keyed(image: "PIL.Image.Image", pixels: _Array) -> _Array:
    """Pixels with the alpha a PNG's tRNS colour key gives them, as the
    programs read it: the key matches at the image's own depth."""
    key = image.info.get("transparency")
    grey = _integer(key)
    if grey is not None and pixels.ndim == 2:
        top = 65535 if pixels.dtype.itemsize == 2 else 255
        alpha = numpy.where(pixels == grey, 0, top).astype(pixels.dtype)
        return numpy.dstack([pixels, pixels, pixels, alpha])
    if isinstance(key, tuple) and len(cast(Tuple[object, ...], key)) == 3 and pixels.ndim == 3 and \
            pixels.shape[2] == 3:
        colour = numpy.array(cast(Tuple[int, int, int], key), pixels.dtype)
        alpha = numpy.where((pixels == colour).all(axis=2), 0, 255).astype(pixels.dtype)
        return numpy.dstack([pixels, alpha])
    return pixels


def _pillow_pixels(image: "PIL.Image.Image") -> _Array:
    mode = image.mode
    pixels: _Array
    if mode in _AS_ARRAY:
        pixels = numpy.asarray(cast(Any, image))
        return pixels if mode == "1" else _keyed(image, pixels)
    if mode == "I":
        pixels = numpy.asarray(cast(Any, image))
        if getattr(image, "format", None):
            # Pillow opens a file's 16-bit grey (PNG, TIFF) as mode I.
            return _keyed(image, numpy.clip(pixels, 0, 65535).astype(numpy.uint16))
        low, high = _span(pixels) if pixels.size else (0, 0)
        if not (0 <= low and high <= 255):
            raise ValueError(f"a mode I image's values run from {low} to {high}, not the "
                             f"channels 0-255 it is read as: make it mode I;16 (image.convert('I;16')) when "
                             f"they are 16-bit samples, or scale them into 0-255")
        return _keyed(image, pixels.astype(numpy.uint8))
    try:
        return numpy.asarray(cast(Any, image.convert("RGBA" if mode in _VIA_RGBA else "RGB")))
    except ValueError as error:
        raise ValueError(f"Pillow reads no pixels of a mode {mode} image ({error}); make it mode RGB, L "
                         f"or I;16 first") from None


_full: Optional[Palette] = None


def _check_room(colours: int, transparency: bool) -> None:
    """The library's refusal of transparency with an automatic palette of
    256 colours, which a picture of fewer colours would not give."""
    global _full
    if transparency and colours >= 256:
        if _full is None:
            _full = Palette([(i, i, i) for i in range(256)])
        handle = _full._handle  # pyright: ignore[reportPrivateUsage]
        _ordered_dither.dither(0, handle, numpy.zeros((0, 0, 4), numpy.uint8), 0, 0, 0, True)


def dither_image(image: "PIL.Image.Image", strategy: Strategy, palette: PaletteLike = None, *, threads: int = 0,
                 transparency: bool = False, pixel_size: int = 1,
                 frames: bool = False) -> Union["PIL.Image.Image", Tuple[List["PIL.Image.Image"], List[int]]]:
    """A Pillow image dithered: a new mode "P" image with the palette set and
    the image's info (ICC profile, dpi and the like) kept, ready to save().

    Each mode is read as the programs read the image saved as a PNG: "1",
    "L", "LA", "P", "PA", "RGB", "RGBA" and "RGBX" by their colour channels
    (alpha, and the colour key info["transparency"] of "L", "RGB" and "I;16",
    count only with transparency=True), "I;16*" and an "I" image opened
    from a file (Pillow's mode for 16-bit grey PNG and TIFF) as 16-bit grey
    by the high byte, any other "I" image as integer channels 0-255 (as
    convert("I") of an "L" image gives; refused beyond them: make it "I;16"
    for 16-bit samples). A mode a PNG cannot hold ("CMYK", "YCbCr", "LAB",
    "HSV", "F") is first converted as Pillow's convert("RGB") does it, with
    no colour management (use PIL.ImageCms first for that). dither() reads a
    Pillow image the same way; convert_file() decodes a file as the programs
    do, byte for byte.

    Parameters
    ----------
    image
        A PIL.Image.Image.
    strategy, palette, threads, pixel_size
        As for dither(); with "auto:N" the result's palette holds the
        chosen colours. With pixel_size N the result is N times smaller
        each way, as the program writes it.
    transparency
        As -t: pixels below half alpha take one more entry after the
        palette's colours, black, which info["transparency"] names, so that
        save() writes it transparent, as the program does.
    frames
        As --frames: every frame of an animated image (n_frames > 1), each
        as Pillow composes it, with one palette; "auto:N" chooses it from
        every frame together (a first pass counts their colours, a second
        dithers). The image is left at the frame it was at.

    Returns
    -------
    PIL.Image.Image
        The dithered image, mode "P".
    (list of PIL.Image.Image, list of int)
        With frames=True: the dithered frames, and each one's duration in
        milliseconds (Pillow's info["duration"], 0 where it has none), for
        frames[0].save(path, save_all=True, append_images=frames[1:],
        duration=durations).

    Raises
    ------
    TypeError
        When image is no Pillow image.
    ValueError, OSError
        As dither() raises them.
    """
    from PIL import Image

    if not isinstance(cast(object, image), Image.Image):
        raise TypeError(f"image must be a PIL.Image.Image, not {type(image).__name__}")
    number = _strategy(strategy)
    transparency = _flag(transparency, "transparency")
    n = _pixel_size(pixel_size)
    threads = _threads(threads)
    if _flag(frames, "frames"):
        return _dither_frames(image, number, palette, threads, transparency, n)
    indices, chosen = _dither(_pillow_pixels(image), number, palette, 0, 0, threads, transparency, n)
    return _palette_image(image, indices, chosen, transparency)


def _each_frame(image: "PIL.Image.Image") -> Iterator["PIL.Image.Image"]:
    """The image at each of its frames in turn, left where it was."""
    start = image.tell()
    try:
        for k in range(getattr(image, "n_frames", 1)):
            image.seek(k)
            yield image
    finally:
        image.seek(start)


def _dither_frames(image: "PIL.Image.Image", number: int, palette: PaletteLike, threads: int, transparency: bool,
                   n: int) -> Tuple[List["PIL.Image.Image"], List[int]]:
    chosen, automatic = _given(palette)
    _check_room(automatic, transparency)
    if chosen is None:
        histogram = Histogram()
        for frame in _each_frame(image):
            histogram.add(_pillow_pixels(frame), transparency=transparency, pixel_size=n)
        chosen = histogram.palette(automatic, threads=threads)
    frames: List["PIL.Image.Image"] = []
    durations: List[int] = []
    for frame in _each_frame(image):
        indices, _ = _dither(_pillow_pixels(frame), number, chosen, 0, 0, threads, transparency, n)
        frames.append(_palette_image(frame, indices, chosen, transparency))
        durations.append(int(frame.info.get("duration", 0)))
    return frames, durations


def _palette_image(image: "PIL.Image.Image", indices: Indices, chosen: Palette,
                   transparency: bool) -> "PIL.Image.Image":
    from PIL import Image

    out = Image.frombytes("P", (indices.shape[1], indices.shape[0]), indices.tobytes())
    out.info = {key: value for key, value in image.info.items() if key not in _SOURCE_ONLY_INFO}
    if transparency:
        out.putpalette(chosen._flat() + bytes(3))  # pyright: ignore[reportPrivateUsage]
        out.info["transparency"] = len(chosen)
    else:
        out.putpalette(chosen._flat())  # pyright: ignore[reportPrivateUsage]
    return out


def convert_file(input_path: PathLike, output_path: PathLike, strategy: Strategy, palette: PaletteLike = None, *,
                 transparency: bool = False, pixel_size: int = 1, threads: int = 0, frames: bool = False) -> None:
    """What the strategy's program does to a file, byte for byte.

    Decodes the image at input_path (PNG, JPEG, WebP, GIF, TIFF or BMP) with
    the programs' own decoders and limits, and writes the palette PNG the
    program writes to output_path, never leaving a partial file. Runs
    without the GIL.

    Parameters
    ----------
    input_path, output_path
        Paths (str, bytes or os.PathLike).
    strategy
        As for dither().
    palette
        As for dither(); "auto:N" chooses N colours from the picture, as
        -p auto:N does.
    transparency
        As -t (a palette of 256 colours is then refused, ValueError).
    pixel_size
        As -s N: the output is the picture averaged over N x N blocks.
    threads
        As for dither().
    frames
        As --frames: every frame of an animated GIF, APNG or WebP into an
        APNG, or an animated GIF for an output_path ending in .gif, with one
        palette ("auto:N" from every frame together); a still input gives
        the still PNG.

    Raises
    ------
    OSError
        Naming the file at fault, with errno where the system refused (e.g.
        ENOENT, EACCES, ENOSPC); FileContentError, errno None, for a file
        that holds no image the programs take.
    ValueError
        For an unknown strategy or a palette the strategies do not take.
    """
    number = _strategy(strategy)
    transparency = _flag(transparency, "transparency")
    n = _pixel_size(pixel_size)
    threads = _threads(threads)
    frames = _flag(frames, "frames")
    chosen, automatic = _given(palette)
    source = _path(input_path, "input_path")
    target = _path(output_path, "output_path")
    try:
        handle = (chosen or Palette.default())._handle  # pyright: ignore[reportPrivateUsage]
        _ordered_dither.convert_file(number, handle, source, target, transparency, automatic, n, threads, frames)
    except _ordered_dither.FileError as error:
        raise _file_error(error, [source, target]) from None
