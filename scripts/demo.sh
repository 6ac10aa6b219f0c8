#!/usr/bin/env bash
# Installs what is missing, builds agent.exe and runs it under Wine as an
# administrator would on a Windows machine.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
cmake --preset windows -DQM_TESTS=OFF >/dev/null || exit 1
cmake --build --preset windows -j "$(nproc)" --target agent >/dev/null || exit 1

prefix=build/windows/demo-wineprefix
run() {
  echo "\$ agent.exe $*"
  tools/wine-run.sh "$prefix" build/windows/agent.exe "$@"
  echo "(exit status $?)"
  echo
}
run -version
run -scan
