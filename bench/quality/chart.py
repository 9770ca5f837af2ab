"""Draws quality against speed from the quality benchmark's results: one point
per tool, one panel per palette.

    chart.py RESULTS.json OUT_STEM      (writes OUT_STEM.png and OUT_STEM.svg)

The same results give the same bytes: the SVG's ids come from a fixed salt
and it carries no date.
"""

import json
import math
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

STYLE = {
    "ordered": {"marker": "o", "color": "#1f5fa8"},
    "peer": {"marker": "s", "color": "#c0392b"},
}

# Where a label may go, in points from its point, tried in this order.
LABEL_OFFSETS = ((5, 3), (5, -9), (-5, 3), (-5, -9), (0, 7), (0, -13), (9, -3), (-9, -3),
                 (5, 11), (-5, 11), (5, -17), (-5, -17), (0, 15), (0, -21))


def _place_labels(axes, points, renderer):
    """Puts each label at the first offset where it stays inside the panel
    and overlaps no label placed before, nor any point; failing that, where
    it overlaps fewest."""
    frame = axes.get_window_extent(renderer)
    taken = [axes.transData.transform((x, y)) for x, y, _ in points]
    taken = [matplotlib.transforms.Bbox.from_bounds(px - 4, py - 4, 8, 8) for px, py in taken]
    for x, y, label in points:
        best = None
        for dx, dy in LABEL_OFFSETS:
            text = axes.annotate(label, (x, y), xytext=(dx, dy), textcoords="offset points", fontsize=7,
                                 ha="left" if dx > 0 else "right" if dx < 0 else "center", va="bottom")
            box = text.get_window_extent(renderer)
            inside = frame.contains(box.x0, box.y0) and frame.contains(box.x1, box.y1)
            cost = (not inside, sum(box.overlaps(other) for other in taken))
            if best is None or cost < best[0]:
                if best is not None:
                    best[1].remove()
                best = (cost, text, box)
            else:
                text.remove()
            if cost == (False, 0):
                break
        taken.append(best[2])


def draw(data, stem):
    plt.rcParams.update({"svg.hashsalt": "ordered-dither-quality", "font.family": "DejaVu Sans",
                         "font.size": 8})
    kinds = {tool["label"]: tool["kind"] for tool in data["tools"]}
    panels = [p for p in data["palettes"]
              if any("mps" in r for r in data["results"].get(p["name"], {}).values())]
    columns = min(2, len(panels))
    rows = math.ceil(len(panels) / columns)
    figure, grid = plt.subplots(rows, columns, figsize=(6.0 * columns, 4.2 * rows), squeeze=False)
    for axes in grid.flat[len(panels):]:
        axes.remove()
    placed = []
    for axes, palette in zip(grid.flat, panels):
        points = []
        for label, row in data["results"][palette["name"]].items():
            if "mps" not in row or "failed" in row:
                continue
            scores = [photo["scielab"] for photo in row["photos"].values()]
            points.append((row["mps"], sum(scores) / len(scores), label))
            axes.scatter(row["mps"], points[-1][1], s=22, zorder=3, **STYLE[kinds[label]])
        axes.set_xscale("log")
        axes.set_xlabel("megapixels per second (log scale)")
        axes.set_ylabel("mean S-CIELAB ΔE (lower is better)")
        axes.set_title(f"{palette['name']}, {palette.get('auto') or len(palette['colours'])} colours"
                       + (" chosen from each photo" if palette.get('auto') else ""))
        axes.grid(True, which="both", linewidth=0.3, color="#cccccc")
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        axes.set_xlim(min(xs) / 1.4, max(xs) * 1.4)
        span = max(ys) - min(ys) or 1.0
        axes.set_ylim(min(ys) - 0.12 * span, max(ys) + 0.12 * span)
        axes.xaxis.set_major_locator(matplotlib.ticker.LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
        axes.xaxis.set_major_formatter(matplotlib.ticker.FormatStrFormatter("%g"))
        axes.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        placed.append((axes, points))
    handles = [plt.Line2D([], [], linestyle="", markersize=5, **STYLE[kind]) for kind in ("ordered", "peer")]
    figure.legend(handles, ["this project's ordered dithers", "peers"], loc="lower center", ncol=2,
                  frameon=False)
    viewing = data["viewing"]
    figure.suptitle(f"Quality against speed, {data['date']}\n{len(data['photos'])} photos seen at "
                    f"{viewing['samples_per_degree']:.0f} pixels per degree; speed on a "
                    f"{data['speed_image']['size'][0]}×{data['speed_image']['size'][1]} photo", fontsize=9)
    figure.tight_layout(rect=(0, 0.05, 1, 0.95))
    # Labels go on last, once the panels have their final size.
    renderer = figure.canvas.get_renderer()
    for axes, points in placed:
        _place_labels(axes, points, renderer)
    figure.savefig(f"{stem}.png", dpi=110)
    figure.savefig(f"{stem}.svg", metadata={"Date": None})
    plt.close(figure)


def main(argv):
    if len(argv) != 2:
        print("Usage: chart.py RESULTS.json OUT_STEM", file=sys.stderr)
        return 1
    draw(json.loads(Path(argv[0]).read_text()), argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
