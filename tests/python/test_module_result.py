"""The result dict: flat arrays, SimplePolygon objects, unused line work and
the parsed report."""

import gc
import sys

import numpy as np
import pytest

import facetloom.types
from facetloom.types import SimplePolygon
from facetloom_core import polygonize, polygonize_with_options

KEYS = ["flat_coords", "ring_offsets", "polygon_offsets", "flat_line_ids", "stride", "polygons", "dangles",
        "cut_edges", "invalid_rings"]


def buffers(lines, stride=2):
    """Flat coords and start offsets of a list of vertex lists."""
    coords = np.array([v for line in lines for p in line for v in p], dtype=np.float64)
    offsets, at = [], 0
    for line in lines:
        offsets.append(at)
        at += len(line)
    assert coords.size == at * stride
    return coords, np.array(offsets, dtype=np.uint32)


def square(x0, y0, size, z=None):
    pts = [(x0, y0), (x0 + size, y0), (x0 + size, y0 + size), (x0, y0 + size), (x0, y0)]
    return [p + (z,) for p in pts] if z is not None else pts


def signed_area(ring):
    return sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:])) / 2


def expected_flat(polygons, stride):
    """The flat arrays as they must follow from the polygon objects."""
    coords, rings, polys, ids = [], [], [], []
    for p in polygons:
        polys.append(len(rings))
        for ring, ring_ids in [(p.exterior, p.exterior_line_ids), *zip(p.holes, p.holes_line_ids)]:
            rings.append(len(ids))
            for k, v in enumerate(ring):
                assert len(v) == stride
                coords.extend(v)
                ids.append(ring_ids[k] if k < len(ring_ids) else 0)
    return coords, rings, polys, ids


def check_flat_arrays(out):
    assert list(out) == KEYS or list(out) == KEYS + ["diagnostics"]
    assert out["flat_coords"].dtype == np.float64
    for key in ("ring_offsets", "polygon_offsets", "flat_line_ids"):
        assert out[key].dtype == np.uint32 and out[key].ndim == 1
    coords, rings, polys, ids = expected_flat(out["polygons"], out["stride"])
    assert out["flat_coords"].tolist() == coords
    assert out["ring_offsets"].tolist() == rings
    assert out["polygon_offsets"].tolist() == polys
    assert out["flat_line_ids"].tolist() == ids


def test_empty_input_gives_empty_arrays_of_their_dtypes():
    out = polygonize(np.zeros(0), np.zeros(0, np.uint32))
    assert list(out) == KEYS
    for key, dtype in [("flat_coords", np.float64), ("ring_offsets", np.uint32),
                       ("polygon_offsets", np.uint32), ("flat_line_ids", np.uint32)]:
        assert out[key].dtype == dtype and out[key].shape == (0,)
    assert out["stride"] == 2 and type(out["stride"]) is int
    assert out["polygons"] == out["dangles"] == out["cut_edges"] == out["invalid_rings"] == []
    assert polygonize(np.zeros(0), np.zeros(0, np.uint32), stride=3)["stride"] == 3


@pytest.mark.parametrize("replacement, error", [(None, ImportError), ("module-without-class", AttributeError)])
def test_result_type_module_is_looked_up_on_every_call(monkeypatch, replacement, error):
    if replacement is None:
        monkeypatch.setitem(sys.modules, "facetloom.types", None)
    else:
        monkeypatch.delattr(facetloom.types, "SimplePolygon")
    # Raises even though no polygon needs the class.
    with pytest.raises(error):
        polygonize(np.zeros(0), np.zeros(0, np.uint32))


# ---- build_result_dict on hand-made results (through the test hooks)

SQUARE = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0), (0.0, 0.0)]
TRIANGLE_HOLE = [(0.2, 0.2), (0.2, 0.6), (0.6, 0.2), (0.2, 0.2)]
TRIANGLE = [(5.0, 0.0), (6.0, 0.0), (5.0, 1.0), (5.0, 0.0)]


def test_offsets_of_a_holed_polygon_and_a_second_polygon(module_test_hooks):
    polygons = [
        (SQUARE, [TRIANGLE_HOLE], [1, 2, 3, 4], [[5, 6, 7]], None),
        (TRIANGLE, [], [8, 8, 9], [], None),
    ]
    out = module_test_hooks.result_dict(2, polygons, [], [], [], False)
    check_flat_arrays(out)
    assert out["ring_offsets"].tolist() == [0, 5, 9]
    assert out["polygon_offsets"].tolist() == [0, 2]
    assert out["flat_line_ids"].tolist() == [1, 2, 3, 4, 0, 5, 6, 7, 0, 8, 8, 9, 0]
    assert out["flat_coords"].size == 26
    assert [p.exterior_line_ids for p in out["polygons"]] == [(1, 2, 3, 4), (8, 8, 9)]


def test_missing_edge_ids_are_written_as_zero(module_test_hooks):
    out = module_test_hooks.result_dict(2, [(SQUARE, [], [1], [], None)], [], [], [], False)
    assert out["flat_line_ids"].tolist() == [1, 0, 0, 0, 0]


@pytest.mark.parametrize("stride", [2, 3])
def test_vertex_form_follows_the_stride(module_test_hooks, stride):
    ring = [(x, y, 9.5) for x, y in SQUARE]
    line = [(0.0, 0.0, 1.5), (2.0, 2.0, 2.5)]
    out = module_test_hooks.result_dict(stride, [(ring, [], [], [], None)], [line], [line], [ring], False)
    check_flat_arrays(out)
    assert out["stride"] == stride
    assert out["flat_coords"].size == 5 * stride
    vertex = out["polygons"][0].exterior[0]
    assert vertex == ((0.0, 0.0, 9.5) if stride == 3 else (0.0, 0.0))
    assert out["dangles"] == out["cut_edges"] == [tuple(v[:stride] for v in line)]
    assert out["invalid_rings"] == [tuple(v[:stride] for v in ring)]
    assert all(type(c) is float for c in vertex)


def test_unused_line_work_keeps_its_order(module_test_hooks):
    a, b, c = [(0.0, 0.0), (1.0, 0.0)], [(5.0, 5.0), (4.0, 4.0)], [(2.0, 2.0), (3.0, 3.0)]
    out = module_test_hooks.result_dict(2, [], [a, b, c], [c, a], [], False)
    assert out["dangles"] == [tuple(a), tuple(b), tuple(c)]
    assert out["cut_edges"] == [tuple(c), tuple(a)]
    assert all(type(line) is tuple for line in out["dangles"])


def test_simple_polygon_call_arguments(module_test_hooks, monkeypatch):
    calls = []

    def record(*args, **kwargs):
        calls.append((args, kwargs))
        return len(calls)

    monkeypatch.setattr(facetloom.types, "SimplePolygon", record)
    polygons = [
        (SQUARE, [TRIANGLE_HOLE, TRIANGLE], [1, 1, 1, 1], [[2, 2, 2], [3, 3, 3]], None),
        (TRIANGLE, [], [4, 4, 4], [], ([4, 2**40], "roads")),
        (TRIANGLE, [], [4, 4, 4], [], ([], None)),
    ]
    out = module_test_hooks.result_dict(2, polygons, [], [], [], False)
    assert out["polygons"] == [1, 2, 3]
    assert all(kwargs == {} for _, kwargs in calls)
    (exterior, holes, exterior_ids, hole_ids, provenance), _ = calls[0]
    assert type(exterior) is tuple and exterior == tuple(SQUARE)
    assert type(holes) is list and holes == [tuple(TRIANGLE_HOLE), tuple(TRIANGLE)]
    assert type(exterior_ids) is tuple and exterior_ids == (1, 1, 1, 1)
    assert type(hole_ids) is list and hole_ids == [(2, 2, 2), (3, 3, 3)]
    assert provenance is None
    provenance = calls[1][0][4]
    assert provenance == {"boundary_line_ids": (4, 2**40), "input_profile_id": "roads"}
    assert list(provenance) == ["boundary_line_ids", "input_profile_id"]
    assert calls[2][0][4] == {"boundary_line_ids": (), "input_profile_id": None}


@pytest.mark.parametrize("callee", ["keeps nothing", "keeps the lists", "keeps the arguments", "fills the lists"])
def test_hole_lists_of_one_call_are_never_those_of_another(module_test_hooks, monkeypatch, callee):
    # Whatever a call does with its holes and hole id lists, every call gets
    # its own lists holding its own holes, and a list a call kept is never
    # changed by a later one.
    seen, kept = [], []

    def polygon(*args):
        holes, hole_ids = args[1], args[3]
        seen.append((list(holes), list(hole_ids)))
        if callee == "keeps the lists":
            kept.append((holes, hole_ids, list(holes), list(hole_ids)))
        elif callee == "keeps the arguments":
            kept.append((holes, hole_ids, list(holes), list(hole_ids), args))
        elif callee == "fills the lists":
            holes.append("left over")
            hole_ids.append("left over")
        return len(seen)

    monkeypatch.setattr(facetloom.types, "SimplePolygon", polygon)
    polygons = [
        (SQUARE, [], [1, 1, 1, 1], [], None),
        (SQUARE, [], [1, 1, 1, 1], [], None),
        (SQUARE, [TRIANGLE_HOLE], [1, 1, 1, 1], [[2, 2, 2]], None),
        (SQUARE, [], [1, 1, 1, 1], [], None),
        (SQUARE, [], [1, 1, 1, 1], [], None),
    ]
    module_test_hooks.result_dict(2, polygons, [], [], [], False)
    hole = ([tuple(TRIANGLE_HOLE)], [(2, 2, 2)])
    assert seen == [([], []), ([], []), hole, ([], []), ([], [])]
    for holes, hole_ids, holes_then, hole_ids_then, *_ in kept:
        assert (holes, hole_ids) == (holes_then, hole_ids_then)
    assert len({id(k[0]) for k in kept}) == len(kept)


def test_simple_polygon_that_raises_propagates_unchanged(module_test_hooks, monkeypatch):
    class Refused(Exception):
        pass

    def refuse(*args):
        raise Refused("no polygons today")

    monkeypatch.setattr(facetloom.types, "SimplePolygon", refuse)
    with pytest.raises(Refused, match="no polygons today"):
        module_test_hooks.result_dict(2, [(SQUARE, [], [], [], None)], [], [], [], False)


def test_simple_polygon_raising_midway_drops_the_partial_result(module_test_hooks, monkeypatch):
    made = []

    def third_refuses(*args):
        if len(made) == 2:
            raise KeyError("third")
        made.append(args)
        return len(made)

    monkeypatch.setattr(facetloom.types, "SimplePolygon", third_refuses)
    with pytest.raises(KeyError, match="third"):
        module_test_hooks.result_dict(2, [(SQUARE, [], [], [], None)] * 4, [], [], [], False)
    assert len(made) == 2
    gc.collect()


def test_polygons_list_is_out_of_reach_while_it_fills(module_test_hooks, monkeypatch):
    # Python code run by the build must never meet the polygons list with
    # slots still unfilled: reading such a slot would crash the interpreter.
    def touch_every_list(*args):
        for obj in gc.get_objects():
            if type(obj) is list:
                [item for item in obj]
        return args[0]

    monkeypatch.setattr(facetloom.types, "SimplePolygon", touch_every_list)
    out = module_test_hooks.result_dict(2, [(SQUARE, [], [], [], None)] * 3, [], [], [], False)
    assert out["polygons"] == [tuple(SQUARE)] * 3
    assert gc.is_tracked(out["polygons"])


@pytest.mark.parametrize("enabled_before", [True, False])
@pytest.mark.parametrize("during", ["returns", "raises", "enables", "disables"])
def test_build_leaves_the_collector_state_alone(module_test_hooks, monkeypatch, enabled_before, during):
    # The collector stays as the caller left it during the build, and a change
    # made by Python code run in the build stands afterwards.
    seen = []

    def polygon(*args):
        seen.append(gc.isenabled())
        if during == "raises":
            raise RuntimeError("refused")
        if during == "enables":
            gc.enable()
        if during == "disables":
            gc.disable()
        return None

    monkeypatch.setattr(facetloom.types, "SimplePolygon", polygon)
    was = gc.isenabled()
    (gc.enable if enabled_before else gc.disable)()
    try:
        if during == "raises":
            with pytest.raises(RuntimeError, match="refused"):
                module_test_hooks.result_dict(2, [(SQUARE, [], [], [], None)] * 2, [], [], [], False)
        else:
            module_test_hooks.result_dict(2, [(SQUARE, [], [], [], None)] * 2, [], [], [], False)
        after = gc.isenabled()
    finally:
        (gc.enable if was else gc.disable)()
    assert seen[0] is enabled_before
    assert after is {"enables": True, "disables": False}.get(during, enabled_before)


def test_result_objects_that_hold_no_cycle_are_not_tracked(module_test_hooks):
    polygons = [
        (SQUARE, [TRIANGLE_HOLE], [1, 2, 3, 4], [[5, 6, 7]], None),
        (TRIANGLE, [], [8, 8, 9], [], None),
        (TRIANGLE, [], [8, 8, 9], [], ([8], "roads")),
    ]
    line = [(0.0, 0.0), (1.0, 0.0)]
    out = module_test_hooks.result_dict(2, polygons, [line], [line], [SQUARE], False)
    holed, plain, with_provenance = out["polygons"]
    for p in (holed, plain):
        assert not gc.is_tracked(p)
        assert not any(gc.is_tracked(field) for field in p)
        assert not any(gc.is_tracked(ring) for ring in p.holes + p.holes_line_ids)
    assert gc.is_tracked(with_provenance) and gc.is_tracked(with_provenance.provenance)
    assert not any(gc.is_tracked(line) for key in ("dangles", "cut_edges", "invalid_rings") for line in out[key])
    # The mutable containers stay tracked.
    assert gc.is_tracked(out) and all(gc.is_tracked(out[k]) for k in ("polygons", "dangles", "cut_edges"))


class _TupleWithDict(tuple):
    pass


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda *args: list(args), id="list"),
        pytest.param(lambda *args: _TupleWithDict(args), id="tuple subclass with a dict"),
        pytest.param(lambda *args: (args[0], [args[1]]), id="tuple holding a list"),
        pytest.param(lambda *args: (args[0], ((), [])), id="tuple holding a tuple holding a list"),
    ],
)
def test_result_objects_that_may_hold_a_cycle_stay_tracked(module_test_hooks, monkeypatch, make):
    monkeypatch.setattr(facetloom.types, "SimplePolygon", make)
    out = module_test_hooks.result_dict(2, [(SQUARE, [], [1, 2, 3, 4], [], None)] * 2, [], [], [], False)
    for p in out["polygons"]:
        assert gc.is_tracked(p)
    # Such an object can close a cycle, and the collector still finds it.
    import weakref

    class Node:
        pass

    p = out["polygons"][0]
    node = Node()
    target = p if isinstance(p, list) else (p.__dict__ if isinstance(p, _TupleWithDict) else p[1])
    if isinstance(target, tuple):
        target = target[1]
    if isinstance(target, dict):
        target["back"] = node
    else:
        target.append(node)
    node.polygon = p
    probe = weakref.ref(node)
    del out, p, node, target
    gc.collect()
    assert probe() is None


class _KeepsItsArguments(Exception):
    """A result type whose construction (in C) keeps the very argument tuple
    it was called with, so that every call needs a new one."""


@pytest.mark.parametrize("result_type", [None, _KeepsItsArguments], ids=["SimplePolygon", "keeps its arguments"])
def test_python_code_run_by_collections_in_the_build_meets_only_full_containers(module_test_hooks, monkeypatch,
                                                                                result_type):
    # Collections run while the result is built, and their callbacks (or
    # finalizers) are Python code that can reach every young tracked object:
    # an unfilled slot would crash the interpreter here.
    if result_type is not None:
        monkeypatch.setattr(facetloom.types, "SimplePolygon", result_type)

    def touch_young_containers(phase, info):
        for obj in gc.get_objects(0):
            if type(obj) in (tuple, list, dict):
                [item for item in obj]

    n = 3000
    polygons = [([(float(i), 0.0), (i + 1.0, 0.0), (i + 1.0, 1.0), (float(i), 0.0)], [], [1, 2, 3], [],
                 ([i], "roads")) for i in range(n)]
    was = gc.isenabled()
    gc.enable()
    gc.callbacks.append(touch_young_containers)
    try:
        out = module_test_hooks.result_dict(2, polygons, [], [], [], False)
    finally:
        gc.callbacks.remove(touch_young_containers)
        (gc.enable if was else gc.disable)()
    assert len(out["polygons"]) == n


def test_shared_vertex_and_id_objects_keep_exact_values(module_test_hooks):
    # Equal vertices and ids may share one Python object; values that differ
    # only in the sign of zero, in z (under stride 3), or that fall into the
    # same cache slot must still come out as their own values.
    n = 10000
    ring = [(float(i % 97), float(i // 97), float(i % 3)) for i in range(n)] + [(0.0, 0.0, 0.0)]
    ring[5] = (-0.0, 0.0, 0.0)
    ring[6] = (0.0, -0.0, 0.0)
    ids = [(i * 4096 + i % 7) % (2**32) for i in range(n)]
    line = [(0.0, 0.0, 0.0), (-0.0, 0.0, 1.0), (0.0, 0.0, 1.0)]
    for stride in (2, 3):
        out = module_test_hooks.result_dict(stride, [(ring, [], ids, [], None), (ring, [], ids, [], None)],
                                            [line], [], [], False)
        check_flat_arrays(out)
        expected = tuple(v[:stride] for v in ring)
        for p in out["polygons"]:
            assert p.exterior == expected and p.exterior_line_ids == tuple(ids)
            signs = [tuple(np.signbit(c) for c in v) for v in p.exterior[4:7]]
            assert signs == [(False, False) + (False,) * (stride - 2), (True, False) + (False,) * (stride - 2),
                             (False, True) + (False,) * (stride - 2)]
        (dangle,) = out["dangles"]
        assert dangle == tuple(v[:stride] for v in line)
        assert np.signbit(dangle[1][0]) and not np.signbit(dangle[2][0])
        if stride == 3:
            assert dangle[0] is not dangle[2] and dangle[0][2] == 0.0 and dangle[2][2] == 1.0


def test_arrays_outlive_the_dict_without_a_copy(module_test_hooks):
    polygons = [(SQUARE, [TRIANGLE_HOLE], [1, 2, 3, 4], [[5, 6, 7]], None)]
    out = module_test_hooks.result_dict(2, polygons, [], [], [], False)
    arrays = {k: out[k] for k in ("flat_coords", "ring_offsets", "polygon_offsets", "flat_line_ids")}
    copies = {k: a.copy() for k, a in arrays.items()}
    del out
    gc.collect()
    np.full(1 << 16, 9.0)  # reuse freed memory, if any was freed
    for key, array in arrays.items():
        assert not array.flags.owndata and array.base is not None
        assert type(array.base).__name__ == "_BufferOwner"
        assert np.array_equal(array, copies[key])
    with pytest.raises(TypeError):
        type(arrays["flat_coords"].base)()  # not instantiable from Python
    # A view keeps the buffer alive after its array is gone.
    view = arrays["flat_coords"][2:6]
    del arrays
    gc.collect()
    np.full(1 << 16, 9.0)
    assert view.tolist() == [1.0, 0.0, 1.0, 1.0]


def test_report_presence(module_test_hooks):
    out = module_test_hooks.result_dict(2, [], [], [], [], False)
    assert list(out) == KEYS
    out = module_test_hooks.result_dict(2, [], [], [], [], True)
    assert list(out) == KEYS + ["diagnostics"]
    assert isinstance(out["diagnostics"], dict)


def test_report_parser_that_raises_propagates(module_test_hooks, monkeypatch):
    import json

    def refuse(text):
        raise ValueError("unreadable")

    monkeypatch.setattr(json, "loads", refuse)
    with pytest.raises(ValueError, match="unreadable"):
        module_test_hooks.result_dict(2, [], [], [], [], True)


def test_hole_without_its_id_list_is_a_panic(module_test_hooks):
    with pytest.raises(BaseException) as info:
        module_test_hooks.result_dict(2, [(SQUARE, [TRIANGLE_HOLE], [], [], None)], [], [], [], False)
    assert type(info.value).__name__ == "PanicException"
    assert not isinstance(info.value, Exception)


# ---- through the whole pipeline

def test_square():
    coords, offsets = buffers([square(0.0, 0.0, 1.0)])
    out = polygonize(coords, offsets, line_ids=np.array([7], np.uint32))
    check_flat_arrays(out)
    assert out["flat_coords"].size == 10
    assert out["ring_offsets"].tolist() == [0]
    assert out["polygon_offsets"].tolist() == [0]
    assert out["flat_line_ids"].tolist() == [7, 7, 7, 7, 0]
    (poly,) = out["polygons"]
    assert isinstance(poly, SimplePolygon)
    assert poly.exterior == ((0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0), (0.0, 0.0))
    assert poly.exterior_line_ids == (7, 7, 7, 7)
    assert poly.holes == () and poly.holes_line_ids == () and poly.provenance is None
    assert out["dangles"] == out["cut_edges"] == out["invalid_rings"] == []


def test_square_with_hole_and_a_second_polygon():
    lines = [square(0.0, 0.0, 10.0), square(2.0, 2.0, 2.0), square(20.0, 0.0, 10.0)]
    coords, offsets = buffers(lines)
    out = polygonize(coords, offsets, line_ids=np.array([1, 2, 3], np.uint32))
    check_flat_arrays(out)
    polys = out["polygons"]
    # The outer square with its hole, the square filling the hole, the second square.
    assert len(polys) == 3
    assert out["ring_offsets"].size == 4 and out["polygon_offsets"].size == 3
    (holed,) = [p for p in polys if p.holes]
    assert holed.exterior[0] == (0.0, 0.0) and len(holed.exterior) == 5
    assert holed.exterior_line_ids == (1, 1, 1, 1)
    (hole,) = holed.holes
    assert len(hole) == 5 and hole[0] == hole[-1]
    assert signed_area(holed.exterior) > 0 > signed_area(hole)
    assert holed.holes_line_ids == ((2, 2, 2, 2),)
    assert sorted(p.exterior_line_ids for p in polys if not p.holes) == [(2, 2, 2, 2), (3, 3, 3, 3)]
    # The hole ring's first vertex index follows the 5 exterior vertices.
    at = polys.index(holed)
    first_ring = out["polygon_offsets"][at]
    assert out["ring_offsets"][first_ring + 1] - out["ring_offsets"][first_ring] == 5


def test_stride_3_writes_z_everywhere():
    coords, offsets = buffers([square(0.0, 0.0, 1.0, z=5.0)], stride=3)
    out = polygonize(coords, offsets, stride=3)
    check_flat_arrays(out)
    assert out["stride"] == 3 and out["flat_coords"].size == 15
    (poly,) = out["polygons"]
    assert all(v == (v[0], v[1], 5.0) for v in poly.exterior)


def test_stride_2_drops_z_and_reads_it_as_zero():
    coords, offsets = buffers([square(0.0, 0.0, 1.0)])
    out = polygonize(coords, offsets)
    assert all(len(v) == 2 for v in out["polygons"][0].exterior)


def test_dangles_are_tuples_of_vertex_tuples():
    lines = [square(0.0, 0.0, 1.0), [(1.0, 1.0), (2.0, 2.0)]]
    coords, offsets = buffers(lines)
    out = polygonize(coords, offsets)
    assert len(out["polygons"]) == 1
    (dangle,) = out["dangles"]
    assert isinstance(dangle, tuple) and all(isinstance(v, tuple) for v in dangle)
    assert sorted(dangle) == [(1.0, 1.0), (2.0, 2.0)]


@pytest.mark.parametrize(
    "options, expected",
    [
        ('{"provenance": {"enabled": true, "include_boundary_line_ids": true}, "input_profile_id": "roads"}',
         {"boundary_line_ids": (7,), "input_profile_id": "roads"}),
        ('{"provenance": {"enabled": true, "include_boundary_line_ids": false}}',
         {"boundary_line_ids": (), "input_profile_id": None}),
    ],
)
def test_provenance_argument(monkeypatch, options, expected):
    seen = []
    monkeypatch.setattr(facetloom.types, "SimplePolygon", lambda *args: seen.append(args[4]))
    coords, offsets = buffers([square(0.0, 0.0, 1.0)])
    polygonize_with_options(coords, offsets, options_json=options, line_ids=np.array([7], np.uint32))
    (provenance,) = seen
    assert provenance == expected
    assert list(provenance) == ["boundary_line_ids", "input_profile_id"]


def test_simple_polygon_that_raises_ends_the_call(monkeypatch):
    class Refused(Exception):
        pass

    def refuse(*args):
        raise Refused("no polygons today")

    monkeypatch.setattr(facetloom.types, "SimplePolygon", refuse)
    coords, offsets = buffers([square(0.0, 0.0, 1.0)])
    with pytest.raises(Refused, match="no polygons today"):
        polygonize(coords, offsets)


def test_report_is_parsed_json_in_its_key_order():
    coords, offsets = buffers([square(0.0, 0.0, 1.0)])
    out = polygonize(coords, offsets, report_mode=True)
    report = out["diagnostics"]
    keys = list(report)
    assert keys[:3] == ["input_segment_count", "noded_segment_count", "dangle_count"]
    assert report["input_segment_count"] == 4
    assert report["unassigned_hole_count"] == 1
    assert set(report["phase_times"]["graph_build"]) == {"secs", "nanos"}


# ---- the result type itself

def test_simple_polygon_is_immutable_and_compares_by_value():
    p = SimplePolygon(((0.0, 0.0),), [((1.0, 1.0),)], (1,), [(2,)], {"boundary_line_ids": (1,),
                                                                    "input_profile_id": None})
    assert p.holes == (((1.0, 1.0),),) and p.holes_line_ids == ((2,),)
    with pytest.raises(AttributeError):
        p.exterior = ()
    with pytest.raises(TypeError):
        p.provenance["input_profile_id"] = "x"
    q = SimplePolygon(((0.0, 0.0),), [((1.0, 1.0),)], (1,), [(2,)], {"boundary_line_ids": (1,),
                                                                    "input_profile_id": None})
    assert p == q and hash(p) == hash(q)
    assert p != SimplePolygon(((0.0, 0.0),), [], (1,), [], None)


def test_simple_polygon_rejects_unpaired_hole_ids():
    with pytest.raises(ValueError):
        SimplePolygon((), [((0.0, 0.0),)], (), [], None)


def test_simple_polygon_replace_converts_like_the_constructor():
    p = SimplePolygon(((0.0, 0.0),), [], (1,), [], None)
    q = p._replace(holes=[[(1.0, 1.0)]], holes_line_ids=[[3]])
    assert q.holes == (((1.0, 1.0),),) and q.holes_line_ids == ((3,),)
    with pytest.raises(ValueError):
        p._replace(shell=())


def _polygon_with_provenance():
    return SimplePolygon(((0.0, 0.0), (1.0, 0.0), (0.0, 1.0), (0.0, 0.0)), [((0.1, 0.1),)], (1, 2, 3), [(4,)],
                         {"boundary_line_ids": (1, 2, 3), "input_profile_id": "roads"})


def test_simple_polygon_is_a_named_tuple_of_its_five_fields():
    p = _polygon_with_provenance()
    assert isinstance(p, tuple) and len(p) == 5
    assert SimplePolygon._fields == ("exterior", "holes", "exterior_line_ids", "holes_line_ids", "provenance")
    assert p[0] is p.exterior and p[1] is p.holes and p[2] is p.exterior_line_ids
    assert p[3] is p.holes_line_ids and p[-1] is p.provenance
    assert p[:2] == (p.exterior, p.holes)
    exterior, holes, exterior_ids, hole_ids, provenance = p
    assert p == (exterior, holes, exterior_ids, hole_ids, provenance)
    assert list(p._asdict()) == list(SimplePolygon._fields)
    assert p._asdict()["holes_line_ids"] == ((4,),)
    assert SimplePolygon.__doc__.startswith("One output polygon")
    assert SimplePolygon.exterior.__doc__ == "The closed exterior ring."
    with pytest.raises(AttributeError):
        p.extra = 1  # no instance dict


def test_simple_polygon_writes_as_json_like_a_tuple():
    import json

    p = _polygon_with_provenance()
    assert json.loads(json.dumps(p)) == [
        [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [0.0, 0.0]], [[[0.1, 0.1]]], [1, 2, 3], [[4]],
        {"boundary_line_ids": [1, 2, 3], "input_profile_id": "roads"},
    ]
    assert json.dumps(p._replace(provenance=None)).endswith(", null]")


@pytest.mark.parametrize(
    "change",
    [
        lambda m: m.__setitem__("input_profile_id", "x"),
        lambda m: m.__delitem__("input_profile_id"),
        lambda m: m.clear(),
        lambda m: m.pop("input_profile_id"),
        lambda m: m.popitem(),
        lambda m: m.setdefault("other", 1),
        lambda m: m.update(other=1),
        lambda m: m.__ior__({"other": 1}),
    ],
)
def test_provenance_mapping_is_read_only(change):
    p = _polygon_with_provenance()
    with pytest.raises(TypeError):
        change(p.provenance)
    assert p.provenance == {"boundary_line_ids": (1, 2, 3), "input_profile_id": "roads"}


def test_simple_polygon_survives_pickle_and_copy_with_its_types():
    import copy
    import pickle

    from facetloom.types import ProvenanceMapping

    p = _polygon_with_provenance()
    for q in (pickle.loads(pickle.dumps(p)), copy.copy(p), copy.deepcopy(p)):
        assert q == p and hash(q) == hash(p)
        assert type(q) is SimplePolygon and type(q.provenance) is ProvenanceMapping
    # Equal mappings hash alike whatever their key order.
    reordered = ProvenanceMapping({"input_profile_id": "roads", "boundary_line_ids": (1, 2, 3)})
    assert reordered == p.provenance and hash(reordered) == hash(p.provenance)


def test_result_polygons_with_provenance_write_as_json():
    import json

    coords, offsets = buffers([square(0.0, 0.0, 1.0)])
    out = polygonize_with_options(
        coords, offsets, line_ids=np.array([7], np.uint32),
        options_json='{"provenance": {"enabled": true, "include_boundary_line_ids": true}}')
    (written,) = json.loads(json.dumps(out["polygons"]))
    assert written[0] == [list(v) for v in out["polygons"][0].exterior]
    assert written[4] == {"boundary_line_ids": [7], "input_profile_id": None}
