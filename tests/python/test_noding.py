"""Noding through the Python module: a crossing that rounding on the grid
moves onto another segment is noded in a later round, so the faces of the
result do not overlap; a pre-snap tolerance too large for the line work
raises PolygonizeTopologyError instead of running away."""

import json

import numpy as np
import pytest

from facetloom_core import PolygonizeTopologyError, polygonize, polygonize_with_options
from presnap_lines import ORDINARY, RUNAWAY_REASON, RUNAWAYS


def buffers(lines):
    coords = np.array([c for line in lines for p in line for c in p], dtype=np.float64)
    offsets = np.cumsum([0] + [len(line) for line in lines][:-1]).astype(np.uint32)
    return coords, offsets


def area(ring):
    return abs(sum(x0 * y1 - x1 * y0 for (x0, y0, *_), (x1, y1, *_) in zip(ring, ring[1:]))) / 2


def test_rounded_crossing_that_crosses_again_is_noded():
    lines = [[(1, 32), (32, 14), (8, 23), (25, 27), (1, 32)], [(21, 26), (17, 25), (40, 14), (21, 26)]]
    out = polygonize(*buffers(lines), node=True, snap=1.0)
    # The faces of one fully noded graph: 135 in all, none counted twice.
    assert sorted(area(p.exterior) for p in out["polygons"]) == [33.5, 39.0, 62.5]


def presnap_options(tolerance):
    return json.dumps({"node_input": True, "pre_snap_tolerance": tolerance})


@pytest.mark.parametrize("name, lines, tolerance, text", RUNAWAYS, ids=[r[0] for r in RUNAWAYS])
def test_presnap_runaway_raises_topology_error(name, lines, tolerance, text):
    with pytest.raises(PolygonizeTopologyError, match="^" + RUNAWAY_REASON.format(text) + "$"):
        polygonize_with_options(*buffers(lines), options_json=presnap_options(tolerance))


def test_presnap_of_ordinary_line_work_succeeds():
    out = polygonize_with_options(*buffers(ORDINARY), options_json=presnap_options(0.01))
    assert len(out["polygons"]) == 81
