"""Pillow's remap to a given palette, or to the one Pillow chooses, as one
command that the quality benchmark can time like the others (decode, map,
encode).

    pillow_remap.py --dither floyd-steinberg|none INPUT.png PALETTE.png|auto:N OUTPUT.png

PALETTE.png holds the palette's colours as its pixels, as ImageMagick's
-remap reads it; every distinct colour is one palette entry. auto:N is the
palette of N colours that quantize(colors=N) chooses (median cut), to which
the photo is then mapped with the dither asked for: quantize(colors=N) alone
would not dither.
"""

import argparse
import re
import sys

from PIL import Image

DITHERS = {"floyd-steinberg": Image.Dither.FLOYDSTEINBERG, "none": Image.Dither.NONE}


def palette_image(path):
    colours = sorted(c for _, c in Image.open(path).convert("RGB").getcolors(1 << 24))
    if len(colours) > 256:
        raise ValueError(f"{path}: {len(colours)} colours, more than a palette holds")
    image = Image.new("P", (1, 1))
    image.putpalette([channel for colour in colours for channel in colour])
    return image


def chosen_palette(source, colours):
    chosen = source.quantize(colors=colours)
    entries = chosen.getpalette()
    image = Image.new("P", (1, 1))
    image.putpalette([c for _, i in sorted(chosen.getcolors(256), key=lambda u: u[1])
                      for c in entries[3 * i:3 * i + 3]])
    return image


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dither", choices=sorted(DITHERS), required=True)
    parser.add_argument("input")
    parser.add_argument("palette")
    parser.add_argument("output")
    args = parser.parse_args(argv)
    try:
        source = Image.open(args.input).convert("RGB")
        auto = re.fullmatch(r"auto:(\d+)", args.palette)
        palette = chosen_palette(source, int(auto.group(1))) if auto else palette_image(args.palette)
        result = source.quantize(palette=palette, dither=DITHERS[args.dither])
        result.save(args.output, format="PNG")
    except (OSError, ValueError) as error:
        print(f"pillow_remap: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
