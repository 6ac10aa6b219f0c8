#!/usr/bin/env bash
# Installs what is missing, builds agent.exe and runs it under Wine as an
# administrator would, on a simulated Windows machine (tools/sim_machine.py):
# three registered packages that carry components (Nmap with Zenmap, Ncat
# and Nping; OpenSSL and Python libraries in two others), a registered
# Python, and a stand-in for powershell.exe that answers the agent's
# scripts for that machine. It then uploads the inventory to the local
# inventory service (tools/inventory_service.py), whose test CA is trusted
# only inside a private mount namespace (root needed), and says where the
# service's page and database are. Then it rolls the agent out as a fleet
# would get it: the Windows Installer package installed under Wine with the
# service's address and a token (tools/package_demo.py), the task
# definitions, the configuration (tokens masked), the sync task's action
# and what the service stored. Everything it starts ends with it.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
cmake --preset windows -DQM_TESTS=ON >/dev/null || exit 1
cmake --build --preset windows -j "$(nproc)" --target agent package fake_powershell install_fake_powershell >/dev/null || exit 1

# A fresh Wine prefix each time: Wine keeps the trusted roots it first saw.
demo=$PWD/build/windows/demo
rm -rf "$demo"
mkdir -p "$demo"
/usr/bin/python3 tools/sim_machine.py --wine tools/wine-run.sh "$demo/wineprefix" --service "$demo" \
  build/windows/fakebin build/windows/agent.exe \
  -version -scan -component-report '-sync -config {config}'

echo
echo "=== The Windows Installer package ==="
/usr/bin/python3 tools/package_demo.py "$demo" build/windows/QuenmoraAgent-*-x64.msi build/windows/fakebin
