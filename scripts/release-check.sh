#!/usr/bin/env bash
# Run before a release: builds agent.exe twice from the same commit, each
# time from a fresh export in a folder of another name and length, with no
# compiler cache, and checks that both builds give the same bytes. Prints
# the SHA-256 to publish beside the release.
# Usage: scripts/release-check.sh [COMMIT]   (default: HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build SOURCE_FOLDER: exports the commit there, builds agent.exe, prints its SHA-256.
build() {
  local src=$1
  mkdir -p "$src"
  git archive "$commit" | tar -x -C "$src"
  (
    cd "$src"
    unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
    export CCACHE_DISABLE=1
    cmake --preset windows -DQM_TESTS=OFF >/dev/null
    cmake --build --preset windows --target agent >/dev/null
  )
  cmake -E sha256sum "$src/build/windows/agent.exe" | cut -d' ' -f1
}

first=$(build "$work/a/src")
second=$(build "$work/second-build/quenmora-agent")
if [ "$first" != "$second" ]; then
  echo "release-check: commit $commit: the two builds differ ($first, $second)" >&2
  exit 1
fi
echo "release-check: commit $commit: both builds identical"
echo "$first  agent.exe"
