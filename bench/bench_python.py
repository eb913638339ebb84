"""Times facetloom_core.polygonize on a pre-noded N x N grid from Python and
prints the Python layer's own share of the call (argument and buffer checks,
segment building and the result dict).

The layer's own cost is the call time minus the time of the bare native
pipeline on the same segments: the test-only module _facetloom_test_hooks
(built by scripts/test.sh; its directory in FACETLOOM_TEST_HOOKS_DIR) times
polygonize_segments from its call until its result is freed, with the
segments built before the clock starts and no Python object made. What is
left of the call is the layer's: argument and buffer checks, segment
building and the result dict. A second call whose last coordinate is NaN
stops at the pipeline's first input check, right after the segments are
built: its time is the input side of the layer.

The older figure, call time minus the report's phase times, is printed as
well. It also counts the pipeline's native work outside its four timed
phases (the option and coordinate checks, dropping the planar graph and the
native result), so it overstates the layer's cost; without the hooks module
only that figure is printed.

The result build leaves the cyclic garbage collector as it is: its young
collections run during the call and are counted in it. The build untracks
what can hold no cycle (the vertex, ring and id tuples and the polygons), so
the first collection after the call, whose time is printed apart, finds
little left to scan.

Usage: python bench/bench_python.py [N=1000] [REPEATS=5]
Target: the layer's share stays under 20%.
"""

import gc
import os
import statistics
import sys
import time

import numpy as np

import facetloom_core


def grid(n):
    """n x n unit cells: n + 1 horizontal and n + 1 vertical lines, each a
    line string through every crossing (so the grid needs no noding)."""
    k = n + 1
    t = np.arange(k, dtype=np.float64)
    rows = np.empty((k, k, 2))
    rows[:, :, 0] = t[None, :]
    rows[:, :, 1] = t[:, None]
    cols = rows[:, :, ::-1]
    coords = np.concatenate([rows.reshape(-1), cols.reshape(-1)])
    offsets = (np.arange(2 * k, dtype=np.uint32) * k).astype(np.uint32)
    line_ids = np.arange(1, 2 * k + 1, dtype=np.uint32)
    return np.ascontiguousarray(coords), offsets, line_ids


def test_hooks():
    """The test-only module, or None when it was not built."""
    where = os.environ.get("FACETLOOM_TEST_HOOKS_DIR")
    if where and where not in sys.path:
        sys.path.insert(0, where)
    try:
        import _facetloom_test_hooks
    except ImportError:
        return None
    return _facetloom_test_hooks


def phase_seconds(report):
    return sum(t["secs"] + t["nanos"] * 1e-9 for t in report["phase_times"].values())


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    coords, offsets, line_ids = grid(n)
    poisoned = coords.copy()
    poisoned[-1] = np.nan
    print(f"grid {n} x {n}: {coords.size // 2} vertices, {offsets.size} lines, "
          f"{coords.size // 2 - offsets.size} segments")

    hooks = test_hooks()
    rows = []
    for _ in range(repeats):
        # The bare pipeline right before the call, so that each pair of
        # figures sees the same load on the machine.
        native = None
        if hooks is not None:
            native = hooks.native_call_seconds(coords, offsets, line_ids, 2, False, True)

        start = time.perf_counter()
        out = facetloom_core.polygonize(coords, offsets, line_ids=line_ids, report_mode=True)
        total = time.perf_counter() - start
        start = time.perf_counter()
        gc.collect(0)
        young_collection = time.perf_counter() - start
        phases = phase_seconds(out["diagnostics"])
        polygons = len(out["polygons"])
        del out

        start = time.perf_counter()
        try:
            facetloom_core.polygonize(poisoned, offsets, line_ids=line_ids)
        except facetloom_core.PolygonizeGeometryError:
            pass
        input_side = time.perf_counter() - start
        rows.append((total, phases, native, input_side, young_collection))

    # Medians of the per-repeat figures: the machine is shared, and a median
    # of paired differences is steadier than a difference of two minimums.
    total, phases, input_side, young_collection = (
        statistics.median(r[k] for r in rows) for k in (0, 1, 3, 4))
    old_layer = statistics.median(r[0] - r[1] for r in rows)
    print(f"polygons: {polygons}, repeats: {repeats} (medians)")
    print(f"call: {total * 1e3:.1f} ms, pipeline phases: {phases * 1e3:.1f} ms")
    print(f"call minus phase times: {old_layer * 1e3:.1f} ms = {100 * old_layer / total:.1f}% of the call "
          "(layer plus the pipeline's untimed native work)")
    if hooks is None:
        print("bare native call: not measured (build the test hooks and set FACETLOOM_TEST_HOOKS_DIR)")
        layer = old_layer
    else:
        native = statistics.median(r[2] for r in rows)
        layer = statistics.median(r[0] - r[2] for r in rows)
        print(f"bare native call: {native * 1e3:.1f} ms "
              f"(of which outside the timed phases: {(native - phases) * 1e3:.1f} ms)")
    print(f"python layer: {layer * 1e3:.1f} ms = {100 * layer / total:.1f}% of the call "
          f"(input checks and segments ~{input_side * 1e3:.1f} ms, "
          f"result dict ~{max(layer - input_side, 0.0) * 1e3:.1f} ms)")
    print(f"first collection after the call (outside it): {young_collection * 1e3:.1f} ms")
    print("target: python layer under 20% of the call: " + ("met" if layer / total < 0.20 else "NOT MET"))


if __name__ == "__main__":
    main()
