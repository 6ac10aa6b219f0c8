#!/usr/bin/env bash
# Builds the optimised Linux stand-in and runs the benchmarks, then a whole
# -scan of a large simulated machine (bench/scan_bench.py).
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
echo "== scan_bench"
/usr/bin/python3 bench/scan_bench.py build/linux
