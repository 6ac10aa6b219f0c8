#!/usr/bin/env python3
"""The agent's Windows Installer package under Wine, a fresh prefix per
scenario, and its signing.

  lifecycle  install (an older package built here from the same source)
             with both properties, the sync task's action against the local
             inventory service, upgrade with a new enrollment token, a
             reinstall without properties, a refused downgrade, uninstall
  failures   a bad URL, a missing URL: each fails with the agent's message
             and leaves nothing installed; a folder of another owner on
             the configuration's path is moved aside and the package installs
  maintenance  a failed maintenance run keeps both tasks; the roll-out
             values re-applied leave an enrolled device as it is, and
             REENROLL=1 stores the token; a repair without configuration
  refusals   another service for an enrolled device, without and with a
             new token, then the feature removed; a per-user installation
  proxy      PROXY_URL written on a first installation, kept by a repair,
             replaced by a new one; a bad one refused, nothing changed
  purge      uninstallation keeps the configuration; PURGE_CONFIG=1 removes
             its folder, never through a link inside it or in its place
  upgrades   from an older version: without properties where the
             configuration is missing, keeping the folder chosen first, with
             an INSTALLDIR that wins; an uninstallation that completes
             although a task cannot be removed
  signing    agent.exe and a package signed with a throwaway certificate,
             verified by osslsigncode (no Wine)

Wine fires no task trigger and keeps neither the actions nor the triggers
of a registered task: the test reads the definitions the actions wrote in
the installer's log, checks that Wine holds a task of each name, and runs
the sync task's action itself.

Usage: package_test.py SCENARIO --work DIR --msi PKG.msi --exe agent.exe --actions ACTIONS.dll
                       --fakebin DIR --wine-run tools/wine-run.sh
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))  # local_service: the service with a CA Wine trusts
from package_failures import failures_scenario  # noqa: E402
from package_harness import failures  # noqa: E402
from package_lifecycle import lifecycle  # noqa: E402
from package_maintenance import maintenance, refusals  # noqa: E402
from package_proxy import proxy_scenario  # noqa: E402
from package_purge import purge  # noqa: E402
from package_signing import signing  # noqa: E402
from package_upgrades import upgrades  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=["lifecycle", "failures", "maintenance", "refusals", "proxy", "purge",
                                         "upgrades", "signing"])
    ap.add_argument("--work", required=True)
    ap.add_argument("--msi", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--actions", required=True)
    ap.add_argument("--fakebin")
    ap.add_argument("--wine-run")
    args = ap.parse_args()
    {"lifecycle": lifecycle, "failures": failures_scenario, "maintenance": maintenance, "refusals": refusals,
     "proxy": proxy_scenario, "purge": purge, "upgrades": upgrades, "signing": signing}[args.scenario](args)
    if failures:
        print("%d check(s) failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
