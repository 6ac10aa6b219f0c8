#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test:
# the tree's formatting, the Linux stand-in with AddressSanitizer and UBSan,
# then agent.exe and its tests under Wine. Ends with one line counting all
# tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
summary=()
run_preset() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  local log
  log=$(mktemp)
  local rc=0
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log" || rc=$?
  [ "${PIPESTATUS[0]:-0}" = 0 ] || rc=1
  summary+=("$preset: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)")
  grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -n 1 |
    sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/' >>"$counts"
  rm -f "$log"
  return $rc
}

counts=$(mktemp)
status=0

# The tree's formatting (.clang-format), before anything is built.
format=ok
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 /usr/bin/clang-format --dry-run -Werror; then
  format="files differ from .clang-format (run: git ls-files '*.cpp' '*.h' | xargs clang-format -i)"
  status=1
fi
run_preset linux-asan || status=1
run_preset windows || status=1

failed=0
total=0
while read -r f t; do
  failed=$((failed + f))
  total=$((total + t))
done <"$counts"
rm -f "$counts"
printf '%s\n' "${summary[@]}"
echo "format: $format"
echo "all targets: $((total - failed)) passed, $failed failed"
exit $status
