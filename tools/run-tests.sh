#!/usr/bin/env bash
# Installs what is needed, checks the includes against the layer list of
# docs/design.md (tools/check-layers.py) and the C++ files against
# .clang-format (tools/check-format.sh), builds Quorvane in a normal, an
# ASan+UBSan and a TSan configuration, and runs every test: all of them in the
# first two (ASan with leak detection), the tests labelled "threads" under
# TSan. Last, each fuzz target runs a few seconds from its seed corpus
# (tools/run-fuzz.sh, clang's libFuzzer).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
jobs=$(nproc)

python3 tools/check-layers.py
bash tools/check-format.sh

build() {  # build <dir> <sanitizer> [more cmake arguments]
  local dir=$1 sanitizer=$2
  shift 2
  cmake -S . -B "$dir" -DQUORVANE_SANITIZE="$sanitizer" -DQUORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# The benchmarks are built (not run) once, in the normal build.
build build/normal "" -DQUORVANE_BENCH=ON
(cd build/normal && ctest --output-on-failure -j "$jobs")

build build/asan address -DQUORVANE_BENCH=OFF
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs")

build build/tsan thread -DQUORVANE_BENCH=OFF
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" -L threads)

bash tools/run-fuzz.sh 5
