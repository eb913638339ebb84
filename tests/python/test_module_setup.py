"""Import surface of facetloom_core, its exception classes, the mapping of
errors to exceptions, and the panic exception for failures outside the core."""

import gc
import importlib
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import facetloom_core

CLASS_NAMES = [
    "PolygonizeTypeError",
    "PolygonizeGeometryError",
    "PolygonizeOptionsError",
    "PolygonizeTopologyError",
]
ALL = CLASS_NAMES + ["polygonize", "polygonize_with_options"]
PANIC_TEXT = "an unexpected failure occurred in the polygonization core"


def run_python(code, timeout=120):
    """Runs code in a fresh interpreter; returns the completed process."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def test_all_lists_the_six_names_in_order_and_nothing_else_is_added():
    assert facetloom_core.__all__ == ALL
    standard = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__all__"}
    assert set(dir(facetloom_core)) - standard == set(ALL)
    assert facetloom_core.__doc__ == ""


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_exception_class_shape(name):
    cls = getattr(facetloom_core, name)
    assert cls.__name__ == name
    assert cls.__module__ == "facetloom_core"
    assert cls.__bases__ == (Exception,)
    assert cls.__doc__ is None
    assert not issubclass(cls, (TypeError, ValueError))
    others = [getattr(facetloom_core, n) for n in CLASS_NAMES if n != name]
    assert not any(issubclass(cls, o) or issubclass(o, cls) for o in others)


@pytest.mark.parametrize(
    "name, signature",
    [
        (
            "polygonize",
            "(coords, offsets, node=False, snap=1e-10, extract_only_polygonal=False, stride=2, "
            "line_ids=None, report_mode=False)",
        ),
        ("polygonize_with_options", "(coords, offsets, stride=2, options_json=None, line_ids=None)"),
    ],
)
def test_function_shape(name, signature):
    fn = getattr(facetloom_core, name)
    assert fn.__name__ == name
    assert fn.__module__ == "facetloom_core"
    assert fn.__text_signature__ == signature
    assert fn.__doc__ is None


def test_executing_the_definition_twice_shares_the_classes():
    # A module with multi-phase initialisation is created and executed anew
    # by every import that does not find it in sys.modules. The import looks
    # in the loaded module's own folder first, so it runs the same library.
    def fresh_import():
        del sys.modules["facetloom_core"]
        sys.path.insert(0, os.path.dirname(facetloom_core.__file__))
        try:
            return importlib.import_module("facetloom_core")
        finally:
            sys.path.pop(0)
            sys.modules["facetloom_core"] = facetloom_core

    first = fresh_import()
    second = fresh_import()
    assert first is not second
    assert first.__all__ == ALL and second.__all__ == ALL
    assert first.__all__ is not second.__all__
    for name in CLASS_NAMES:
        assert getattr(first, name) is getattr(second, name) is getattr(facetloom_core, name)


def test_reimport_after_collection_reuses_live_classes():
    # If adding a class to the module took over the class's only reference,
    # each collected module would release it once: the count drops, and a
    # later import hands out a freed object.
    proc = run_python(
        """
        import gc, sys, weakref
        import numpy as np
        import facetloom_core
        name = "PolygonizeTypeError"
        first_id = id(getattr(facetloom_core, name))
        counts = []
        for _ in range(4):
            ref = weakref.ref(sys.modules["facetloom_core"])
            del sys.modules["facetloom_core"]
            del facetloom_core
            gc.collect()
            assert ref() is None, "module object was not collected"
            import facetloom_core
            cls = getattr(facetloom_core, name)
            assert id(cls) == first_id and cls.__name__ == name
            counts.append(sys.getrefcount(cls))
            del cls
            try:
                facetloom_core.polygonize(np.zeros(4), np.zeros(1, np.uint32), stride=4)
            except facetloom_core.PolygonizeTypeError as e:
                assert str(e) == "stride must be 2 or 3"
        assert len(set(counts)) == 1, counts
        print("ok")
        """
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ok"


# (variant, fields, exception class name or builtin, exact message)
ERROR_TABLE = [
    (
        "InvalidArgumentType",
        ("pre_snap_tolerance", "a finite non-negative number", "-1"),
        "PolygonizeTypeError",
        "Invalid argument type for pre_snap_tolerance: expected a finite non-negative number, got -1",
    ),
    ("InvalidGeometry", ("line coordinates must be finite",), "PolygonizeGeometryError",
     "line coordinates must be finite"),
    ("InvalidBufferShape", ("stride must be 2 or 3",), "PolygonizeTypeError", "stride must be 2 or 3"),
    ("UnsupportedOptionCombination", ("some combination",), "PolygonizeOptionsError", "some combination"),
    ("TopologyFailure", ("faces do not close",), "PolygonizeTopologyError", "faces do not close"),
    ("ZConflict", (1.0, -0.0, [3, 7]), "PolygonizeTopologyError",
     "Z conflict at (1, -0) from input lines [3, 7]"),
    ("ZConflict", (float("nan"), 2.5, []), "PolygonizeTopologyError",
     "Z conflict at (NaN, 2.5) from input lines []"),
    ("NodingValidationFailure", (0, 12, "segments cross"), "PolygonizeTopologyError",
     "Noding validation failed between output segments 0 and 12: segments cross"),
    ("InternalInvariantViolation", ("broken",), RuntimeError, "broken"),
    ("ArrowError", ("bad array",), ValueError, "bad array"),
    ("NullPointer", ("array",), ValueError, "array"),
    ("Panic", ("boom",), RuntimeError, "boom"),
]


@pytest.mark.parametrize("variant, fields, expected, message", ERROR_TABLE,
                         ids=[f"{row[0]}-{i}" for i, row in enumerate(ERROR_TABLE)])
def test_error_to_exception_table(module_test_hooks, variant, fields, expected, message):
    hooks = module_test_hooks
    with pytest.raises(BaseException) as info:
        hooks.raise_error(variant, *fields)
    exc = info.value
    if isinstance(expected, str):
        # The hooks module has its own copy of the process-wide cells, so
        # compare the class by name and shape rather than identity.
        assert type(exc).__name__ == expected
        assert type(exc).__module__ == "facetloom_core"
        assert type(exc).__bases__ == (Exception,)
    else:
        assert type(exc) is expected
    assert exc.args == (message,)
    assert str(exc) == message


def test_failure_inside_the_trap_is_a_runtime_error_with_the_fixed_text(module_test_hooks):
    hooks = module_test_hooks
    with pytest.raises(RuntimeError) as info:
        hooks.trapped_failure()
    assert type(info.value) is RuntimeError
    assert str(info.value) == PANIC_TEXT


def test_failure_outside_the_trap_is_the_panic_exception(module_test_hooks):
    hooks = module_test_hooks
    with pytest.raises(BaseException) as info:
        hooks.failure_outside_trap("lost invariant")
    exc = info.value
    assert not isinstance(exc, Exception)
    assert type(exc).__name__ == "PanicException"
    assert type(exc).__bases__ == (BaseException,)
    assert str(exc) == "lost invariant"
    assert not hasattr(facetloom_core, "PanicException")


def test_numpy_interface_that_fails_to_load_raises_the_panic_exception_then_recovers():
    proc = run_python(
        """
        import sys
        for name in ("numpy._core._multiarray_umath", "numpy.core._multiarray_umath"):
            sys.modules[name] = None
        import facetloom_core
        try:
            facetloom_core.polygonize(object(), object())
        except Exception as e:
            raise SystemExit(f"caught as Exception: {type(e).__name__}: {e}")
        except BaseException as e:
            assert type(e).__name__ == "PanicException", type(e)
            assert "NumPy" in str(e), str(e)
        for name in ("numpy._core._multiarray_umath", "numpy.core._multiarray_umath"):
            del sys.modules[name]
        import numpy as np
        # The failed set-up left its cell empty: this call loads NumPy.
        out = facetloom_core.polygonize(np.zeros(0), np.zeros(0, np.uint32))
        assert out["polygons"] == []
        print("ok")
        """
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stdout.strip() == "ok"


def test_pipeline_errors_reach_python_with_their_class():
    coords = np.array([0.0, 0.0, np.nan, 1.0])
    with pytest.raises(facetloom_core.PolygonizeGeometryError) as info:
        facetloom_core.polygonize(coords, np.array([0], np.uint32))
    assert info.value.args == ("line coordinates must be finite",)
    gc.collect()


# Errors the pipeline returns for real input: (options text, stride, coords,
# offsets, line ids, class name, exact message or its prefix ending in "...")
PIPELINE_ERRORS = [
    ('{"pre_snap_tolerance": -1.0}', 2, [], [], None, "PolygonizeTypeError",
     "Invalid argument type for pre_snap_tolerance: expected a finite non-negative number, got -1"),
    ('{"pre_snap_tolerance": 0.5}', 2, [], [], None, "PolygonizeOptionsError",
     "pre_snap_tolerance requires node_input=true"),
    ('{"z": {"policy": "ErrorOnConflict"}}', 3,
     [0.0, 0.0, 1.0, 1.0, 0.0, 1.0, 1.0, 0.0, 2.0, 2.0, 0.0, 2.0], [0, 2], [3, 7], "PolygonizeTopologyError",
     "Z conflict at (1, 0) from input lines [3, 7]"),
    pytest.param(
        '{"noding": {"guarantee": "Validate"}}', 2, [0.0, 0.0, 2.0, 2.0, 0.0, 2.0, 2.0, 0.0], [0, 2], None,
        "PolygonizeTopologyError", "Noding validation failed between output segments ...",
    ),
]


@pytest.mark.parametrize("options, stride, coords, offsets, line_ids, name, message", PIPELINE_ERRORS,
                         ids=["type", "options", "z-conflict", "noding-validation"])
def test_pipeline_errors_reach_python_as_their_class(options, stride, coords, offsets, line_ids, name, message):
    ids = None if line_ids is None else np.array(line_ids, np.uint32)
    with pytest.raises(getattr(facetloom_core, name)) as info:
        facetloom_core.polygonize_with_options(np.array(coords, np.float64), np.array(offsets, np.uint32),
                                               stride=stride, options_json=options, line_ids=ids)
    (text,) = info.value.args
    if message.endswith("..."):
        assert text.startswith(message[:-3])
    else:
        assert text == message
