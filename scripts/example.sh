#!/usr/bin/env bash
# Installs everything needed, builds the example program and runs it on a few
# squares. Any arguments are passed on (an options JSON text).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/release polygonize_square
build/release/examples/polygonize_square "$@"
