"""The same line work through the Python module and through the C exports
(ctypes, with pyarrow producing the input and reading the output) gives the
same polygons, vertex for vertex and in the same order.

The C exports read FACETLOOM_FFI_LIB (set by scripts/test.sh to the built
libfacetloom.so); without it these tests are skipped."""

import ctypes
import json
import os

import numpy as np
import pytest

pa = pytest.importorskip("pyarrow")
from facetloom_core import polygonize, polygonize_with_options  # noqa: E402

LIB_PATH = os.environ.get("FACETLOOM_FFI_LIB")
if not LIB_PATH:
    pytest.skip("FACETLOOM_FFI_LIB is not set: point it at <build>/release/libfacetloom.so", allow_module_level=True)


# The Arrow C Data Interface structs and the options record of polygonize_ffi.
class ArrowSchema(ctypes.Structure):
    _fields_ = [("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_void_p),
                ("flags", ctypes.c_int64), ("n_children", ctypes.c_int64), ("children", ctypes.c_void_p),
                ("dictionary", ctypes.c_void_p), ("release", ctypes.c_void_p), ("private_data", ctypes.c_void_p)]


class ArrowArray(ctypes.Structure):
    _fields_ = [("length", ctypes.c_int64), ("null_count", ctypes.c_int64), ("offset", ctypes.c_int64),
                ("n_buffers", ctypes.c_int64), ("n_children", ctypes.c_int64), ("buffers", ctypes.c_void_p),
                ("children", ctypes.c_void_p), ("dictionary", ctypes.c_void_p), ("release", ctypes.c_void_p),
                ("private_data", ctypes.c_void_p)]


class FfiOptions(ctypes.Structure):
    _fields_ = [("node", ctypes.c_uint8), ("snap", ctypes.c_double), ("extract_only_polygonal", ctypes.c_uint8),
                ("report_mode", ctypes.c_uint8)]


LIB = ctypes.CDLL(LIB_PATH)
_PTRS = [ctypes.POINTER(ArrowArray), ctypes.POINTER(ArrowSchema)] * 2
LIB.polygonize_ffi.argtypes = _PTRS + [ctypes.POINTER(FfiOptions)]
LIB.polygonize_ffi.restype = ctypes.c_int32
LIB.polygonize_with_options_ffi.argtypes = _PTRS + [ctypes.c_char_p, ctypes.c_size_t]
LIB.polygonize_with_options_ffi.restype = ctypes.c_int32
_RELEASE_SCHEMA = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
_RELEASE_ARRAY = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))

XY = pa.struct([("x", pa.float64()), ("y", pa.float64())])
LINESTRING_FIELD = pa.field("lines", pa.list_(XY), metadata={"ARROW:extension:name": "geoarrow.linestring"})


def via_exports(lines, flags=None, options_json=None):
    """Polygons from one export call, as lists of rings of (x, y)."""
    array = pa.array([[{"x": float(p[0]), "y": float(p[1])} for p in line] for line in lines], type=pa.list_(XY))
    c_array, c_schema, out_array, out_schema = ArrowArray(), ArrowSchema(), ArrowArray(), ArrowSchema()
    array._export_to_c(ctypes.addressof(c_array))
    LINESTRING_FIELD._export_to_c(ctypes.addressof(c_schema))
    args = (ctypes.byref(c_array), ctypes.byref(c_schema), ctypes.byref(out_array), ctypes.byref(out_schema))
    try:
        if options_json is None:
            status = LIB.polygonize_ffi(*args, ctypes.byref(flags))
        else:
            data = options_json.encode()
            status = LIB.polygonize_with_options_ffi(*args, data, len(data))
    finally:
        if c_schema.release:
            _RELEASE_SCHEMA(c_schema.release)(ctypes.byref(c_schema))
        if c_array.release:
            _RELEASE_ARRAY(c_array.release)(ctypes.byref(c_array))
    assert status == 0
    field = pa.Field._import_from_c(ctypes.addressof(out_schema))
    result = pa.Array._import_from_c(ctypes.addressof(out_array), field.type)
    result.validate(full=True)
    return [[[(v["x"], v["y"]) for v in ring] for ring in poly] for poly in result.to_pylist()]


def module_buffers(lines, stride):
    coords = np.array([v for line in lines for p in line for v in p[:stride]], dtype=np.float64)
    offsets = np.cumsum([0] + [len(line) for line in lines[:-1]]).astype(np.uint32)
    ids = np.arange(1, len(lines) + 1, dtype=np.uint32)
    return coords, offsets, ids


def rings_xy(out):
    """Polygons of a module result as lists of rings of (x, y)."""
    return [[[(v[0], v[1]) for v in ring] for ring in (p.exterior, *p.holes)] for p in out["polygons"]]


def via_module(lines, flags=None, options_json=None, stride=2):
    """Polygons from the Python module. Each line gets its own id and, with
    stride 3, its own z: neither may change the polygons' x and y."""
    coords, offsets, ids = module_buffers(lines, stride)
    if options_json is None:
        out = polygonize(coords, offsets, node=bool(flags.node), snap=flags.snap,
                         extract_only_polygonal=bool(flags.extract_only_polygonal), stride=stride, line_ids=ids)
    else:
        out = polygonize_with_options(coords, offsets, stride=stride, options_json=options_json, line_ids=ids)
    return rings_xy(out)


# ------------------------------------------------------------------ inputs

def square(x, y, s):
    return [(x, y), (x + s, y), (x + s, y + s), (x, y + s), (x, y)]


def nested_and_touching():
    """Nested squares, a square with a hole, squares sharing sides and corners."""
    return [square(0, 0, 10), square(2, 2, 3), square(3, 3, 1), square(10, 0, 4), square(14, 4, 4),
            square(20, 0, 6), square(20, 0, 2), square(22, 2, 2)]


def crossing_lines():
    """Lines that only form faces once noded, with crossings off any grid."""
    return [[(0, 1), (3, 1)], [(0, 2), (3, 2)], [(1, 0), (1, 3)], [(2, 0), (2, 3)],
            [(-0.3, -0.1), (3.2, 3.3)], [(0.1, 3.1), (3.05, -0.2), (3.6, 1.7)]]


def perturbed_grid():
    """Five by five crossing streets, each end jittered; seeded."""
    rng = np.random.default_rng(11)
    lines = []
    for k in range(5):
        a, b = rng.uniform(-1.5, 1.5, 2)
        lines.append([(-2.0, 10.0 * k + a), (42.0, 10.0 * k + b)])
        c, d = rng.uniform(-1.5, 1.5, 2)
        lines.append([(10.0 * k + c, -2.0), (10.0 * k + d, 42.0)])
    return lines


def random_polylines():
    """Random walks that cross themselves and each other; seeded, with z."""
    rng = np.random.default_rng(12)
    lines = []
    for _ in range(6):
        x, y = rng.uniform(20, 80, 2)
        line = [(x, y, rng.uniform(-5, 5))]
        for _ in range(8):
            a, d = rng.uniform(0, 2 * np.pi), rng.uniform(5, 30)
            x, y = x + d * np.cos(a), y + d * np.sin(a)
            line.append((x, y, rng.uniform(-5, 5)))
        lines.append(line)
    return lines


INPUTS = {
    "nested and touching squares": nested_and_touching(),
    "crossing lines": crossing_lines(),
    "perturbed grid": perturbed_grid(),
    "random polylines": random_polylines(),
}

# (node, snap, extract_only_polygonal, report_mode)
FLAGS = {
    "plain": (0, 0.0, 0, 0),
    "noded, floating": (1, 0.0, 0, 0),
    "noded on a grid": (1, 1.0 / 128, 0, 0),
    "noded, only polygonal, report": (1, 1e-10, 1, 1),
}

OPTION_TEXTS = {
    "defaults": "{}",
    "noded, geos-compatible grid": json.dumps(
        {"node_input": True, "precision_model": {"type": "fixed_grid", "grid_size": 0.01},
         "snap_strategy": "GeosCompat"}),
    "certified": json.dumps(
        {"node_input": True, "precision_model": ["fixed_grid", 0.001],
         "noding": {"guarantee": "CertifiedFixedPrecision"}}),
    "advanced, validated": json.dumps(
        {"node_input": True, "noding": {"backend": "Advanced", "guarantee": "Validate"}}),
    "touch as disjoint, only polygonal": json.dumps(
        {"node_input": True, "extract_only_polygonal": True,
         "containment": {"touch_policy": "TreatAnyTouchAsDisjoint"}}),
    "provenance, no canonical order": json.dumps(
        {"node_input": True, "provenance": {"enabled": True, "include_boundary_line_ids": True},
         "determinism": {"canonical_sort": False, "canonical_ring_rotation": False}, "input_profile_id": "e2e"}),
    "minimum face area": json.dumps({"node_input": True, "output_filter": {"minimum_face_area": 2.5}}),
}


@pytest.mark.parametrize("lines", INPUTS.values(), ids=INPUTS.keys())
@pytest.mark.parametrize("flags", FLAGS.values(), ids=FLAGS.keys())
def test_flag_calls_agree(lines, flags):
    node, snap, extract, report = flags
    record = FfiOptions(node=node, snap=snap, extract_only_polygonal=extract, report_mode=report)
    expected = via_exports(lines, flags=record)
    stride = 3 if len(lines[0][0]) == 3 else 2
    assert via_module(lines, flags=record, stride=stride) == expected
    if node:
        assert expected, "noded line work of every input encloses something"


@pytest.mark.parametrize("lines", INPUTS.values(), ids=INPUTS.keys())
@pytest.mark.parametrize("text", OPTION_TEXTS.values(), ids=OPTION_TEXTS.keys())
def test_option_text_calls_agree(lines, text):
    expected = via_exports(lines, options_json=text)
    stride = 3 if len(lines[0][0]) == 3 else 2
    assert via_module(lines, options_json=text, stride=stride) == expected


def test_flags_and_their_option_text_agree():
    """polygonize(node=True, snap=s) is the JSON text with node_input and a
    fixed grid of size s, through either front end."""
    lines = perturbed_grid()
    record = FfiOptions(node=1, snap=0.25)
    text = json.dumps({"node_input": True, "precision_model": {"type": "fixed_grid", "grid_size": 0.25}})
    expected = via_exports(lines, flags=record)
    assert len(expected) == 16
    assert via_exports(lines, options_json=text) == expected
    assert via_module(lines, options_json=text) == expected
    assert via_module(lines, flags=record) == expected
