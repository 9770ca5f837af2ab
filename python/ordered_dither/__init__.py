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
from typing import TYPE_CHECKING, Any, Iterable, Iterator, Optional, Sequence, Tuple, Union

import numpy

from . import _ordered_dither as _lib

if TYPE_CHECKING:  # Pillow is needed only by dither_image
    from PIL import Image as _Image

__all__ = ["STRATEGIES", "PROGRAMS", "SUMMARIES", "Palette", "dither", "dither_image", "convert_file",
           "FileContentError", "__version__"]

__version__: str = _lib.VERSION

#: The nine strategies' labels, in the library's order.
STRATEGIES: Tuple[str, ...] = _lib.LABELS
#: The program that runs each strategy, in the same order.
PROGRAMS: Tuple[str, ...] = _lib.NAMES
#: A one-line summary of each strategy, in the same order.
SUMMARIES: Tuple[str, ...] = _lib.SUMMARIES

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


def _file_error(error: "_lib.FileError", paths: Sequence[bytes]) -> OSError:
    """The OSError for a library file failure: a subclass by its errno
    where the system refused, else FileContentError."""
    message, code, which = error.args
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
            colours = list(colours)
            if (colours and len(colours) % 3 == 0 and
                    all(isinstance(c, (int, numpy.integer)) and not isinstance(c, bool) and 0 <= c <= 255
                        for c in colours)):
                shown = ", ".join(map(str, colours[:6])) + (", ..." if len(colours) > 6 else "")
                raise ValueError(
                    f"Palette([{shown}]): a flat list of channels, as Pillow's getpalette() gives, or "
                    f"{len(colours)} colours 0x0000NN? Palette.from_pillow() takes the first; give colours "
                    f"as (r, g, b) or '#rrggbb' for the second")
            values = [_rgb(colour) for colour in colours]
        self._set(_lib.palette_new(values))

    def _set(self, handle: "_lib.PaletteHandle") -> None:
        self._handle = handle
        self._colours = tuple(handle.colours())

    @classmethod
    def _of(cls, handle: "_lib.PaletteHandle") -> "Palette":
        palette = cls.__new__(cls)
        palette._set(handle)
        return palette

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
            failure = _file_error(error, [encoded])
            if failure.errno is None:  # readable, but no palette
                raise ValueError(str(failure)) from None
            raise failure from None
        return cls._of(handle)

    @classmethod
    def default(cls) -> "Palette":
        """The 16 colours the programs use without -p."""
        global _default
        if _default is None:
            _default = cls._of(_lib.default_palette())
        return _default

    @classmethod
    def from_image(cls, pixels: Any, colours: int, *, transparency: bool = False) -> "Palette":
        """colours colours (2 to 256) chosen from the picture for ordered
        dithering, as the programs' -p auto:N chooses them: their mixes reach
        the picture's extreme colours. A picture of that many colours or
        fewer gives exactly its own. pixels: what dither() takes, or a Pillow
        image. With transparency, pixels whose alpha is below 128 play no
        part. The same pixels give the same palette on any machine and
        number of threads."""
        if not isinstance(colours, (int, numpy.integer)) or isinstance(colours, bool):
            raise TypeError(f"colours must be an integer, not {type(colours).__name__}")
        if not 2 <= colours <= 256:
            raise ValueError(f"an automatic palette has 2 to 256 colours, not {colours}")
        if _is_pillow_image(pixels):
            pixels = _pillow_pixels(pixels)
        pixels, readable = _readable(_channels(pixels))
        return cls._of(_lib.palette_from_image(readable(pixels), int(colours), bool(transparency)))

    @classmethod
    def from_pillow(cls, source: Any) -> "Palette":
        """The palette of a Pillow "P" or "PA" image, or a list of channels
        r, g, b, r, g, b, ... as its getpalette() gives: entry i is the
        colour of index i. Pillow pads palettes to 256 entries with copies
        of one colour; a palette holds each colour once, so trailing entries
        that repeat an earlier one are dropped, and of an image only the
        entries up to the highest index it holds are taken."""
        if _is_pillow_image(source):
            if source.mode not in ("P", "PA"):
                raise ValueError(f"a palette comes from a mode P or PA image, not mode {source.mode}: "
                                 f"quantize() or convert('P') makes one")
            flat = source.getpalette() or []
            indices = numpy.asarray(source)
            used = int((indices if indices.ndim == 2 else indices[..., 0]).max(initial=0)) + 1
            flat = flat[:3 * used]
        elif isinstance(source, (str, bytes)) or not isinstance(source, Iterable):
            raise TypeError(f"Palette.from_pillow takes a mode P image or its getpalette() list, "
                            f"not {type(source).__name__}")
        else:
            flat = list(source)
        if not all(isinstance(c, (int, numpy.integer)) and not isinstance(c, bool) and 0 <= c <= 255
                   for c in flat) or len(flat) % 3:
            raise ValueError("a getpalette() list is channels 0-255, three a colour")
        colours = [r << 16 | g << 8 | b for r, g, b in zip(flat[0::3], flat[1::3], flat[2::3])]
        while len(colours) > 1 and colours[-1] in colours[:-1]:
            colours.pop()
        return cls._of(_lib.palette_new(colours))

    def to_pillow(self) -> "_Image.Image":
        """A 1 x 1 mode "P" image with this palette, as Pillow's
        quantize(palette=...) takes it."""
        from PIL import Image

        image = Image.new("P", (1, 1))
        image.putpalette(self._flat())
        return image

    def to_rgb(self, indices: Any) -> numpy.ndarray:
        """The colour of every index, as a new uint8 array of the indices'
        shape plus a last axis of 3: dither()'s result back to RGB."""
        indices = numpy.asarray(indices)
        if indices.dtype.kind not in "ui":
            raise TypeError(f"indices must be integers, not {indices.dtype}")
        if indices.size and not (0 <= indices.min() and indices.max() < len(self)):
            raise ValueError(f"indices run from {indices.min()} to {indices.max()}, "
                             f"not 0 to {len(self) - 1} for a palette of {len(self)} colours")
        return self.colours[indices]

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

    def __reduce__(self) -> Tuple[Any, Tuple[Optional[Tuple[int, ...]]]]:
        return (_unpickle, (None if self is _default else self._colours,))

    def __copy__(self) -> "Palette":
        return self

    def __deepcopy__(self, memo: dict) -> "Palette":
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
            palette = Palette._of(_lib.palette_new(list(colours)))
            _unpickled[colours] = palette
        if palette not in _recent:
            _recent.append(palette)
        return palette


def _palette(palette: Union[Palette, Iterable[Colour], numpy.ndarray, None]) -> Palette:
    if palette is None:
        return Palette.default()
    if isinstance(palette, Palette):
        return palette
    return Palette(palette)


def _flag(value: object, name: str) -> bool:
    if not isinstance(value, (bool, numpy.bool_)):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return bool(value)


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


_FLOAT_RULE = ("float pixels are channels in [0, 1], as scikit-image's img_as_float makes them; each becomes "
               "numpy.rint(value * 255), which gives back the 8-bit channels such an image was made from")
_DTYPES = "uint8 channels, uint16 samples, bool, or floats in [0, 1]"


def _channels(pixels: Any) -> numpy.ndarray:
    """pixels as an array in one of the dtypes _readable() takes: an
    array-like's integers must be channels 0-255."""
    if isinstance(pixels, numpy.ndarray):
        return pixels
    try:
        array = numpy.asarray(pixels)
    except (TypeError, ValueError) as error:
        raise TypeError(f"pixels must be an array of {_DTYPES}, not {type(pixels).__name__} ({error})") from None
    if array.dtype.kind == "O":
        raise TypeError(f"pixels must be an array of {_DTYPES}, not {type(pixels).__name__}")
    if array.dtype.kind == "i" or array.dtype.kind == "u" and array.dtype.itemsize != 2:
        if array.size and not (0 <= array.min() and array.max() <= 255):
            raise ValueError(f"pixels' channels run from {array.min()} to {array.max()}, not 0-255")
        array = array.astype(numpy.uint8)
    return array


def _readable(pixels: numpy.ndarray) -> Tuple[numpy.ndarray, Any]:
    """Checks pixels and returns them with the function that makes any
    block of them into what the library reads: H x W x 3 or 4 uint8 whose
    channels are adjacent and whose pixels are 3 or 4 bytes apart."""
    if pixels.ndim != 2 and (pixels.ndim != 3 or pixels.shape[2] not in (3, 4)):
        raise ValueError(f"pixels must be H x W (grey), H x W x 3 or H x W x 4, "
                         f"not {' x '.join(map(str, pixels.shape)) or 'a single value'}")
    kind = pixels.dtype.kind
    if pixels.dtype == numpy.uint8:
        to_bytes = None
    elif kind == "u" and pixels.dtype.itemsize == 2:  # either byte order
        # The programs read a 16-bit sample by its high byte.
        def to_bytes(block: numpy.ndarray) -> numpy.ndarray:
            return (block >> 8).astype(numpy.uint8)
    elif kind == "b":
        def to_bytes(block: numpy.ndarray) -> numpy.ndarray:
            return block.astype(numpy.uint8) * numpy.uint8(255)
    elif kind == "f":
        if pixels.size:
            low, high = pixels.min(), pixels.max()
            if not (0 <= low and high <= 1):  # NaN fails both
                raise ValueError(f"{_FLOAT_RULE}; these run from {low} to {high}")

        def to_bytes(block: numpy.ndarray) -> numpy.ndarray:
            return numpy.rint(block * 255).astype(numpy.uint8)
    else:
        raise TypeError(f"pixels must be {_DTYPES}, not {pixels.dtype} "
                        f"(pixels.astype(numpy.uint8) when they are channels 0-255)")

    def readable(block: numpy.ndarray) -> numpy.ndarray:
        if to_bytes is not None:
            block = to_bytes(block)
        if block.ndim == 2:
            return numpy.repeat(block[:, :, None], 3, axis=2)
        return block if _passes_through(block) else numpy.ascontiguousarray(block)
    return pixels, readable


# The most one library call takes: tiles of at most this size, with their
# origins, give exactly the indices one call on the whole would.
_TILE_SIDE = _lib.MAX_SIDE
_TILE_PIXELS = _lib.MAX_PIXELS


def dither(pixels: Any, strategy: str, palette: Union[Palette, Iterable[Colour], numpy.ndarray, None] = None, *,
           origin: Tuple[int, int] = (0, 0), threads: int = 0, transparency: bool = False) -> numpy.ndarray:
    """The palette index of every pixel, as the strategy's program writes it.

    pixels: an H x W x 3 (RGB), H x W x 4 (RGBA; alpha is ignored without
    transparency, as by the programs) or H x W (grey) array, or anything
    numpy.asarray takes (nested lists of channels 0-255, a Pillow image). Its dtype says what
    a value is:
      uint8    a channel 0-255, as is;
      uint16   a 16-bit sample, read by its high byte as the programs read
               16-bit PNGs;
      bool     0 or 255, as a 1-bit grey PNG;
      float    a channel in [0, 1], as scikit-image makes them, becoming
               numpy.rint(value * 255): an image made from 8-bit channels
               gives them back exactly; values outside [0, 1] or NaN are
               refused.
    A uint8 RGB(A) array is read where it lies when its channels are
    adjacent, its pixels 3 or 4 bytes apart and its rows in order (C order,
    slices of rows or columns, RGB views of RGBA data); any other layout or
    dtype is first made into such an array, one tile at a time.

    strategy: a label from STRATEGIES or a program name. palette: a Palette,
    anything Palette() takes, or None for Palette.default().

    origin: (x, y) of the block's top-left pixel in the whole image. The
    threshold follows the position, so blocks dithered with their origins
    reassemble into exactly the whole image's result. An array larger than
    one library call takes (2^28 pixels, 1,000,000 a side) is dithered so,
    in tiles.

    threads: 0 for the usable cores, shared by every call of the process
    that passes 0 (so it suits threads of your own too); n for at most n.
    The result never depends on it. The GIL is released while the library
    runs, and no thread outlives the call.

    transparency: as the programs' -t, a pixel of an H x W x 4 array whose
    alpha is below one half (128, or 32768 as uint16) gets the index
    len(palette), after the palette's colours, and every other pixel the
    index it has without; a palette of 256 colours leaves no room for it
    (ValueError). An automatic palette is Palette.from_image(pixels, N,
    transparency=True), as the result's indices name its colours.

    Returns a new H x W uint8 array. ValueError for an unknown strategy, a
    wrong shape, values out of range, an origin that reaches past the
    largest coordinate or a bad palette; TypeError for a dtype or an object
    that holds no pixels.
    """
    number = _strategy(strategy)
    transparency = _flag(transparency, "transparency")
    if isinstance(palette, str) and palette.startswith("auto"):
        raise ValueError(f"palette {palette!r}: dither() returns indices only, so it takes the palette they "
                         f"name: Palette.from_image(pixels, N) chooses one as -p auto:N does")
    chosen = _palette(palette)
    pixels, readable = _readable(_channels(pixels))
    try:
        x, y = origin
    except (TypeError, ValueError):
        raise TypeError(f"origin must be (x, y), not {origin!r}") from None
    for value in (x, y):
        if not isinstance(value, (int, numpy.integer)) or isinstance(value, bool):
            raise TypeError(f"origin must be two integers, not {origin!r}")
        if not 0 <= value <= _lib.MAX_COORDINATE:
            raise ValueError(f"origin {origin!r} is outside 0-{_lib.MAX_COORDINATE}")
    x, y = int(x), int(y)
    threads = _threads(threads)
    height, width = pixels.shape[:2]
    if x + width > _lib.MAX_COORDINATE or y + height > _lib.MAX_COORDINATE:
        raise ValueError(f"a block of {width} x {height} at ({x}, {y}) reaches past coordinate "
                         f"{_lib.MAX_COORDINATE}")
    tile_width = min(width, _TILE_SIDE) or 1
    tile_height = max(1, min(height, _TILE_SIDE, _TILE_PIXELS // tile_width))
    if tile_width >= width and tile_height >= height:
        return _lib.dither(number, chosen._handle, readable(pixels), x, y, threads, transparency)
    indices = numpy.empty((height, width), numpy.uint8)
    for top in range(0, height, tile_height):
        for left in range(0, width, tile_width):
            tile = pixels[top:top + tile_height, left:left + tile_width]
            indices[top:top + tile_height, left:left + tile_width] = _lib.dither(
                number, chosen._handle, readable(tile), x + left, y + top, threads, transparency)
    return indices


# Modes a PNG holds as 8-bit channels, and 16-bit grey, which numpy reads
# as dither() takes them.
_AS_ARRAY = ("1", "L", "RGB", "RGBA", "RGBX", "I;16", "I;16L", "I;16B")
# Palette and grey-alpha modes, whose colours convert("RGBA") gives as they
# are, with no warning about transparency.
_VIA_RGBA = ("P", "PA", "LA")
# Info that names a colour or an index of the source, not of the result.
_SOURCE_ONLY_INFO = ("transparency", "background")


def _pillow_pixels(image: "_Image.Image") -> numpy.ndarray:
    mode = image.mode
    if mode in _AS_ARRAY:
        return numpy.asarray(image)
    if mode == "I":
        # A PNG holds it as 16-bit grey, clipped to 0-65535.
        return numpy.asarray(image).clip(0, 65535).astype(numpy.uint16)
    try:
        return numpy.asarray(image.convert("RGBA" if mode in _VIA_RGBA else "RGB"))
    except ValueError as error:
        raise ValueError(f"Pillow reads no pixels of a mode {mode} image ({error}); make it mode RGB, L "
                         f"or I;16 first") from None


_AUTO = re.compile(r"auto:([0-9]{1,4})\Z")


def _automatic(palette: object) -> int:
    """N of "auto:N", else 0 (the palette is given)."""
    if not isinstance(palette, str) or not palette.startswith("auto"):
        return 0
    match = _AUTO.match(palette)
    if not match or not 2 <= int(match.group(1)) <= 256:
        raise ValueError(f"palette {palette!r}: an automatic palette has 2 to 256 colours, as 'auto:16'")
    return int(match.group(1))


_full: Optional[Palette] = None


def _check_room(colours: int, transparency: bool) -> None:
    """The library's refusal of transparency with an automatic palette of
    256 colours, which a picture of fewer colours would not give."""
    global _full
    if transparency and colours >= 256:
        if _full is None:
            _full = Palette([(i, i, i) for i in range(256)])
        _lib.dither(0, _full._handle, numpy.zeros((0, 0, 4), numpy.uint8), 0, 0, 0, True)


def dither_image(image: "_Image.Image", strategy: str,
                 palette: Union[Palette, str, Iterable[Colour], numpy.ndarray, None] = None, *,
                 threads: int = 0, transparency: bool = False) -> "_Image.Image":
    """A Pillow image dithered: a new mode "P" image of its size with the
    palette set and the image's info (ICC profile, dpi and the like) kept,
    ready to save().

    Each mode is read as the programs read the image saved as a PNG: "1",
    "L", "LA", "P", "PA", "RGB", "RGBA" and "RGBX" by their colour channels
    (alpha and transparency ignored without transparency=True), "I" and
    "I;16*" as 16-bit grey (clipped to 0-65535) by the high byte. A mode a PNG cannot hold ("CMYK",
    "YCbCr", "LAB", "HSV", "F") is first converted as Pillow's
    convert("RGB") does it, with no colour management (use PIL.ImageCms
    first for that); "F" is thus channels 0-255, truncated. convert_file()
    decodes a file as the programs do, byte for byte. strategy, palette and
    threads as for dither(); palette may also be "auto:N", N colours (2 to
    256) chosen from the image as -p auto:N does (Palette.from_image); the
    result's palette holds them.

    transparency: as -t, pixels below half alpha ("RGBA", "LA", "PA", and
    "P" with a transparent entry) take one more entry after the palette's
    colours, black, which info["transparency"] names, so that save() writes
    it transparent, as the program does.
    """
    from PIL import Image

    if not isinstance(image, Image.Image):
        raise TypeError(f"image must be a PIL.Image.Image, not {type(image).__name__}")
    _strategy(strategy)
    transparency = _flag(transparency, "transparency")
    automatic = _automatic(palette)
    _check_room(automatic, transparency)
    pixels = _pillow_pixels(image)
    chosen = (Palette.from_image(pixels, automatic, transparency=transparency) if automatic
              else _palette(palette))
    indices = dither(pixels, strategy, chosen, threads=threads, transparency=transparency)
    out = Image.frombytes("P", image.size, indices.tobytes())
    out.info = {key: value for key, value in image.info.items() if key not in _SOURCE_ONLY_INFO}
    if transparency:
        out.putpalette(chosen._flat() + bytes(3))
        out.info["transparency"] = len(chosen)
    else:
        out.putpalette(chosen._flat())
    return out


def convert_file(input_path: PathLike, output_path: PathLike, strategy: str,
                 palette: Union[Palette, str, Iterable[Colour], numpy.ndarray, None] = None, *,
                 transparency: bool = False) -> None:
    """What the strategy's program does to a file: decodes the PNG at
    input_path with the programs' own decoder and limits, and writes the
    palette PNG the program writes, byte for byte, to output_path, never
    leaving a partial file. Runs on the library's shared default of threads
    without the GIL.

    OSError naming the file at fault (with errno where the system refused,
    e.g. ENOENT, EACCES, ENOSPC; FileContentError, errno None, for a file
    that is no PNG the programs take); ValueError for an unknown strategy or a
    palette the strategies do not take.

    palette "auto:N" chooses N colours (2 to 256) from the picture, as -p
    auto:N does; transparency does what -t does (a palette of 256 colours
    is then refused, ValueError).
    """
    number = _strategy(strategy)
    transparency = _flag(transparency, "transparency")
    automatic = _automatic(palette)
    chosen = Palette.default() if automatic else _palette(palette)
    source = _path(input_path, "input_path")
    target = _path(output_path, "output_path")
    try:
        _lib.convert_file(number, chosen._handle, source, target, transparency, automatic)
    except _lib.FileError as error:
        raise _file_error(error, [source, target]) from None
