#!/usr/bin/env bash
# Installs everything a fresh Debian machine needs to build and test facetloom.
# Idempotent: each package is installed only when it is missing.
set -euo pipefail

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

APT_PACKAGES=(g++ cmake ninja-build pkg-config libtbb-dev libboost1.81-dev
              nlohmann-json3-dev libgtest-dev)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

PY=${PYTHON:-python3}
PY_PACKAGES=("numpy>=2" "pyarrow" "pytest" "scikit-build-core>=0.10")
need_py=()
"$PY" -c "import numpy, sys; sys.exit(0 if int(numpy.__version__.split('.')[0]) >= 2 else 1)" 2>/dev/null || need_py+=("numpy>=2")
"$PY" -c "import pyarrow" 2>/dev/null || need_py+=("pyarrow")
"$PY" -c "import pytest" 2>/dev/null || need_py+=("pytest")
"$PY" -c "import scikit_build_core" 2>/dev/null || need_py+=("scikit-build-core>=0.10")
if [ "${#need_py[@]}" -gt 0 ]; then
  echo "setup: pip installing ${need_py[*]}"
  "$PY" -m pip install -q "${need_py[@]}"
fi
