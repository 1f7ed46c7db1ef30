#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang (ASan+UBSan) and runs
# each for a few seconds from its seed corpus in fuzz/corpus/<target>/. New
# inputs go to a scratch folder, so the tree stays as it is. Without clang
# it says so and does nothing. Usage: tools/run-fuzz.sh [seconds per target]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-5}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "run-fuzz: no clang++, fuzz targets not built"
  exit 0
fi
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DQUORVANE_FUZZ=ON -DQUORVANE_SANITIZE=address -DQUORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target fuzz_targets
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
passed=0
failed=0
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  binary=$(find build/fuzz/fuzz -maxdepth 1 -name "$name" -type f | head -n 1)
  if [ -z "$binary" ]; then
    echo "run-fuzz: $name not built"
    failed=$((failed + 1))
    continue
  fi
  mkdir -p "$scratch/$name"
  if TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1 "$binary" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -artifact_prefix="$scratch/$name-" "$scratch/$name" "$seeds" \
       >"$scratch/$name.log" 2>&1; then
    passed=$((passed + 1))
    echo "run-fuzz: $name ok ($(grep -c . "$scratch/$name.log") log lines)"
  else
    failed=$((failed + 1))
    echo "run-fuzz: $name FAILED"
    tail -n 40 "$scratch/$name.log"
    for artifact in "$scratch/$name"-*; do
      [ -e "$artifact" ] && { echo "input:"; od -c "$artifact" | head -n 20; }
    done
  fi
done
echo "run-fuzz: $passed targets clean, $failed with findings"
[ "$failed" -eq 0 ]
