#!/usr/bin/env bash
# Installs everything needed, then builds and runs every test: the C++ suite,
# the same suite under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# Python tests (the extension module and the C exports through ctypes).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

JOBS=$(nproc)
PY=${PYTHON:-python3}

echo "== C++ tests (release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DFACETLOOM_BUILD_BENCH=ON >/dev/null
ninja -C build/release -j "$JOBS"
ctest --test-dir build/release --output-on-failure -j "$JOBS"

echo "== C++ tests (ASan + UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFACETLOOM_SANITIZE=ON \
      -DFACETLOOM_BUILD_BENCH=OFF >/dev/null
ninja -C build/asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS"

if [ -d tests/python ] && ls tests/python/test_*.py >/dev/null 2>&1; then
  echo "== Python tests"
  # Builds and installs facetloom_core with the facetloom package; the same
  # build also makes the test-only module _facetloom_test_hooks (never installed).
  CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" "$PY" -m pip install -q --no-build-isolation \
    --config-settings=cmake.define.FACETLOOM_PYTHON_TEST_HOOKS=ON .
  hooks=$(ls -d build/python/*/src/python 2>/dev/null | head -n 1)
  if [ -z "$hooks" ] || ! ls "$hooks"/_facetloom_test_hooks*.so >/dev/null 2>&1; then
    echo "test.sh: the module test hooks were not built" >&2
    exit 1
  fi
  export FACETLOOM_TEST_HOOKS_DIR="$PWD/$hooks"
  export FACETLOOM_FFI_LIB="$PWD/build/release/libfacetloom.so"
  "$PY" -m pytest -q tests/python
fi
