"""The strategies over Dask arrays: images larger than memory, or spread over a cluster.

Each pixel's index depends only on its colour and its position in the image,
so every block of a chunked image is dithered on its own, with its origin,
wherever Dask runs it; the blocks put together are exactly the whole image's
result, for any chunking.

    import dask.array as da
    import ordered_dither.dask

    pixels = da.from_zarr("scan.zarr")                 # H x W x 3 uint8
    indices = ordered_dither.dask.dither(pixels, "2a")  # lazy H x W uint8
    indices.to_zarr("scan-2a.zarr")
"""

from __future__ import annotations

import dask.array as da
import numpy as np
from dask.base import normalize_token

import ordered_dither

__all__ = ["dither", "cached_palette", "palette_key"]


@normalize_token.register(ordered_dither.Palette)
def _palette_token(palette):
    return tuple(palette)


def palette_key(palette):
    """What a task carries for ``palette``: the ``ordered_dither.Palette``
    itself (palettes pickle by their colours, and a worker process keeps one
    object per colours), or None. Accepts whatever ``Palette`` does."""
    return None if palette is None else ordered_dither._palette(palette)


def cached_palette(key):
    """The palette a task was given with ``palette_key``."""
    return key


def _dither_block(block, strategy, palette, block_info=None):
    (row, _), (column, _) = block_info[0]["array-location"][:2]
    # Dask already runs blocks side by side, one per worker thread, so each
    # call keeps to its own thread.
    return ordered_dither.dither(block, strategy, palette, origin=(column, row), threads=1)


def dither(array, strategy: str, palette=None) -> da.Array:
    """Dithers a Dask array of an image, lazily.

    ``array``: an H x W x 3 (RGB), H x W x 4 (RGBA, alpha ignored) or H x W
    (grey) Dask array of any dtype ``ordered_dither.dither`` takes (anything
    ``dask.array.asarray`` takes, a numpy or zarr array included) with any
    chunking: chunks need not be multiples of 8, and a chunked channel axis
    is first joined into one chunk (a cheap rechunk).
    ``strategy``: a label of ``ordered_dither.STRATEGIES`` or a program name.
    ``palette``: an ``ordered_dither.Palette``, anything it takes, or None for
    the default palette.

    Returns a lazy H x W uint8 Dask array of palette indices with the row and
    column chunks of ``array``; each block is dithered with its position in
    the image, so the result equals ``ordered_dither.dither`` on the whole
    image. Store it with ``to_zarr`` when it does not fit in memory.

    Raises what ``ordered_dither.dither`` raises, before anything is
    computed: TypeError for a dtype it does not take, ValueError for a wrong
    shape, an unknown strategy or a bad palette; float values outside
    [0, 1] are found when their block is computed.
    """
    array = da.asarray(array)
    palette = None if palette is None else ordered_dither._palette(palette)
    # One pixel on the client says now what every block would say later.
    ordered_dither.dither(np.zeros((1,) * min(array.ndim, 2) + array.shape[2:], array.dtype), strategy, palette,
                          threads=1)
    if array.ndim == 3 and len(array.chunks[2]) > 1:
        array = array.rechunk({2: -1})
    return da.map_blocks(_dither_block, array, strategy, palette, drop_axis=list(range(2, array.ndim)),
                         dtype=np.uint8, meta=np.empty((0, 0), np.uint8),
                         name="ordered-dither-" + str(strategy))
