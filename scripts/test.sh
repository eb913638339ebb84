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
  "$PY" -m pip install -q --no-build-isolation . 
  export FACETLOOM_FFI_LIB="$PWD/build/release/libfacetloom.so"
  "$PY" -m pytest -q tests/python
fi
