#!/usr/bin/env bash
# Installs what is missing, builds agent.exe and runs it under Wine as an
# administrator would, on a simulated Windows machine (tools/sim_machine.py):
# three registered packages that carry components (Nmap with Zenmap, Ncat
# and Nping; OpenSSL and Python libraries in two others), a registered
# Python, and a stand-in for powershell.exe that answers the agent's
# scripts for that machine. Everything it starts ends with it.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
cmake --preset windows -DQM_TESTS=ON >/dev/null || exit 1
cmake --build --preset windows -j "$(nproc)" --target agent fake_powershell >/dev/null || exit 1

prefix=$PWD/build/windows/demo-wineprefix
stop_wine() { WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT

python3 tools/sim_machine.py --wine tools/wine-run.sh "$prefix" build/windows/fakebin build/windows/agent.exe \
  -version -scan -component-report
