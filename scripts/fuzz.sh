#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for SECONDS (default
# 60), starting from its seed corpus in fuzz/corpus/NAME. Findings are
# written to build/fuzz/findings/.
# Usage: scripts/fuzz.sh [SECONDS] [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
seconds=${1:-60}
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
mkdir -p build/fuzz/findings
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in build/fuzz/fuzz/fuzz_*; do [ -x "$f" ] && names+=("$(basename "$f")"); done
fi
for name in "${names[@]}"; do
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  echo "== $name ($seconds s)"
  build/fuzz/fuzz/"$name" -max_total_time="$seconds" -artifact_prefix=build/fuzz/findings/"$name"- \
    -print_final_stats=1 "$corpus"
done
