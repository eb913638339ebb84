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


def grid(n):
    """n x n unit cells from n + 1 horizontal and n + 1 vertical lines that
    pass through every crossing, so the grid needs no noding."""
    import numpy as np

    k = n + 1
    t = np.arange(k, dtype=np.float64)
    rows = np.empty((k, k, 2))
    rows[:, :, 0] = t[None, :]
    rows[:, :, 1] = t[:, None]
    coords = np.concatenate([rows.reshape(-1), rows[:, :, ::-1].reshape(-1)])
    return np.ascontiguousarray(coords), (np.arange(2 * k) * k).astype(np.uint32)


@pytest.mark.parametrize("enabled_before", [True, False])
def test_another_thread_reads_and_toggles_the_collector_during_a_large_build(monkeypatch, enabled_before):
    # Halfway through building a large result, the building thread waits
    # (without the interpreter lock) while a second thread reads the
    # collector's state and flips it. The second thread must read the state
    # the caller left, and its flip must stand after the call.
    import gc
    import threading

    import facetloom.types
    import facetloom_core

    n = 120
    real = facetloom.types.SimplePolygon
    made = [0]
    asked, answered = threading.Event(), threading.Event()
    seen = []

    def polygon(*args):
        made[0] += 1
        if made[0] == n * n // 2:
            asked.set()
            assert answered.wait(20)
        return real(*args)

    def other_thread():
        if asked.wait(20):
            seen.append(gc.isenabled())
            (gc.disable if enabled_before else gc.enable)()
        answered.set()

    monkeypatch.setattr(facetloom.types, "SimplePolygon", polygon)
    coords, offsets = grid(n)
    was = gc.isenabled()
    (gc.enable if enabled_before else gc.disable)()
    other = threading.Thread(target=other_thread)
    other.start()
    try:
        out = facetloom_core.polygonize(coords, offsets)
        after = gc.isenabled()
    finally:
        answered.set()
        other.join(20)
        (gc.enable if was else gc.disable)()
    assert len(out["polygons"]) == n * n
    assert seen == [enabled_before]
    assert after is not enabled_before
