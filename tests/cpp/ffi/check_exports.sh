#!/bin/sh
# Fails unless the shared library's dynamic symbol table defines exactly the
# three C entry points. Usage: check_exports.sh <nm> <library>
set -eu
expected="polygonize_ffi polygonize_result_free polygonize_with_options_ffi"
actual=$("$1" -D --defined-only "$2" | awk '{print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exported: $actual" >&2
  echo "expected: $expected" >&2
  exit 1
fi
