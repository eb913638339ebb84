"""Line work for the pre-snap tests of both front ends: seeded inputs whose
pre-snap with a tolerance far above their vertex spacing runs away, each with
that tolerance and its text in the error, and ordinary line work."""

import random


def random_in_box(n, x0, y0, side, seed):
    rng = random.Random(seed)
    return [[(x0 + rng.uniform(0, side), y0 + rng.uniform(0, side)),
             (x0 + rng.uniform(0, side), y0 + rng.uniform(0, side))] for _ in range(n)]


def street_grid(x0, y0, extent, k, step, jitter, seed):
    """k streets each way across a square, with a vertex every `step`."""
    rng = random.Random(seed)
    m = round(extent / step)
    lines = []
    for i in range(k):
        c = extent * (i + 0.5) / k
        ch, cv = y0 + c + rng.uniform(-jitter, jitter), x0 + c + rng.uniform(-jitter, jitter)
        lines.append([(x0 + j * step, ch) for j in range(m + 1)])
        lines.append([(cv, y0 + j * step) for j in range(m + 1)])
    return lines


# (name, lines, tolerance, its text in the error)
RUNAWAYS = [
    ("random segments in a tiny box", random_in_box(20, 0.0, 0.0, 1e-5, 1), 0.01, "0.01"),
    ("lon/lat streets with a metre tolerance", street_grid(-73.9, 40.7, 0.2, 8, 1e-3, 2e-6, 2), 0.5, "0.5"),
    ("a 1 cm cluster inside a street grid",
     street_grid(500000.0, 4100000.0, 500.0, 10, 25.0, 0.5, 3) + random_in_box(50, 500123.4, 4100234.5, 0.01, 4),
     0.1, "0.1"),
]

# Ten streets each way with a vertex every 25 m, which a tolerance of 1 cm
# leaves as they are: 81 blocks.
ORDINARY = street_grid(500000.0, 4100000.0, 500.0, 10, 25.0, 0.5, 5)

RUNAWAY_REASON = (
    "pre_snap_tolerance {} is too large for this line work: the "
    r"\d+ pre-snapped segments cross each other more than \d+ times or need more than \d+ pair tests "
    r"\(\d+ segments once noded before the pre-snap\); use a tolerance well below the spacing of the line work's "
    "vertices"
)
