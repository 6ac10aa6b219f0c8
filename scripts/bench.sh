#!/usr/bin/env bash
# Builds the optimised Linux stand-in and runs the benchmarks.
# Usage: scripts/bench.sh [BENCHMARK-FLAGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"
for b in build/linux/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" "$@"
done
