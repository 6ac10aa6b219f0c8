#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, when missing,
# and PowerShell 7 for the script tests. Safe to run again: it only installs
# what is absent.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format git
  googletest libgtest-dev libbenchmark-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libre2-dev
  unicode-data python3 openssl
  g++-mingw-w64-x86-64-posix wine64
  wixl msitools osslsigncode
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# PowerShell 7 for the tests that run the agent's scripts in a real engine:
# a .NET tool, pinned, in the checkout's own cache folder (never the
# system's). It needs the machine's .NET SDK.
pwsh_version=7.6.9
pwsh_dir="$(cd "$(dirname "$0")/.." && pwd)/.cache/powershell"
if [ ! -x "$pwsh_dir/pwsh" ] || [ ! -d "$pwsh_dir/.store/powershell/$pwsh_version" ]; then
  if ! command -v dotnet >/dev/null 2>&1; then
    echo "setup: the .NET SDK (dotnet) is missing: it installs PowerShell $pwsh_version, which the script tests run;" \
      "install the .NET SDK and run scripts/setup.sh again" >&2
    exit 1
  fi
  echo "setup: installing PowerShell $pwsh_version into $pwsh_dir" >&2
  export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
  if [ -e "$pwsh_dir/pwsh" ]; then
    dotnet tool uninstall PowerShell --tool-path "$pwsh_dir" >/dev/null
  fi
  if ! dotnet tool install PowerShell --version "$pwsh_version" --tool-path "$pwsh_dir" >/dev/null; then
    echo "setup: PowerShell $pwsh_version could not be installed (dotnet tool install failed);" \
      "the script tests need it" >&2
    exit 1
  fi
  # One first start on its own, so that the tests, which start several at
  # once, do not each build PowerShell's first-run caches side by side.
  POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off "$pwsh_dir/pwsh" -NoLogo -NoProfile -NonInteractive \
    -Command '$null = Get-Command Test-Path, Get-ChildItem, Get-ItemProperty, ConvertTo-Json' >/dev/null 2>&1 || true
fi
