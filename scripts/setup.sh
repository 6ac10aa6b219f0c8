#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, when missing.
# Safe to run again: it only calls apt-get when something is absent.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev git
  googletest libgtest-dev libbenchmark-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libre2-dev
  unicode-data python3 openssl
  g++-mingw-w64-x86-64-posix wine64
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js and npm may come from elsewhere than Debian: only their commands count.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The PowerShell syntax check of the agent's scripts (tree-sitter grammar
# run by web-tree-sitter), pinned by its lock file.
ps_syntax="$(dirname "$0")/../tools/ps-syntax"
if [ ! -d "$ps_syntax/node_modules/web-tree-sitter" ] || [ ! -d "$ps_syntax/node_modules/tree-sitter-powershell" ]; then
  (cd "$ps_syntax" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
fi
