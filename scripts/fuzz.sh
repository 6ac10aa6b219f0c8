#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, optimised, with AddressSanitizer and
# UBSan) and runs each in turn, starting from its committed corpus
# fuzz/corpus/NAME; the targets that read JSON get fuzz/json.dict.
# Findings are written to build/fuzz/findings/, new inputs to
# build/fuzz/corpus/NAME.
# Usage: scripts/fuzz.sh [SECONDS] [NAME...]    each target for SECONDS (default 60)
#        FUZZ_RUNS=N scripts/fuzz.sh [SECONDS] [NAME...]
#                                               each target for N executions,
#                                               SECONDS bounding it (0: no bound)
#        scripts/fuzz.sh merge [NAME...]        minimises fuzz/corpus/NAME together
#                                               with build/fuzz/corpus/NAME (-set_cover_merge=1);
#                                               inputs kept under a name of their own (a past
#                                               finding) stay as they are
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mode=run
if [ "${1:-}" = merge ]; then
  mode=merge
  shift
  seconds=0
else
  seconds=${1:-60}
  shift || true
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
mkdir -p build/fuzz/findings
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in build/fuzz/fuzz/fuzz_*; do [ -x "$f" ] && names+=("$(basename "$f")"); done
fi
json_targets=" fuzz_component_metadata fuzz_config fuzz_installation_anchors fuzz_json_read fuzz_os_metadata "
json_targets+="fuzz_osquery_json fuzz_powershell_json fuzz_reply "
for name in "${names[@]}"; do
  bin=build/fuzz/fuzz/$name
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus" "fuzz/corpus/$name"
  opts=(-artifact_prefix=build/fuzz/findings/"$name"- -print_final_stats=1)
  [[ $json_targets == *" $name "* ]] && opts+=(-dict=fuzz/json.dict)
  if [ "$mode" = merge ]; then
    merged=$(mktemp -d)
    echo "== $name: merging"
    "$bin" -set_cover_merge=1 "${opts[@]}" "$merged" "fuzz/corpus/$name" "$corpus"
    find "fuzz/corpus/$name" -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{40}' -delete
    cp "$merged"/* "fuzz/corpus/$name"/
    rm -rf "$merged"
    continue
  fi
  [ -n "${FUZZ_RUNS:-}" ] && opts+=(-runs="$FUZZ_RUNS")
  echo "== $name (${FUZZ_RUNS:+$FUZZ_RUNS runs, }${seconds} s)"
  "$bin" -max_total_time="$seconds" "${opts[@]}" "$corpus" "fuzz/corpus/$name"
done
