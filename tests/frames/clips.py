"""Clips for the frame tests, made here: Pillow's own animated GIF, APNG and
WebP of a picture with a moving square, and GIF and APNG files assembled
byte by byte where a test needs a frame rectangle, disposal or chunk that
Pillow would not write."""
import struct
import zlib

from PIL import Image, ImageDraw


def moving_square(sample, size=(40, 28), count=5, alpha_hole=False):
    """count RGBA frames: a crop of the sample, still, with a square that
    moves across it; with alpha_hole, a clear corner that moves too."""
    with Image.open(sample) as image:
        background = image.convert("RGBA").crop((200, 120, 200 + size[0], 120 + size[1]))
    frames = []
    for k in range(count):
        frame = background.copy()
        draw = ImageDraw.Draw(frame)
        draw.rectangle((3 + 6 * k, 8, 10 + 6 * k, 15), fill=(230, 40, 30, 255))
        if alpha_hole:
            draw.rectangle((0, 4 * k, 5, 4 * k + 3), fill=(0, 0, 0, 0))
        frames.append(frame)
    return frames


def save_clip(frames, path, durations, loop=0, **options):
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=durations, loop=loop, **options)


# ---- GIF, byte by byte ----------------------------------------------------

def _lzw(indices, depth=8):
    """Codes of depth + 1 bits that never grow: a clear code every few
    pixels keeps the table from reaching the next size."""
    clear, end = 1 << depth, (1 << depth) + 1
    codes = [clear]
    for i, index in enumerate(indices):
        if i and i % ((1 << depth) - 4) == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(end)
    bits, count, out = 0, 0, bytearray()
    for code in codes:
        bits |= code << count
        count += depth + 1
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        out.append(bits & 0xFF)
    blocks = bytearray([depth])
    for at in range(0, len(out), 255):
        piece = out[at:at + 255]
        blocks += bytes([len(piece)]) + piece
    return bytes(blocks + b"\0")


def _table(colours):
    return b"".join(bytes(c) for c in colours) + bytes(3 * (256 - len(colours)))


class GifFrame:
    """One image of a GIF: its rectangle, its indices row by row (as
    stored: interlaced rows in pass order when interlaced), a local table."""

    def __init__(self, rect, indices, delay_cs=10, disposal=1, transparent=None, local=None, interlaced=False):
        self.rect, self.indices, self.delay_cs = rect, indices, delay_cs
        self.disposal, self.transparent, self.local, self.interlaced = disposal, transparent, local, interlaced


def gif_bytes(width, height, colours, frames, loop=0):
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + _table(colours))
    if loop is not None:
        out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", loop) + b"\0"
    for frame in frames:
        flags = (frame.disposal << 2) | (1 if frame.transparent is not None else 0)
        out += b"\x21\xF9\x04" + struct.pack("<BHB", flags, frame.delay_cs, frame.transparent or 0) + b"\0"
        x, y, w, h = frame.rect
        image_flags = (0x87 if frame.local else 0) | (0x40 if frame.interlaced else 0)
        out += b"\x2C" + struct.pack("<HHHHB", x, y, w, h, image_flags)
        if frame.local:
            out += _table(frame.local)
        out += _lzw(frame.indices)
    return bytes(out + b"\x3B")


def interlaced_order(rows):
    """Rows in the order an interlaced GIF stores them."""
    order = []
    for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)):
        order += list(range(start, len(rows), step))
    return [rows[i] for i in order]


# ---- PNG chunks -------------------------------------------------------------

def chunks(data):
    """(type, body) of each chunk of a PNG stream."""
    at, out = 8, []
    while at < len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        out.append((data[at + 4:at + 8], data[at + 8:at + 8 + length]))
        at += 12 + length
    return out


def png_of(parts):
    out = bytearray(b"\x89PNG\r\n\x1a\n")
    for kind, body in parts:
        out += struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return bytes(out)


def palette_of(data):
    """The opaque entries of a palette PNG (those tRNS leaves at 255)."""
    parts = dict(chunks(data))
    plte, trns = parts[b"PLTE"], parts.get(b"tRNS", b"")
    colours = [tuple(plte[i:i + 3]) for i in range(0, len(plte), 3)]
    return [c for i, c in enumerate(colours) if i >= len(trns) or trns[i] == 255]


def frame_rects(data):
    """(x, y, width, height) of each fcTL of an APNG."""
    rects = []
    for kind, body in chunks(data):
        if kind == b"fcTL":
            _, width, height, x, y = struct.unpack(">5I", body[:20])
            rects.append((x, y, width, height))
    return rects
