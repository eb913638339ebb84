"""Buffer checks of the two functions and the segments built from the buffers."""

import numpy as np
import pytest

from facetloom_core import PolygonizeGeometryError, PolygonizeTypeError, polygonize, polygonize_with_options

NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned"


def u32(*values):
    return np.array(values, dtype=np.uint32)


def misaligned_float64(n):
    raw = np.zeros(n * 8 + 1, dtype=np.uint8)
    view = raw[1:].view(np.float64)
    assert not view.flags.aligned
    return view


# (coords, offsets, stride, line_ids, exact PolygonizeTypeError message)
SHAPE_ERRORS = [
    (np.zeros(4), u32(0), 4, None, "stride must be 2 or 3"),
    (np.zeros(7), u32(0), 3, None, "Coordinates array length 7 is not a multiple of stride 3"),
    (np.zeros(6), u32(0, 1, 2), 2, u32(1, 2), "line_ids length 2 does not match line count 3"),
    (np.zeros(8), u32(2, 1), 2, None,
     "Invalid offsets: start offset (2) is greater than end offset (1) at index 0"),
    (np.zeros(6), u32(5), 2, None,
     "Invalid offsets: start offset (5) is greater than end offset (3) at index 0"),
    (np.zeros(4), u32(0, 3), 2, None,
     "Invalid offsets: calculated end offset 6 exceeds coordinate capacity 4 for stride 2"),
    (np.zeros(9), u32(0, 1, 4), 3, None,
     "Invalid offsets: calculated end offset 12 exceeds coordinate capacity 9 for stride 3"),
    # A line past the first bad one is never reached: the first bad line wins.
    (np.zeros(8), u32(0, 2, 1, 9), 2, None,
     "Invalid offsets: start offset (2) is greater than end offset (1) at index 1"),
    # 2**31 * 2 wraps to 0 in 32 bits; the end offset must still be caught.
    (np.zeros(4), u32(0, 2**31), 2, None,
     "Invalid offsets: calculated end offset 4294967296 exceeds coordinate capacity 4 for stride 2"),
    (np.zeros(6), u32(0, 2**32 - 1), 3, None,
     "Invalid offsets: calculated end offset 12884901885 exceeds coordinate capacity 6 for stride 3"),
]


@pytest.mark.parametrize("coords, offsets, stride, line_ids, message", SHAPE_ERRORS)
def test_buffer_shape_errors(coords, offsets, stride, line_ids, message):
    with pytest.raises(PolygonizeTypeError) as info:
        polygonize(coords, offsets, stride=stride, line_ids=line_ids)
    assert info.value.args == (message,)
    with pytest.raises(PolygonizeTypeError) as info:
        polygonize_with_options(coords, offsets, stride=stride, line_ids=line_ids)
    assert info.value.args == (message,)


LAYOUT_ERRORS = {
    "coords-step-2": lambda: dict(coords=np.zeros(8)[::2]),
    "coords-reversed": lambda: dict(coords=np.arange(4.0)[::-1]),
    "coords-misaligned": lambda: dict(coords=misaligned_float64(4)),
    "offsets-reversed": lambda: dict(offsets=u32(0, 1)[::-1]),
    "offsets-step-2": lambda: dict(offsets=u32(0, 0, 1, 0)[::2]),
    "line-ids-step-2": lambda: dict(line_ids=u32(7, 0, 8, 0)[::2]),
    "line-ids-reversed": lambda: dict(line_ids=u32(7, 8)[::-1]),
}


@pytest.mark.parametrize("make", LAYOUT_ERRORS.values(), ids=LAYOUT_ERRORS.keys())
def test_arrays_that_cannot_be_read_in_place_raise_type_error(make):
    args = dict(coords=np.zeros(4), offsets=u32(0, 1), line_ids=u32(1, 2))
    args.update(make())
    with pytest.raises(TypeError) as info:
        polygonize(**args)
    assert type(info.value) is TypeError
    assert str(info.value) == NOT_CONTIGUOUS


def test_layout_is_checked_before_the_stride():
    with pytest.raises(TypeError) as info:
        polygonize(np.zeros(8)[::2], u32(0), stride=7)
    assert type(info.value) is TypeError


def test_line_ids_layout_is_checked_after_the_coordinate_length():
    with pytest.raises(PolygonizeTypeError, match="not a multiple"):
        polygonize(np.zeros(5), u32(0), line_ids=u32(1, 0)[::2])


def accepted(coords, offsets, **kwargs):
    """True when the buffers pass every check: a NaN in the first line then
    reaches the pipeline's finiteness check, which needs no later stage."""
    try:
        polygonize(coords, offsets, **kwargs)
    except PolygonizeGeometryError as e:
        return e.args == ("line coordinates must be finite",)
    return True


NAN = np.nan


@pytest.mark.parametrize(
    "coords, offsets",
    [
        (np.zeros(8)[::2][:0], u32()),  # empty strided view: flags are not looked at
        (np.zeros(0), u32(0, 0, 0)[::2][:0]),
        (np.array([NAN, 0.0, 1.0, 1.0]), u32(0, 0)[::-1][:1]),  # one element: any step reads right
        (np.array([NAN, 0.0, 1.0, 1.0, 5.0, 5.0])[::-1][::-1], u32(0)),  # double reversal is forward
        (np.asfortranarray(np.array([NAN, 0.0, 1.0, 1.0])), u32(0)),
    ],
)
def test_views_that_are_safe_to_read_pass(coords, offsets):
    assert accepted(coords, offsets)


def test_subclass_of_ndarray_is_accepted():
    class Coords(np.ndarray):
        pass

    assert accepted(np.array([NAN, 0.0, 1.0, 1.0]).view(Coords), u32(0))


def test_read_only_arrays_are_accepted_and_left_untouched():
    coords = np.array([NAN, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 0.0])
    offsets = u32(0)
    for array in (coords, offsets):
        array.setflags(write=False)
    before = coords.copy()
    assert accepted(coords, offsets)
    assert np.array_equal(coords, before, equal_nan=True)


def test_non_finite_coordinates_pass_the_buffer_checks_and_fail_in_the_pipeline():
    for bad in (np.inf, -np.inf, np.nan):
        with pytest.raises(PolygonizeGeometryError) as info:
            polygonize(np.array([0.0, 0.0, bad, 1.0]), u32(0))
        assert info.value.args == ("line coordinates must be finite",)
    with pytest.raises(PolygonizeGeometryError):
        polygonize(np.array([0.0, 0.0, 0.0, 1.0, 1.0, bad]), u32(0), stride=3)


# ---- segment building (through the test hooks)

# (coords length, offsets, stride, line_ids, segment index ranges expected as (first vertex, line id))
SEGMENT_CASES = [
    (10, [0, 2, 2], 2, None, [(0, 0), (2, 0), (3, 0)]),  # 1 + 0 + 2 segments
    (6, [1], 2, None, [(1, 0)]),  # vertex 0 belongs to no line and is never read
    (8, [], 2, None, []),  # no lines at all
    (8, [], 2, [1, 2, 3], []),  # no lines: any line_ids length
    (9, [0], 3, None, [(0, 0), (1, 0)]),
    (8, [0, 1, 2, 3], 2, None, []),  # one-vertex lines
    (8, [0, 4], 2, [5, 6], [(0, 5), (1, 5), (2, 5)]),  # a line ending exactly at the vertex count
    (12, [0, 3], 2, [0, 2**32 - 1], [(0, 0), (1, 0), (3, 2**32 - 1), (4, 2**32 - 1)]),
]


@pytest.mark.parametrize("length, offsets, stride, line_ids, expected", SEGMENT_CASES)
def test_segments_per_line(module_test_hooks, length, offsets, stride, line_ids, expected):
    coords = [float(v) for v in range(length)]
    got = module_test_hooks.segments(coords, offsets, stride, line_ids)
    want = []
    for vertex, line_id in expected:
        a = coords[vertex * stride:(vertex + 1) * stride]
        b = coords[(vertex + 1) * stride:(vertex + 2) * stride]
        za, zb = (a[2], b[2]) if stride == 3 else (0.0, 0.0)
        want.append((a[0], a[1], za, b[0], b[1], zb, line_id))
    assert got == want


def test_stride_2_segments_carry_positive_zero_z(module_test_hooks):
    (seg,) = module_test_hooks.segments([0.0, 0.0, 1.0, 1.0], [0], 2, None)
    assert str(seg[2]) == str(seg[5]) == "0.0"  # +0.0, not -0.0


def test_segment_builder_reports_the_first_bad_line(module_test_hooks):
    with pytest.raises(Exception) as info:
        module_test_hooks.segments([0.0] * 8, [0, 2, 1, 9], 2, None)
    assert type(info.value).__name__ == "PolygonizeTypeError"
    assert info.value.args == ("Invalid offsets: start offset (2) is greater than end offset (1) at index 1",)


@pytest.mark.parametrize("length, offsets, stride, line_ids, expected", SEGMENT_CASES[:3])
def test_segment_count_reaches_the_report(length, offsets, stride, line_ids, expected):
    coords = np.arange(length, dtype=np.float64)
    out = polygonize(coords, u32(*offsets), stride=stride, line_ids=line_ids, report_mode=True)
    assert out["diagnostics"]["input_segment_count"] == len(expected)
