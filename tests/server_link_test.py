#!/usr/bin/env python3
"""End-to-end tests of the server link: the agent binary and the exchange
harness against the local inventory service, through the real HTTPS stack.

The agent trusts the service's test CA only through the system's store, so
the script re-runs itself in a private mount namespace (local_service.py).
The cases, in the order they run: the exchange (server_link_exchange.py),
the proxy named by proxy_url (server_link_proxy.py), enrollment, upload
and heartbeat (server_link_enrollment.py), the
configuration's folder and file (server_link_config_file.py), then -sync
through the binary and the secrets in every output, here.

Usage: server_link_test.py [--windows] --work DIR --agent AGENT --exchange HARNESS
                           [--binary-sync]
"""
import argparse
import json
import os
import shutil
import sys

from local_service import ENROLL, ENROLL_OTHER, enter_private_namespace, start_service, stop_service
from server_link_config_file import (test_concurrent_sync, test_decoder_faults, test_file_checks,
                                     test_read_only_enrolled, test_store_failures, test_windows_folder_checks)
from server_link_enrollment import test_enrolled_device, test_state_table
from server_link_exchange import test_exchange
from server_link_harness import Env, ProxyTrap, check, failures, outputs, read
from server_link_proxy import test_proxy


def test_binary_sync(env, info, a):
    """-sync through the binary, once collection works on this target."""
    p = a.cfg("binary-sync", {"api_base_url": a.base(), "enrollment_token": ENROLL})
    code, out, err = a.binary(["-sync", "-config", env.path(p)])
    check("binary: -sync enrolls and uploads", code == 0 and out.startswith("Inventário enviado: "), (code, out, err))
    check("binary: -sync file after", list(json.loads(read(p)).keys()) == ["api_base_url", "device_id",
                                                                           "device_token"], read(p))


def test_no_secret_in_output(a):
    secrets_seen = {ENROLL, ENROLL_OTHER, "device-SECRET-token-value", "SECRET"}
    for root, _, files in os.walk(a.dir):
        for f in files:
            if f == "config.json":
                try:
                    tok = json.loads(read(os.path.join(root, f))).get("device_token", "").strip()
                except ValueError:
                    continue
                if tok:
                    secrets_seen.add(tok)
    leaks = [s for s in secrets_seen for o in outputs if s and s in o]
    check("no token in any output or error (%d texts, %d tokens)" % (len(outputs), len(secrets_seen)), not leaks,
          leaks)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--windows", action="store_true")
    ap.add_argument("--work", required=True)
    ap.add_argument("--agent", required=True)
    ap.add_argument("--exchange", required=True)
    ap.add_argument("--binary-sync", action="store_true")
    args = ap.parse_args()
    enter_private_namespace()
    env = Env(args)
    if os.environ.get("QM_E2E_KEEP") != "1":
        shutil.rmtree(env.work, ignore_errors=True)
    os.makedirs(env.work, exist_ok=True)
    svc, info = start_service(env.work)
    trap = ProxyTrap()
    try:
        test_exchange(env, info, trap)
        test_proxy(env, info, trap)
        a, enrolled = test_state_table(env, info)
        test_enrolled_device(env, info, a, enrolled)
        test_decoder_faults(env, a)
        test_read_only_enrolled(env, info, a)
        if env.windows:
            test_windows_folder_checks(env, info, a)
        else:
            test_store_failures(env, info, a)
        test_file_checks(env, info, a)
        test_concurrent_sync(env, info, a)
        if args.binary_sync:
            test_binary_sync(env, info, a)
        test_no_secret_in_output(a)
    finally:
        trap.stop.set()
        stop_service(svc, env.prefix if env.windows else None)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
