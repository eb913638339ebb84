"""Several threads making their first call at once in a fresh interpreter.

The first calls build process-wide values (the NumPy interface, the buffer
owner type, the result type and json lookups) behind once-only cells whose
builders run Python code; a thread waiting on a cell while holding the
interpreter lock would deadlock the process."""

import subprocess
import sys
import textwrap

import pytest

SCRIPT = """
import sys, threading
import numpy as np
sys.setswitchinterval(1e-6)  # switch threads as often as possible

import facetloom_core

THREADS = 8
coords = np.array({coords}, dtype=np.float64)
offsets = np.array({offsets}, dtype=np.uint32)
barrier = threading.Barrier(THREADS)
results = [None] * THREADS

def summary(out):
    report = out.get("diagnostics", {{}})
    report = {{k: v for k, v in report.items() if k != "phase_times"}}
    return (out["flat_coords"].tolist(), out["ring_offsets"].tolist(), out["polygon_offsets"].tolist(),
            out["flat_line_ids"].tolist(), [(p.exterior, p.holes) for p in out["polygons"]],
            out["dangles"], out["cut_edges"], out["invalid_rings"], report)

def work(i):
    barrier.wait()
    try:
        results[i] = summary(facetloom_core.polygonize(coords, offsets, report_mode=True))
    except BaseException as e:
        results[i] = ("raised", type(e).__name__, str(e))

threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
for t in threads:
    t.start()
for t in threads:
    t.join()
assert all(r is not None for r in results), results
assert all(r == results[0] for r in results), results
print(repr(results[0]))
"""

SQUARE = [0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0, 0.0, 0.0]


@pytest.mark.parametrize(
    "coords, offsets",
    [
        pytest.param([], [], id="empty"),
        pytest.param(SQUARE, [0], id="square"),
    ],
)
def test_first_calls_from_eight_threads_at_once(coords, offsets):
    code = textwrap.dedent(SCRIPT.format(coords=coords, offsets=offsets))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "raised" not in proc.stdout


ONCE_SCRIPT = """
import sys, threading, time
sys.path.insert(0, {hooks_dir!r})
import _facetloom_test_hooks as hooks

def failing():
    raise ValueError("first build fails")

try:
    hooks.once_probe(failing)
except ValueError:
    pass
else:
    raise SystemExit("the failing initialiser did not raise")

calls = []

def slow():
    calls.append(threading.get_ident())
    # Lets the interpreter lock go, then needs it back: a waiter that held
    # the lock while waiting for the cell would stop this forever.
    time.sleep(0.3)
    return object()

barrier = threading.Barrier(8)
results = [None] * 8

def work(i):
    barrier.wait()
    results[i] = hooks.once_probe(slow)

threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
for t in threads:
    t.start()
for t in threads:
    t.join()
assert len(calls) == 1, calls
assert all(r is results[0] for r in results), results
assert hooks.once_probe(failing) is results[0]
print("ok")
"""


def test_once_cell_waits_without_the_interpreter_lock(module_test_hooks):
    import os

    code = ONCE_SCRIPT.format(hooks_dir=os.path.dirname(module_test_hooks.__file__))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stdout.strip() == "ok"
