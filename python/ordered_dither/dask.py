"""The strategies over Dask arrays: images larger than memory, or spread over a cluster.

Each pixel's index depends only on its colour and its position in the image,
so every block of a chunked image is dithered on its own, with its origin,
wherever Dask runs it; the blocks put together are exactly the whole image's
result, for any chunking. A palette chosen from the picture ("auto:N") comes
from a colour histogram counted chunk by chunk and merged, never from the
whole array at once.

    import dask.array as da
    import ordered_dither.dask

    pixels = da.from_zarr("scan.zarr")                 # H x W x 3 uint8
    indices = ordered_dither.dask.dither(pixels, "2a")  # lazy H x W uint8
    indices.to_zarr("scan-2a.zarr")
"""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Tuple

import dask
import dask.array as da
import numpy as np
from numpy.typing import NDArray
from dask.base import normalize_token

import ordered_dither
from ordered_dither import Histogram, Palette, PaletteLike, Strategy

__all__ = ["dither", "histogram", "palette_from_image", "cached_palette", "palette_key"]


@normalize_token.register(ordered_dither.Palette)
def _palette_token(palette: Palette) -> Tuple[Tuple[int, int, int], ...]:
    return tuple(palette)


def palette_key(palette: PaletteLike) -> Optional[Palette]:
    """What a task carries for ``palette``: the ``ordered_dither.Palette``
    itself (palettes pickle by their colours, and a worker process keeps one
    object per colours), or None. Accepts whatever ``dither`` does but
    "auto:N"."""
    if palette is None:
        return None
    chosen, automatic = ordered_dither._given(palette)  # pyright: ignore[reportPrivateUsage]
    if chosen is None:
        raise ValueError(f"palette 'auto:{automatic}' is chosen from a picture: palette_from_image chooses it")
    return chosen


def cached_palette(key: Optional[Palette]) -> Optional[Palette]:
    """The palette a task was given with ``palette_key``."""
    return key


def _check_shape(array: da.Array) -> None:
    if array.ndim != 2 and (array.ndim != 3 or array.shape[2] not in (3, 4)):
        raise ValueError(f"an image array is H x W (grey), H x W x 3 or H x W x 4, "
                         f"not {' x '.join(map(str, array.shape)) or 'a single value'}")


def _aligned(array: da.Array, n: int) -> da.Array:
    """The array with its channels in one chunk and, for a pixel size n, row
    and column chunks of multiples of n (but the last), so that no block of
    n x n pixels is split between chunks."""
    if array.ndim == 3 and len(array.chunks[2]) > 1:
        array = array.rechunk({2: -1})
    if n > 1:
        sizes: Dict[int, int] = {}
        for axis in (0, 1):
            chunks = array.chunks[axis]
            if any(c % n for c in chunks[:-1]):
                sizes[axis] = max(n, chunks[0] // n * n)
        if sizes:
            array = array.rechunk(sizes)
    return array


def _count_block(block: NDArray[Any], transparency: bool, n: int) -> Histogram:
    return Histogram().add(block, transparency=transparency, pixel_size=n)


def _merge(histograms: List[Histogram]) -> Histogram:
    # A new one: a task does not change what it was given.
    merged = Histogram()
    for other in histograms:
        merged.merge(other)
    return merged


def histogram(array: Any, *, transparency: bool = False, pixel_size: int = 1) -> Histogram:
    """The colours of a Dask array of an image counted, chunk by chunk.

    Each chunk is counted where Dask runs it and the histograms are merged
    in pairs, so no task holds more than a chunk and two histograms (about
    1.4 MB each). Computes now, with Dask's current scheduler.

    Parameters
    ----------
    array
        As for ``dither``.
    transparency
        As -t: pixels whose alpha is below 128 are not counted.
    pixel_size
        As -s N: the array averaged over N x N blocks is counted.

    Returns
    -------
    ordered_dither.Histogram
        The same counts as ``Histogram().add`` of the whole array.
    """
    array = da.asarray(array)
    _check_shape(array)
    transparency = ordered_dither._flag(transparency, "transparency")  # pyright: ignore[reportPrivateUsage]
    n = ordered_dither._pixel_size(pixel_size)  # pyright: ignore[reportPrivateUsage]
    array = _aligned(array, n)
    counted = [dask.delayed(_count_block)(block, transparency, n)
               for block in array.to_delayed().ravel()]
    while len(counted) > 1:
        counted = [dask.delayed(_merge)(counted[i:i + 2]) for i in range(0, len(counted), 2)]
    if not counted:
        return Histogram()
    (result,) = dask.compute(counted[0])
    return result


def palette_from_image(array: Any, colours: int, *, transparency: bool = False, pixel_size: int = 1,
                       threads: int = 0) -> Palette:
    """``ordered_dither.Palette.from_image`` of a Dask array, from its
    histogram (``histogram``): the same palette as the whole-array call
    on an array that fits in memory."""
    colours = ordered_dither._count(colours)  # pyright: ignore[reportPrivateUsage]
    return histogram(array, transparency=transparency, pixel_size=pixel_size).palette(colours, threads=threads)


def _dither_block(block: NDArray[Any], strategy: Strategy, palette: Palette, transparency: bool, n: int,
                  threads: int, block_info: Any = None) -> NDArray[Any]:
    (row, _), (column, _) = block_info[0]["array-location"][:2]
    return ordered_dither.dither(block, strategy, palette, origin=(column, row), threads=threads,
                                 transparency=transparency, pixel_size=n)


def dither(array: Any, strategy: Strategy, palette: PaletteLike = None, *, transparency: bool = False,
           pixel_size: int = 1, threads: int = 1) -> da.Array:
    """Dithers a Dask array of an image, lazily.

    Parameters
    ----------
    array
        An H x W x 3 (RGB), H x W x 4 (RGBA) or H x W (grey) Dask array of
        any dtype ``ordered_dither.dither`` takes (anything
        ``dask.array.asarray`` takes, a numpy or zarr array included) with
        any chunking: chunks need not be multiples of 8, and a chunked
        channel axis is first joined into one chunk (a cheap rechunk).
    strategy
        A label of ``ordered_dither.STRATEGIES`` or a program name.
    palette
        What ``ordered_dither.dither`` takes; "auto:N" counts the array's
        colours now, chunk by chunk (``palette_from_image``), and dithers
        to the palette chosen from them.
    transparency
        As -t: pixels of an RGBA array below half alpha get the index
        len(palette).
    pixel_size
        As -s N: the image averaged over N x N blocks is dithered, one
        index per block; chunks are first made multiples of N where they
        are not.
    threads
        The library's threads for each block; 1, the default, since Dask
        already runs blocks side by side, one per worker thread.

    Returns
    -------
    dask.array.Array
        A lazy H x W uint8 array of palette indices (ceil(H / N) x
        ceil(W / N) with pixel_size N), chunked as ``array`` is (its chunks
        divided by N); it equals ``ordered_dither.dither`` on the whole image.
        Store it with ``to_zarr`` when it does not fit in memory.

    Raises
    ------
    TypeError, ValueError, OSError
        What ``ordered_dither.dither`` raises, before anything is computed
        (but for "auto:N", which reads the array): a dtype it does not take,
        a wrong shape, an unknown strategy, a bad palette; float values
        outside [0, 1] are found when their block is computed.
    """
    array = da.asarray(array)
    _check_shape(array)
    transparency = ordered_dither._flag(transparency, "transparency")  # pyright: ignore[reportPrivateUsage]
    n = ordered_dither._pixel_size(pixel_size)  # pyright: ignore[reportPrivateUsage]
    threads = ordered_dither._threads(threads)  # pyright: ignore[reportPrivateUsage]
    chosen, automatic = ordered_dither._given(palette)  # pyright: ignore[reportPrivateUsage]
    # One pixel on the client says now what every block would say later.
    ordered_dither.dither(np.zeros((1, 1) + array.shape[2:], array.dtype), strategy, chosen, threads=1,
                          transparency=transparency and chosen is not None)
    ordered_dither._check_room(automatic, transparency)  # pyright: ignore[reportPrivateUsage]
    array = _aligned(array, n)
    if chosen is None:
        chosen = palette_from_image(array, automatic, transparency=transparency, pixel_size=n)
    chunks = tuple(tuple(-(-c // n) for c in axis) for axis in array.chunks[:2])
    return da.map_blocks(_dither_block, array, strategy, chosen, transparency, n, threads,
                         drop_axis=list(range(2, array.ndim)), chunks=chunks, dtype=np.uint8,
                         meta=np.empty((0, 0), np.uint8), name="ordered-dither-" + str(strategy))
