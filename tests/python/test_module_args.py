"""Argument matching and conversion of polygonize and polygonize_with_options."""

import numpy as np
import pytest

from facetloom_core import (
    PolygonizeGeometryError,
    PolygonizeOptionsError,
    PolygonizeTypeError,
    polygonize,
    polygonize_with_options,
)

EMPTY_COORDS = np.zeros(0)
EMPTY_OFFSETS = np.zeros(0, np.uint32)


class FloatLike:
    def __float__(self):
        return 0.5


class IndexLike:
    def __index__(self):
        return 3


@pytest.mark.parametrize(
    "call",
    [
        lambda: polygonize(EMPTY_COORDS),
        lambda: polygonize(offsets=EMPTY_OFFSETS),
        lambda: polygonize(EMPTY_COORDS, EMPTY_OFFSETS, False, 1e-10, False, 2, None, False, "extra"),
        lambda: polygonize(EMPTY_COORDS, EMPTY_OFFSETS, nodes=True),
        lambda: polygonize(EMPTY_COORDS, EMPTY_OFFSETS, coords=EMPTY_COORDS),
        lambda: polygonize_with_options(EMPTY_COORDS, EMPTY_OFFSETS, 2, None, None, "extra"),
        lambda: polygonize_with_options(EMPTY_COORDS, EMPTY_OFFSETS, options=None),
        lambda: polygonize_with_options(EMPTY_COORDS, EMPTY_OFFSETS, 2, stride=2),
    ],
    ids=["missing-offsets", "missing-coords", "too-many", "unknown-kw", "duplicate",
         "wo-too-many", "wo-unknown-kw", "wo-duplicate"],
)
def test_argument_matching_raises_the_standard_type_error(call):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert "polygonize" in str(info.value)


# (keyword arguments over valid empty buffers, exception class, argument named)
CONVERSION_ERRORS = [
    (dict(coords=[0.0, 1.0]), TypeError, "coords"),
    (dict(coords=np.zeros(4, np.float32)), TypeError, "coords"),
    (dict(coords=np.zeros((2, 2))), TypeError, "coords"),
    (dict(coords=np.zeros(4, ">f8")), TypeError, "coords"),
    (dict(offsets=np.zeros(1)), TypeError, "offsets"),  # whole-number floats still rejected
    (dict(offsets=np.zeros(1, np.int32)), TypeError, "offsets"),
    (dict(offsets=np.zeros(1, np.uint64)), TypeError, "offsets"),
    (dict(node=1), TypeError, "node"),
    (dict(node=None), TypeError, "node"),
    (dict(node=np.int64(1)), TypeError, "node"),
    (dict(snap="0.1"), TypeError, "snap"),
    (dict(snap=None), TypeError, "snap"),
    (dict(extract_only_polygonal=0), TypeError, "extract_only_polygonal"),
    (dict(stride=2.0), TypeError, "stride"),
    (dict(stride="2"), TypeError, "stride"),
    (dict(stride=256), OverflowError, "stride"),
    (dict(stride=-1), OverflowError, "stride"),
    (dict(stride=2**70), OverflowError, "stride"),
    (dict(line_ids=np.zeros(1, np.int64)), TypeError, "line_ids"),
    (dict(line_ids=[1]), TypeError, "line_ids"),
    (dict(report_mode="yes"), TypeError, "report_mode"),
]


@pytest.mark.parametrize("kwargs, cls, name", CONVERSION_ERRORS,
                         ids=[f"{list(k)[0]}-{i}" for i, (k, _, _) in enumerate(CONVERSION_ERRORS)])
def test_conversion_errors_name_the_argument(kwargs, cls, name):
    args = dict(coords=EMPTY_COORDS, offsets=EMPTY_OFFSETS)
    args.update(kwargs)
    with pytest.raises(cls) as info:
        polygonize(**args)
    assert type(info.value) is cls
    assert f"'{name}'" in str(info.value)


def test_conversions_run_in_parameter_order():
    # Every argument is bad: the first in parameter order is reported.
    bad = dict(coords=[1.0], offsets=[0], node=1, snap="x", extract_only_polygonal=1, stride=-1,
               line_ids=[0], report_mode=1)
    order = ["coords", "offsets", "node", "snap", "extract_only_polygonal", "stride", "line_ids", "report_mode"]
    good = dict(coords=EMPTY_COORDS, offsets=EMPTY_OFFSETS, node=False, snap=0.0, extract_only_polygonal=False,
                stride=2, line_ids=None, report_mode=False)
    for i, name in enumerate(order):
        args = {**good, **{n: bad[n] for n in order[i:]}}
        with pytest.raises((TypeError, OverflowError)) as info:
            polygonize(**args)
        assert f"'{name}'" in str(info.value)


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(node=np.True_, snap=0.0),
        dict(node=np.bool_(False), extract_only_polygonal=np.True_, report_mode=np.False_),
        dict(snap=1),
        dict(snap=np.float32(0.25)),
        dict(snap=FloatLike()),
        dict(snap=float("nan")),  # converted here; the option rules judge it
        dict(stride=np.uint8(2)),
        dict(stride=IndexLike(), coords=np.array([np.nan, 0.0, 0.0, 1.0, 1.0, 1.0])),
        dict(line_ids=None),
        dict(line_ids=np.array([4], np.uint32)),
    ],
)
def test_accepted_argument_forms(kwargs):
    # A NaN coordinate passes every argument and buffer check and is the
    # first thing the pipeline rejects, so reaching that error shows that
    # the arguments were accepted.
    args = dict(coords=np.array([np.nan, 0.0, 1.0, 1.0]), offsets=np.array([0], np.uint32))
    args.update(kwargs)
    with pytest.raises(PolygonizeGeometryError, match="^line coordinates must be finite$"):
        polygonize(**args)


def test_line_ids_of_any_length_without_lines():
    out = polygonize(EMPTY_COORDS, EMPTY_OFFSETS, line_ids=np.zeros(5, np.uint32))
    assert out["polygons"] == []


@pytest.mark.parametrize("stride", [0, 1, 4, 255, True])
def test_strides_that_convert_but_are_not_2_or_3(stride):
    with pytest.raises(PolygonizeTypeError) as info:
        polygonize(EMPTY_COORDS, EMPTY_OFFSETS, stride=stride)
    assert info.value.args == ("stride must be 2 or 3",)


def test_option_rules_report_a_negative_grid_with_the_full_text():
    with pytest.raises(PolygonizeTypeError) as info:
        polygonize(EMPTY_COORDS, EMPTY_OFFSETS, node=True, snap=-1.0)
    (message,) = info.value.args
    assert message.startswith("Invalid argument type for precision_model.grid_size: expected ")
    assert message.endswith(", got -1")


def test_snap_is_converted_even_when_node_is_off():
    with pytest.raises(TypeError, match="'snap'"):
        polygonize(EMPTY_COORDS, EMPTY_OFFSETS, node=False, snap=[1.0])


def test_conversion_error_keeps_the_original_as_its_cause():
    with pytest.raises(TypeError) as info:
        polygonize(EMPTY_COORDS, EMPTY_OFFSETS, snap="x")
    assert isinstance(info.value.__cause__, TypeError)


# ---- polygonize_with_options

@pytest.mark.parametrize(
    "kwargs, cls, name",
    [
        (dict(options_json=b"{}"), TypeError, "options_json"),
        (dict(options_json=1), TypeError, "options_json"),
        (dict(stride=300), OverflowError, "stride"),
        (dict(line_ids=np.zeros(1)), TypeError, "line_ids"),
        (dict(coords=None), TypeError, "coords"),
    ],
)
def test_with_options_conversion_errors(kwargs, cls, name):
    args = dict(coords=EMPTY_COORDS, offsets=EMPTY_OFFSETS)
    args.update(kwargs)
    with pytest.raises(cls) as info:
        polygonize_with_options(**args)
    assert type(info.value) is cls
    assert f"'{name}'" in str(info.value)


def test_options_json_that_cannot_be_utf8_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError) as info:
        polygonize_with_options(EMPTY_COORDS, EMPTY_OFFSETS, options_json="\ud800")
    assert any("options_json" in note for note in getattr(info.value, "__notes__", []))


def test_line_ids_are_converted_before_the_options_text_is_read():
    with pytest.raises(TypeError, match="'line_ids'"):
        polygonize_with_options(EMPTY_COORDS, EMPTY_OFFSETS, options_json="", line_ids=np.zeros(1))


def test_str_subclass_is_accepted_as_options_text():
    class Text(str):
        pass

    with pytest.raises(PolygonizeOptionsError, match="^Invalid options json: "):
        polygonize_with_options(EMPTY_COORDS, EMPTY_OFFSETS, options_json=Text("not json"))


@pytest.mark.parametrize("text", ["", "not json", "[", '{"node_input": 3}'])
def test_unparsable_options_text(text):
    with pytest.raises(PolygonizeOptionsError) as info:
        polygonize_with_options(EMPTY_COORDS, EMPTY_OFFSETS, options_json=text)
    (message,) = info.value.args
    assert message.startswith("Invalid options json: ")
    assert len(message) > len("Invalid options json: ")


def test_no_options_text_runs_with_defaults():
    out = polygonize_with_options(EMPTY_COORDS, EMPTY_OFFSETS)
    assert "diagnostics" not in out
    out = polygonize_with_options(EMPTY_COORDS, EMPTY_OFFSETS, 2, None, None)
    assert "diagnostics" not in out


def test_report_mode_adds_diagnostics():
    out = polygonize(EMPTY_COORDS, EMPTY_OFFSETS)
    assert "diagnostics" not in out and len(out) == 9
    out = polygonize(EMPTY_COORDS, EMPTY_OFFSETS, report_mode=True)
    assert len(out) == 10 and list(out)[-1] == "diagnostics"
    assert isinstance(out["diagnostics"], dict)


def test_options_text_none_and_empty_object_agree():
    coords = np.array([0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0, 0.0, 0.0])
    offsets = np.array([0], np.uint32)
    a = polygonize_with_options(coords, offsets, options_json=None)
    b = polygonize_with_options(coords, offsets, options_json="{}")
    assert list(a) == list(b)
    assert np.array_equal(a["flat_coords"], b["flat_coords"])
    assert a["polygons"] == b["polygons"]


def test_unknown_option_key_is_rejected_only_at_the_top_level():
    with pytest.raises(PolygonizeOptionsError, match="^Invalid options json: .*not_an_option"):
        polygonize_with_options(EMPTY_COORDS, EMPTY_OFFSETS, options_json='{"not_an_option": 1}')
    out = polygonize_with_options(EMPTY_COORDS, EMPTY_OFFSETS, options_json='{"noding": {"not_a_field": 1}}')
    assert out["polygons"] == []


def test_options_text_reaches_the_pipeline():
    out = polygonize_with_options(EMPTY_COORDS, EMPTY_OFFSETS,
                                  options_json='{"diagnostics": {"enabled": true}}')
    assert "diagnostics" in out


def test_node_flag_reaches_the_pipeline():
    # A '#' of four lines that cross without shared vertices: only noding
    # finds the square in the middle.
    lines = [(-1.0, 0.0, 2.0, 0.0), (-1.0, 1.0, 2.0, 1.0), (0.0, -1.0, 0.0, 2.0), (1.0, -1.0, 1.0, 2.0)]
    coords = np.array([v for line in lines for v in line])
    offsets = np.array([0, 2, 4, 6], np.uint32)
    assert polygonize(coords, offsets)["polygons"] == []
    for kwargs in (dict(node=True), dict(node=True, snap=0.0), dict(node=np.True_, snap=0.5)):
        (square,) = polygonize(coords, offsets, **kwargs)["polygons"]
        assert sorted(square.exterior[:-1]) == [(0.0, 0.0), (0.0, 1.0), (1.0, 0.0), (1.0, 1.0)]
