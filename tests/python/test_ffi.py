"""The C exports through ctypes, with pyarrow as the real producer of the
input and the real consumer of the output, and schemas built by hand for
layouts no producer writes.

scripts/test.sh sets FACETLOOM_FFI_LIB to the built libfacetloom.so; run by
hand, set it yourself or these tests are skipped."""

import ctypes
import json
import mmap
import os
import struct
import threading
import time

import pytest

from presnap_lines import ORDINARY, RUNAWAYS

pa = pytest.importorskip("pyarrow")

LIB_PATH = os.environ.get("FACETLOOM_FFI_LIB")
if not LIB_PATH:
    pytest.skip(
        "FACETLOOM_FFI_LIB is not set: point it at <build>/release/libfacetloom.so",
        allow_module_level=True,
    )


class ArrowSchema(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_char_p),
        ("name", ctypes.c_char_p),
        ("metadata", ctypes.c_void_p),
        ("flags", ctypes.c_int64),
        ("n_children", ctypes.c_int64),
        ("children", ctypes.c_void_p),
        ("dictionary", ctypes.c_void_p),
        ("release", ctypes.c_void_p),
        ("private_data", ctypes.c_void_p),
    ]


class ArrowArray(ctypes.Structure):
    _fields_ = [
        ("length", ctypes.c_int64),
        ("null_count", ctypes.c_int64),
        ("offset", ctypes.c_int64),
        ("n_buffers", ctypes.c_int64),
        ("n_children", ctypes.c_int64),
        ("buffers", ctypes.c_void_p),
        ("children", ctypes.c_void_p),
        ("dictionary", ctypes.c_void_p),
        ("release", ctypes.c_void_p),
        ("private_data", ctypes.c_void_p),
    ]


class FfiOptions(ctypes.Structure):
    _fields_ = [
        ("node", ctypes.c_uint8),
        ("snap", ctypes.c_double),
        ("extract_only_polygonal", ctypes.c_uint8),
        ("report_mode", ctypes.c_uint8),
    ]


assert ctypes.sizeof(ArrowSchema) == 72 and ctypes.sizeof(ArrowArray) == 80
assert ctypes.sizeof(FfiOptions) == 24

LIB = ctypes.CDLL(LIB_PATH)
_ptrs = [ctypes.POINTER(ArrowArray), ctypes.POINTER(ArrowSchema)] * 2
LIB.polygonize_ffi.argtypes = _ptrs + [ctypes.POINTER(FfiOptions)]
LIB.polygonize_ffi.restype = ctypes.c_int32
LIB.polygonize_with_options_ffi.argtypes = _ptrs + [ctypes.c_char_p, ctypes.c_size_t]
LIB.polygonize_with_options_ffi.restype = ctypes.c_int32

_RELEASE_SCHEMA = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
_RELEASE_ARRAY = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))


@_RELEASE_SCHEMA
def _mark_released(schema):
    schema.contents.release = None


class RawSchema:
    """An ArrowSchema built by hand, for layouts no producer writes. It owns
    every byte it points to, except texts given as bytes objects or ctypes
    buffers, which it points at as they are, so that several schemas can
    share one; its release callback only marks it released."""

    def __init__(self, fmt, name, children=(), metadata=None):
        self.children = list(children)
        if isinstance(metadata, ctypes.Array):
            self._metadata = metadata
        else:
            self._metadata = ctypes.create_string_buffer(metadata, len(metadata)) if metadata else None
        self._child_ptrs = (ctypes.POINTER(ArrowSchema) * len(self.children))(
            *(ctypes.pointer(c.schema) for c in self.children)
        )
        self.schema = ArrowSchema(
            format=fmt if isinstance(fmt, bytes) else fmt.encode(),
            name=name if isinstance(name, bytes) else name.encode(),
            metadata=ctypes.addressof(self._metadata) if metadata else None,
            flags=2,  # nullable
            n_children=len(self.children),
            children=ctypes.addressof(self._child_ptrs) if self.children else None,
            release=ctypes.cast(_mark_released, ctypes.c_void_p).value,
        )


def raw_lines_schema(metadata=None, x_metadata=None):
    """List<Struct<x: Float64, y: Float64>>, built by hand, with raw metadata
    bytes on the list and on its x column."""
    xy = [RawSchema("g", "x", metadata=x_metadata), RawSchema("g", "y")]
    return RawSchema("+l", "lines", [RawSchema("+s", "item", xy)], metadata)


XY = pa.struct([("x", pa.float64()), ("y", pa.float64())])
LINESTRING = {"ARROW:extension:name": "geoarrow.linestring"}


def polygon_type():
    vertices = pa.struct([pa.field("x", pa.float64(), False), pa.field("y", pa.float64(), False)])
    return pa.list_(pa.field("rings", pa.list_(pa.field("vertices", vertices, False)), False))


class Call:
    """One export call: status, the input array's state after it, and the
    output imported back into pyarrow on success. `field` is a pyarrow field
    or a RawSchema; `patch`, if given, edits the exported ArrowArray before
    the call."""

    def __init__(self, array, field, options=None, json_text=None, patch=None):
        c_array, out_array, out_schema = ArrowArray(), ArrowArray(), ArrowSchema()
        array._export_to_c(ctypes.addressof(c_array))
        if patch is not None:
            patch(c_array)
        if isinstance(field, RawSchema):
            c_schema = field.schema
        else:
            c_schema = ArrowSchema()
            field._export_to_c(ctypes.addressof(c_schema))
        args = (ctypes.byref(c_array), ctypes.byref(c_schema), ctypes.byref(out_array), ctypes.byref(out_schema))
        try:
            if json_text is None:
                self.status = LIB.polygonize_ffi(*args, ctypes.byref(options or FfiOptions()))
            else:
                data = json_text.encode() if isinstance(json_text, str) else json_text
                self.status = LIB.polygonize_with_options_ffi(*args, data, len(data))
        finally:
            # The schema is only read: the caller releases it.
            self.schema_kept = bool(c_schema.release)
            if c_schema.release:
                _RELEASE_SCHEMA(c_schema.release)(ctypes.byref(c_schema))
            self.array_kept = bool(c_array.release)
            if c_array.release:
                _RELEASE_ARRAY(c_array.release)(ctypes.byref(c_array))
        self.field = self.result = None
        if self.status == 0:
            self.field = pa.Field._import_from_c(ctypes.addressof(out_schema))
            self.result = pa.Array._import_from_c(ctypes.addressof(out_array), self.field.type)
        else:
            assert not out_array.release and not out_schema.release


def lines_array(rows, large=False):
    list_type = pa.large_list(XY) if large else pa.list_(XY)
    return pa.array(
        [None if r is None else [{"x": float(x), "y": float(y)} for x, y in r] for r in rows], type=list_type
    )


def square(x0, y0, s):
    return [(x0, y0), (x0 + s, y0), (x0 + s, y0 + s), (x0, y0 + s), (x0, y0)]


def polygons(call):
    """The output as lists of rings of (x, y), after a full validation."""
    call.result.validate(full=True)
    return [[[(v["x"], v["y"]) for v in ring] for ring in poly] for poly in call.result.to_pylist()]


def signed_area(ring):
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(ring, ring[1:])) / 2


def test_output_field_names_metadata_and_orientation():
    rows = [square(0, 0, 10), square(3, 3, 4)]
    call = Call(lines_array(rows), pa.field("lines", pa.list_(XY), metadata=LINESTRING),
                FfiOptions(extract_only_polygonal=1))
    assert call.status == 0
    assert not call.array_kept and call.schema_kept
    assert call.field.name == "geometry" and call.field.nullable
    assert call.field.type == polygon_type()
    assert call.field.metadata == {b"ARROW:extension:name": b"geoarrow.polygon"}
    (poly,) = polygons(call)
    exterior, hole = poly
    assert exterior[0] == exterior[-1] and hole[0] == hole[-1]
    assert signed_area(exterior) == 100.0
    assert signed_area(hole) == -16.0
    assert call.result.null_count == 0


@pytest.mark.parametrize(
    "list_type, metadata",
    [
        (pa.list_(XY), LINESTRING),
        (pa.large_list(XY), LINESTRING),
        (pa.list_(XY), None),
        (pa.large_list(XY), None),
        (pa.list_(XY), {"ARROW:extension:name": "ogc.geoarrow.linestring"}),
    ],
    ids=["geoarrow_list", "geoarrow_large_list", "plain_list", "plain_large_list", "ogc_name"],
)
def test_each_input_kind_gives_the_same_squares(list_type, metadata):
    rows = [square(0, 0, 1), None, [(5, 5)], square(1, 0, 1)]
    array = pa.array(
        [None if r is None else [{"x": float(x), "y": float(y)} for x, y in r] for r in rows], type=list_type
    )
    call = Call(array, pa.field("lines", list_type, metadata=metadata))
    assert call.status == 0
    got = polygons(call)
    assert len(got) == 2
    assert sorted(signed_area(p[0]) for p in got) == [1.0, 1.0]
    assert all(len(p) == 1 and len(p[0]) == 5 for p in got)


def test_sliced_inputs_apply_offsets_at_every_level():
    nan = float("nan")
    sq = square(0, 0, 2)
    # Columns carry leading garbage, the struct skips one more element, and
    # the list skips a leading row: each level has its own non-zero offset.
    xs = pa.array([nan, nan, nan] + [float(x) for x, _ in sq]).slice(2)
    ys = pa.array([nan, nan] + [float(y) for _, y in sq]).slice(1)
    points = pa.StructArray.from_arrays([xs, ys], names=["x", "y"]).slice(1)
    lines = pa.ListArray.from_arrays(pa.array([0, 0, 5], pa.int32()), points).slice(1)
    assert lines.offset == 1 and points.offset == 1
    for metadata in (LINESTRING, None):
        call = Call(lines, pa.field("lines", lines.type, metadata=metadata))
        assert call.status == 0, metadata
        got = polygons(call)
        assert len(got) == 1 and signed_area(got[0][0]) == 4.0


def test_crs_is_carried_to_the_output():
    meta = dict(LINESTRING)
    meta["ARROW:extension:metadata"] = json.dumps({"crs_type": "authority_code", "crs": "OGC:CRS84"})
    call = Call(lines_array([square(0, 0, 1)]), pa.field("lines", pa.list_(XY), metadata=meta))
    assert call.status == 0
    assert call.field.metadata[b"ARROW:extension:metadata"] == b'{"crs":"OGC:CRS84","crs_type":"authority_code"}'


@pytest.mark.parametrize(
    "array, field, status",
    [
        (lines_array([[(0, 0), (float("nan"), 1)]]), pa.field("l", pa.list_(XY), metadata=LINESTRING), 7),
        (lines_array([[(0, 0), (float("inf"), 1)]]), pa.field("l", pa.list_(XY)), 7),
        (
            pa.array([[{"x": 0.0, "y": 0.0, "z": 0.0}]]),
            pa.field("l", pa.list_(pa.struct([("x", pa.float64()), ("y", pa.float64()), ("z", pa.float64())])),
                     metadata=LINESTRING),
            9,
        ),
        (
            pa.array([[{"x": 0.0, "y": 0.0}]], pa.list_(pa.struct([("x", pa.float32()), ("y", pa.float64())]))),
            pa.field("l", pa.list_(pa.struct([("x", pa.float32()), ("y", pa.float64())]))),
            6,
        ),
        (
            pa.array([[[{"x": 0.0, "y": 0.0}]]], pa.list_(pa.list_(XY))),
            pa.field("l", pa.list_(pa.list_(XY)), metadata={"ARROW:extension:name": "geoarrow.polygon"}),
            6,
        ),
        (pa.array([1, 2], pa.int64()), pa.field("l", pa.int64()), 11),
    ],
    ids=["nan", "inf_plain", "xyz", "float32_x", "polygon_input", "int64"],
)
def test_error_statuses_release_the_input(array, field, status):
    call = Call(array, field)
    assert call.status == status
    assert not call.array_kept


def overlapping_rows(large):
    """1,000,000 rows over 1,000 coordinates: every valid row spans them all,
    and the null rows between them have offsets that run backwards. Only a
    full validation rejects such an array; read as it is, its rows would hold
    about 5 * 10^8 segments."""
    import numpy as np

    rows, coords = 1_000_000, 1000
    values = pa.array([{"x": float(i % 2), "y": 0.0} for i in range(coords)], XY)
    offsets = np.zeros(rows + 1, np.int64 if large else np.int32)
    offsets[1::2] = coords
    valid = pa.array(np.arange(rows) % 2 == 0).buffers()[1]
    list_type = pa.large_list(XY) if large else pa.list_(XY)
    array = pa.Array.from_buffers(list_type, rows, [valid, pa.py_buffer(offsets)], null_count=rows // 2,
                                  children=[values])
    with pytest.raises(pa.ArrowInvalid):
        array.validate(full=True)
    return array


@pytest.mark.parametrize("large", [False, True], ids=["list", "large_list"])
@pytest.mark.parametrize("metadata, status", [(LINESTRING, 11), (None, 5)], ids=["geoarrow", "plain"])
def test_overlapping_rows_are_rejected(large, metadata, status):
    array = overlapping_rows(large)
    call = Call(array, pa.field("l", array.type, metadata=metadata))
    assert call.status == status
    assert not call.array_kept


def child(c_array, i):
    """Child `i` of an exported ArrowArray."""
    return ctypes.cast(c_array.children, ctypes.POINTER(ctypes.POINTER(ArrowArray)))[i].contents


def setter(name, value, path=()):
    """A patch that sets field `name` of the exported array, or of the child
    reached through the child indices `path`."""

    def patch(c_array):
        for i in path:
            c_array = child(c_array, i)
        setattr(c_array, name, value)

    return patch


FOUR_POINTS = [[(0, 0), (1, 0), (1, 1), (0, 1)]]
NAMES = pa.array([""], pa.string_view())


@pytest.mark.parametrize(
    "array, field, patch, status",
    [
        # A view type's buffer table is never copied: a count that memory
        # could hold leaves the column to fail as the honest one does.
        (NAMES, pa.field("names", pa.string_view()), None, 11),
        (NAMES, pa.field("names", pa.string_view()), setter("n_buffers", 2**40), 11),
        (NAMES, pa.field("names", pa.string_view()), setter("n_buffers", 2**60), 2),
        (NAMES, pa.field("names", pa.string_view()), setter("n_buffers", 2**61), 2),
        # Offsets whose entries would lie beyond any memory.
        (lines_array(FOUR_POINTS), pa.field("l", pa.list_(XY)), None, 0),
        (lines_array(FOUR_POINTS), pa.field("l", pa.list_(XY)), setter("offset", 2**62 - 1), 2),
        (lines_array(FOUR_POINTS), pa.field("l", pa.list_(XY)), setter("offset", 2**62), 2),
        (lines_array(FOUR_POINTS, large=True), pa.field("l", pa.large_list(XY)), setter("offset", 2**61), 2),
        (lines_array(FOUR_POINTS), pa.field("l", pa.list_(XY)), setter("offset", 2**61, path=(0, 0)), 2),
        (
            lines_array(FOUR_POINTS),
            pa.field("l", pa.list_(XY), metadata=LINESTRING),
            setter("offset", 2**61, path=(0, 0)),
            2,
        ),
    ],
    ids=[
        "view_honest",
        "view_buffers_2_40",
        "view_buffers_2_60",
        "view_buffers_2_61",
        "list_unsliced",
        "list_offset_2_62_minus_1",
        "list_offset_2_62",
        "large_list_offset_2_61",
        "x_offset_2_61",
        "geoarrow_x_offset_2_61",
    ],
)
def test_sizes_and_offsets_no_memory_can_back_fail_the_import(array, field, patch, status):
    """The buffers behind these claims hold only the unsliced data: the
    import refuses each claim before it sizes memory or computes an address
    from it, and releases the array."""
    call = Call(array, field, patch=patch)
    assert call.status == status
    assert not call.array_kept


def lines_at_large_offsets(rows, large, skip):
    """`rows` as a list array each of whose levels starts `skip` entries into
    real buffers: the list's offset, its offsets' values, the struct's offset
    and the columns' offsets are all `skip` or more."""
    import numpy as np

    whole = lines_array(rows, large)
    points = whole.values
    pad = np.full(3 * skip, np.nan)
    columns = [pa.array(np.concatenate([pad, points.field(k).to_numpy()])).slice(skip) for k in ("x", "y")]
    values = pa.StructArray.from_arrays(columns, names=["x", "y"]).slice(skip)
    offsets = whole.offsets.to_numpy()
    offsets = np.concatenate([np.zeros(skip, offsets.dtype), offsets + skip])
    valid = np.concatenate([np.ones(skip, bool), whole.is_valid().to_numpy(zero_copy_only=False)])
    padded = pa.Array.from_buffers(
        whole.type, skip + len(rows), [pa.array(valid).buffers()[1], pa.py_buffer(offsets)], children=[values]
    )
    sliced = padded.slice(skip)
    sliced.validate(full=True)
    assert sliced.offset == skip and values.offset == skip and columns[0].offset == skip
    assert sliced.equals(whole)
    return whole, sliced


@pytest.mark.parametrize("large", [False, True], ids=["list", "large_list"])
@pytest.mark.parametrize("metadata", [LINESTRING, None], ids=["geoarrow", "plain"])
def test_slices_at_large_real_offsets_read_the_same_rows(large, metadata):
    rows = [square(0, 0, 1), None, square(1, 0, 1), [(5, 5)], square(0, 1, 1)]
    whole, sliced = lines_at_large_offsets(rows, large, skip=1 << 20)
    field = pa.field("l", whole.type, metadata=metadata)
    expected, got = Call(whole, field), Call(sliced, field)
    assert expected.status == got.status == 0
    assert len(expected.result) == 3
    assert got.result.equals(expected.result)


# Metadata that claims INT32_MAX pairs and whose first key length is -1.
HUGE_PAIR_COUNT_THEN_NEGATIVE_KEY = struct.pack("=ii", 2**31 - 1, -1)


LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]


def guard_child_table(raw):
    """Moves the child table of `raw` to the end of a page followed by an
    unreadable one, so that a read past its last entry faults instead of
    finding stray bytes."""
    page = mmap.PAGESIZE
    region = mmap.mmap(-1, 2 * page)
    base = ctypes.addressof(ctypes.c_char.from_buffer(region))
    n = len(raw.children)
    table = (ctypes.c_void_p * n).from_address(base + page - n * ctypes.sizeof(ctypes.c_void_p))
    for i, c in enumerate(raw.children):
        table[i] = ctypes.addressof(c.schema)
    assert LIBC.mprotect(base + page, page, 0) == 0, os.strerror(ctypes.get_errno())
    raw.schema.children = ctypes.addressof(table)
    raw.guard = region  # keeps the pages mapped


def struct_child_count(count, release_first=True):
    """The lines schema whose struct claims `count` children over its table
    of two, which ends at an unreadable page; the first child is released if
    `release_first`."""
    schema = raw_lines_schema()
    item = schema.children[0]
    guard_child_table(item)
    item.schema.n_children = count
    if release_first:
        item.children[0].schema.release = None
    return schema


@pytest.mark.parametrize(
    "make_schema",
    [
        lambda: raw_lines_schema(metadata=HUGE_PAIR_COUNT_THEN_NEGATIVE_KEY),
        lambda: raw_lines_schema(x_metadata=HUGE_PAIR_COUNT_THEN_NEGATIVE_KEY),
        lambda: struct_child_count(2**40),
    ],
    ids=["top_metadata", "column_metadata", "struct_children"],
)
def test_counts_beyond_what_follows_them_fail_the_schema_import(make_schema):
    """Each count claims far more entries than follow it. A pair count is
    charged to the text bound before any pair is read, and a child count
    fails at the first child that does not hold: the import ends (status 2)
    before the count sizes anything, and the array stays with the caller."""
    call = Call(lines_array([square(0, 0, 1)]), make_schema())
    assert call.status == 2
    assert call.array_kept and call.schema_kept


def repeated_tower(levels):
    """The lines schema whose x column is a tower of `levels` structs, each
    listing the level below twice: 2^(levels + 1) - 1 fields walked as a tree."""
    x = RawSchema("g", "x")
    for _ in range(levels):
        x = RawSchema("+s", "x", [x, x])
    return RawSchema("+l", "lines", [RawSchema("+s", "item", [x, RawSchema("g", "y")])])


def item_shared_by_struct_and_list(struct_first):
    """A struct holding the lines list and, before or after it, the list's
    own item struct again."""
    lines = raw_lines_schema()
    item = lines.children[0]
    return RawSchema("+s", "both", [item, lines] if struct_first else [lines, item])


def wide_struct(columns):
    """A struct of `columns` Float64 columns: columns + 1 fields."""
    return RawSchema("+s", "wide", [RawSchema("g", f"c{i}") for i in range(columns)])


def empty_column_format():
    xy = [RawSchema("", "x"), RawSchema("g", "y")]
    return RawSchema("+l", "lines", [RawSchema("+s", "item", xy)])


@pytest.mark.parametrize(
    "make_schema",
    [
        lambda: repeated_tower(30),
        lambda: item_shared_by_struct_and_list(False),
        lambda: item_shared_by_struct_and_list(True),
        lambda: struct_child_count(2**62, release_first=False),
        lambda: struct_child_count(2**60, release_first=False),
        lambda: struct_child_count(4097, release_first=False),
        lambda: wide_struct(4096),
        lambda: RawSchema("", "lines"),
        empty_column_format,
    ],
    ids=[
        "tower_of_30_levels",
        "item_in_a_list_then_a_struct",
        "item_in_a_struct_then_a_list",
        "child_count_2_62",
        "child_count_2_60",
        "child_count_beyond_the_field_bound",
        "4097_fields",
        "empty_format",
        "empty_column_format",
    ],
)
def test_schemas_that_are_not_small_trees_fail_the_schema_import(make_schema):
    """A schema listed twice anywhere (the tower would hold 2^31 - 1 fields
    walked as a tree), a child count beyond what any table holds or beyond
    the 4096 fields a schema may have, or an empty format: status 2 at once,
    with nothing read past the two entries of a child table (a read there
    faults), and the array stays with the caller."""
    call = Call(lines_array([square(0, 0, 1)]), make_schema())
    assert call.status == 2
    assert call.array_kept and call.schema_kept


def test_schema_of_4096_fields_imports():
    """At the field bound the schema imports; the struct is no line input (11)."""
    array = pa.StructArray.from_arrays([pa.array([], pa.float64())] * 4095, names=[f"c{i}" for i in range(4095)])
    call = Call(array, wide_struct(4095))
    assert call.status == 11
    assert not call.array_kept


def encode_metadata(pairs):
    """Key-value metadata in the C Data Interface encoding."""
    out = struct.pack("<i", len(pairs))
    for key, value in pairs:
        out += struct.pack("<i", len(key)) + key + struct.pack("<i", len(value)) + value
    return out


def struct_sharing(columns, what, size):
    """A struct of `columns` Float64 columns that all point at one text: a
    name of `size` bytes, a metadata blob with one value of `size` bytes or
    with `size` / 8 empty pairs, or a timestamp format whose time zone has
    `size` bytes."""
    name, fmt, metadata = None, b"g", None
    if what == "name":
        name = b"n" * size
    elif what == "metadata_value":
        metadata = encode_metadata([(b"note", b"v" * size)])
    elif what == "metadata_pairs":
        metadata = encode_metadata([(b"", b"")] * (size // 8))
    else:
        fmt = b"tsu:" + b"z" * size
    shared_blob = ctypes.create_string_buffer(metadata, len(metadata)) if metadata else None
    cols = [RawSchema(fmt, name if name is not None else f"c{i}", metadata=shared_blob) for i in range(columns)]
    return RawSchema("+s", "wide", cols)


def empty_struct(columns):
    return pa.StructArray.from_arrays([pa.array([], pa.float64())] * columns, names=[f"c{i}" for i in range(columns)])


@pytest.mark.parametrize(
    "columns, what, size",
    [
        (4095, "name", 1 << 20),
        (4095, "name", 64 << 10),
        (4096, "name", 64 << 10),
        (4095, "metadata_value", 1 << 20),
        (4095, "metadata_pairs", 256 << 10),
        (4095, "format", 1 << 20),
    ],
    ids=["1mib_name", "64kib_name", "4097_fields_64kib_name", "1mib_metadata_value", "32768_metadata_pairs",
         "1mib_time_zone"],
)
def test_texts_shared_by_many_fields_fail_the_schema_import_at_once(columns, what, size):
    """Each field counts a shared text as its own, as a copy would: 4095
    columns sharing one 1 MiB name hold 4 GiB of names. Past the 32 MiB of
    text a schema may hold, the import refuses (status 2) at once, and the
    array stays with the caller."""
    schema = struct_sharing(columns, what, size)
    start = time.perf_counter()
    call = Call(empty_struct(columns), schema)
    elapsed = time.perf_counter() - start
    assert call.status == 2
    assert call.array_kept and call.schema_kept
    assert elapsed < 2.0, f"{elapsed:.2f} s"


@pytest.mark.parametrize("what", ["name", "metadata_value", "metadata_pairs", "format"])
def test_texts_shared_below_the_bound_still_import(what):
    """8 columns sharing 1 MiB (or 32,768 empty pairs, which count 64 bytes
    each) import; the struct is no line input (11)."""
    call = Call(empty_struct(8), struct_sharing(8, what, 256 << 10 if what == "metadata_pairs" else 1 << 20))
    assert call.status == 11
    assert not call.array_kept


def test_x_and_y_sharing_a_large_metadata_blob_polygonize_as_without():
    """An honest list<struct<x, y>> whose x and y point at one metadata blob
    with a 1 MiB value gives the polygons it gives without the metadata."""
    blob = encode_metadata([(b"note", b"v" * (1 << 20))])
    shared = ctypes.create_string_buffer(blob, len(blob))
    xy = [RawSchema("g", "x", metadata=shared), RawSchema("g", "y", metadata=shared)]
    with_blob = RawSchema("+l", "lines", [RawSchema("+s", "item", xy)])
    rows = [square(0, 0, 10), square(3, 3, 4)]
    got = Call(lines_array(rows), with_blob, FfiOptions(extract_only_polygonal=1))
    want = Call(lines_array(rows), raw_lines_schema(), FfiOptions(extract_only_polygonal=1))
    assert got.status == 0 and want.status == 0
    assert polygons(got) == polygons(want)
    assert len(polygons(got)) == 1


def test_hand_built_schema_imports():
    """The hand-built schema of the cases above is a valid input as it stands."""
    call = Call(lines_array([square(0, 0, 1)]), raw_lines_schema())
    assert call.status == 0 and len(call.result) == 1


@pytest.mark.parametrize(
    "text, status, kept",
    [
        ("{}", 0, False),
        ('{"pre_snap_tolerance": -1}', 6, False),
        ("", 1, True),
        ("{} trailing", 1, True),
        (b"{\"input_profile_id\": \"\xff\"}", 1, True),
        ('{"no_such_option": 1}', 1, True),
    ],
)
def test_json_options(text, status, kept):
    call = Call(lines_array([square(0, 0, 1)]), pa.field("l", pa.list_(XY)), json_text=text)
    assert call.status == status
    assert call.array_kept == kept


def test_json_defaults_match_a_zeroed_record():
    array = lines_array([square(0, 0, 1), square(1, 0, 1), square(0, 1, 1)])
    field = pa.field("l", pa.list_(XY), metadata=LINESTRING)
    from_json = Call(array, field, json_text="{}")
    from_record = Call(array, field, FfiOptions())
    assert from_json.status == from_record.status == 0
    assert from_json.result.equals(from_record.result)


def grid_lines(n):
    """A pre-noded n x n grid of unit cells: every unit edge is its own row."""
    rows = []
    for i in range(n + 1):
        for j in range(n):
            rows.append([(j, i), (j + 1, i)])
            rows.append([(i, j), (i, j + 1)])
    return lines_array(rows)


def test_eight_threads_call_at_once():
    array = grid_lines(12)
    field = pa.field("l", pa.list_(XY), metadata=LINESTRING)
    expected = Call(array, field)
    assert expected.status == 0 and len(expected.result) == 144
    results, errors = [None] * 8, []
    barrier = threading.Barrier(8)

    def work(k):
        try:
            barrier.wait()
            for _ in range(5):
                call = Call(array, field)
                assert call.status == 0
                call.result.validate(full=True)
                results[k] = call.result
        except Exception as exc:  # reported on the main thread
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert all(r.equals(expected.result) for r in results)


@pytest.mark.parametrize("name, lines, tolerance, text", RUNAWAYS, ids=[r[0] for r in RUNAWAYS])
def test_presnap_runaway_returns_the_topology_status(name, lines, tolerance, text):
    options = json.dumps({"node_input": True, "pre_snap_tolerance": tolerance})
    call = Call(lines_array(lines), pa.field("l", pa.list_(XY), metadata=LINESTRING), json_text=options)
    assert call.status == 8
    assert not call.array_kept


def test_presnap_of_ordinary_line_work_succeeds():
    options = json.dumps({"node_input": True, "pre_snap_tolerance": 0.01})
    call = Call(lines_array(ORDINARY), pa.field("l", pa.list_(XY), metadata=LINESTRING), json_text=options)
    assert call.status == 0
    assert len(polygons(call)) == 81
