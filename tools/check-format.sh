#!/usr/bin/env bash
# Fails when a C++ file of the tree (*.cc, *.h) is not as clang-format, with
# the tree's .clang-format, writes it, and says which command mends it.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format not found (bash tools/install-deps.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.cc' '*.h')
mapfile -t drifted < <(clang-format --dry-run --Werror "${files[@]}" 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#drifted[@]} -gt 0 ]; then
  printf 'check-format: not formatted: %s\n' "${drifted[@]}" >&2
  echo "check-format: run: clang-format -i ${drifted[*]}" >&2
  exit 1
fi
