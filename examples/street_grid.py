"""Polygonize a small street grid with facetloom and draw the city blocks.

The line work is built the way a street network arrives from a map: each
street is one line string through every crossing it passes (pre-noded), with
a dead-end street, a park ring inside one block and a lone pond reached by a
footbridge. It goes to ``facetloom_core.polygonize`` as flat NumPy buffers:
one float64 array of x, y values and one uint32 array with the index of each
street's first vertex. Each street carries its own id, so every block edge
can be traced back to the street it came from.

Usage: python examples/street_grid.py [OUTPUT.svg]
"""

import sys

import numpy as np

import facetloom_core

COLUMNS, ROWS = 5, 4  # blocks across and down
BLOCK = 100.0


def street_network():
    """Returns (lines, names): each line a list of (x, y) vertices."""
    xs = [i * BLOCK + (7.0 if i % 2 else 0.0) for i in range(COLUMNS + 1)]  # slightly irregular avenues
    ys = [j * BLOCK for j in range(ROWS + 1)]
    lines, names = [], []
    for j, y in enumerate(ys):
        lines.append([(x, y + 0.05 * x) for x in xs])  # streets climb a little to the east
        names.append(f"street {j + 1}")
    for i, x in enumerate(xs):
        lines.append([(x, y + 0.05 * x) for y in ys])
        names.append(f"avenue {chr(ord('A') + i)}")
    # A dead-end lane from a crossing into block (1, 1): a dangle.
    x0, y0 = xs[1], ys[1] + 0.05 * xs[1]
    lines.append([(x0, y0), (x0 + 30.0, y0 + 25.0), (x0 + 45.0, y0 + 30.0)])
    names.append("dead-end lane")
    # A park ring inside block (3, 2): a hole in the block and a polygon of its own.
    px, py = xs[3] + 25.0, ys[2] + 25.0 + 0.05 * xs[3]
    lines.append([(px, py), (px + 45.0, py), (px + 45.0, py + 40.0), (px, py + 40.0), (px, py)])
    names.append("park path")
    # A pond east of the grid, reached by a footbridge: the bridge is a cut edge.
    east = xs[-1]
    y_mid = ys[2] + 0.05 * east
    pond = [(east + 60.0, y_mid), (east + 60.0, y_mid - 20.0), (east + 100.0, y_mid - 20.0),
            (east + 100.0, y_mid + 20.0), (east + 60.0, y_mid + 20.0), (east + 60.0, y_mid)]
    lines.append(pond)
    names.append("pond shore")
    lines.append([(east, y_mid), (east + 60.0, y_mid)])
    names.append("footbridge")
    return lines, names


def to_buffers(lines):
    coords = np.array([v for line in lines for point in line for v in point], dtype=np.float64)
    starts = np.cumsum([0] + [len(line) for line in lines[:-1]]).astype(np.uint32)
    line_ids = np.arange(1, len(lines) + 1, dtype=np.uint32)  # 0 would mean "no id"
    return coords, starts, line_ids


def ring_area(ring):
    return 0.5 * sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:]))


def svg(result, lines, path):
    xs = [x for line in lines for x, _ in line]
    ys = [y for line in lines for _, y in line]
    pad = 20.0
    x0, y0, x1, y1 = min(xs) - pad, min(ys) - pad, max(xs) + pad, max(ys) + pad

    def pts(ring):
        return " ".join(f"{x:.2f},{y1 + y0 - y:.2f}" for x, y in ring)  # y up

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="{x0:.2f} {y0:.2f} {x1 - x0:.2f} {y1 - y0:.2f}" '
           f'width="{int(2 * (x1 - x0))}" height="{int(2 * (y1 - y0))}">',
           f'<rect x="{x0:.2f}" y="{y0:.2f}" width="{x1 - x0:.2f}" height="{y1 - y0:.2f}" fill="#f7f4ec"/>']
    palette = ["#8fb8de", "#f2b880", "#9bc59d", "#e3a5c7", "#c9c27a", "#b0a2d8"]
    for k, polygon in enumerate(result["polygons"]):
        d = " ".join(f"M {pts(ring)} Z" for ring in (polygon.exterior, *polygon.holes))
        out.append(f'<path d="{d}" fill="{palette[k % len(palette)]}" fill-rule="evenodd" '
                   f'stroke="#555" stroke-width="1"/>')
    for line in result["dangles"]:
        out.append(f'<polyline points="{pts(line)}" fill="none" stroke="#d33" stroke-width="3"/>')
    for line in result["cut_edges"]:
        out.append(f'<polyline points="{pts(line)}" fill="none" stroke="#33d" stroke-width="3" '
                   f'stroke-dasharray="6 4"/>')
    out.append("</svg>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "street_grid.svg"
    lines, names = street_network()
    coords, starts, line_ids = to_buffers(lines)
    result = facetloom_core.polygonize(coords, starts, line_ids=line_ids, report_mode=True)

    polygons = result["polygons"]
    report = result["diagnostics"]
    print(f"input: {len(lines)} streets, {coords.size // 2} vertices, "
          f"{report['input_segment_count']} segments")
    print(f"polygons: {len(polygons)} ({sum(len(p.holes) for p in polygons)} with a hole), "
          f"{result['ring_offsets'].size} rings, {result['flat_coords'].size // 2} vertices in the flat arrays")
    areas = [ring_area(p.exterior) - sum(-ring_area(h) for h in p.holes) for p in polygons]
    print(f"block area: total {sum(areas):.1f}, smallest {min(areas):.1f}, largest {max(areas):.1f}")
    for p, area in zip(polygons, areas):
        if p.holes:
            streets = sorted({names[i - 1] for i in p.exterior_line_ids})
            print(f"  block around the park: area {area:.1f}, bounded by {', '.join(streets)}")
    print(f"dangles: {len(result['dangles'])}, cut edges: {len(result['cut_edges'])}, "
          f"invalid rings: {len(result['invalid_rings'])}")
    times = report["phase_times"]
    total_ms = sum(t["secs"] * 1e3 + t["nanos"] / 1e6 for t in times.values())
    print(f"pipeline phases: {total_ms:.3f} ms")
    svg(result, lines, path)
    print(f"wrote {path}")


if __name__ == "__main__":
    main()
