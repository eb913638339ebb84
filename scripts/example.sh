#!/usr/bin/env bash
# Installs everything needed, builds and installs the Python package
# (facetloom_core and facetloom), then polygonizes a small street grid from
# NumPy buffers, prints a summary and writes an SVG picture of the blocks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

PY=${PYTHON:-python3}
"$PY" -m pip install -q --no-build-isolation .
mkdir -p build/example
"$PY" examples/street_grid.py build/example/street_grid.svg
