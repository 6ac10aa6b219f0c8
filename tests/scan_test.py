#!/usr/bin/env python3
"""`agent -scan -collector=registry` as a user runs it, on a simulated
machine (tools/sim_machine.py) whose Windows PowerShell is the stand-in
(tools/fake_powershell), each script's answer given here.

Usage: scan_test.py FAKE_DIR AGENT
       scan_test.py --wine WINE_RUN PREFIX FAKE_DIR AGENT.EXE"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools'))
import sim_machine  # noqa: E402

REGISTRY = (
    r'\xef\xbb\xbf [{"name":"Zeta Tool","version":"2.0","publisher":"Zeta","source":"registry"},'
    r'{"name":"  Alpha  ","version":" 1.0 ","publisher":"A","source":"registry"},'
    r'{"name":"   ","version":"9","publisher":"","source":"registry"},'
    r'{"name":"Zeta Tool","version":"2.0","publisher":"Zeta","source":"registry"},'
    r'{"NAME":"Caf\\u00e9","Version":"3","extra":1,"source":"registry"}]\r\n'
)
OSMETA = r'{"os_name":"Windows 10 Pro","os_major":"10","os_minor":"0","os_build":"22631","os_revision":"4317"}\r\n'


def main():
    target, _ = sim_machine.target_from_args(sys.argv[1:])
    machine = target.new_machine()
    try:
        failures = scan_scenarios(machine)
    finally:
        target.remove()
    for f in failures:
        print('FAIL:', f, file=sys.stderr)
    print(f'scan test: {"failed" if failures else "ok"}')
    sys.exit(1 if failures else 0)


def scan_scenarios(machine):
    # Only what each scenario says answers the scripts.
    machine.env.clear()
    env = {}
    failures = []

    def run(args, env):
        return machine.run(args, env, timeout=100)

    def check(cond, what):
        if not cond:
            failures.append(what)

    # A working stand-in: a full inventory.
    env_ok = dict(env, FAKE_PS_REGISTRY_STDOUT=REGISTRY, FAKE_PS_OSMETA_STDOUT=OSMETA,
                  FAKE_PS_REGISTRY_STDERR='progress noise', FAKE_PS_ANCHORS_STDOUT=r'\xef\xbb\xbf[]\r\n')
    r = run(['-scan', '-collector=registry'], env_ok)
    check(r.returncode == 0, f'scan exit status {r.returncode}: {r.stderr!r}')
    if r.returncode == 0:
        doc = json.loads(r.stdout.decode('utf-8'))
        check(doc.get('os') == 'windows' and doc.get('arch') == 'amd64', f'os/arch: {doc}')
        check(doc.get('hostname'), 'no hostname')
        check(doc.get('os_name') == 'Windows 11 Pro', f"os_name {doc.get('os_name')!r}")
        check(doc.get('os_version') == '10.0.22631.4317', f"os_version {doc.get('os_version')!r}")
        check(doc.get('os_build') == '22631', f"os_build {doc.get('os_build')!r}")
        check(re.fullmatch(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ', doc.get('collected_at', '')),
              f"collected_at {doc.get('collected_at')!r}")
        want = [
            {'name': 'Alpha', 'version': '1.0', 'publisher': 'A', 'source': 'registry'},
            {'name': 'Café', 'version': '3', 'publisher': '', 'source': 'registry'},
            {'name': 'Zeta Tool', 'version': '2.0', 'publisher': 'Zeta', 'source': 'registry'},
        ]
        check(doc.get('software') == want, f"software {doc.get('software')}")

    # The OS metadata script fails: the inventory goes on without it.
    env_nometa = dict(env_ok, FAKE_PS_OSMETA_EXIT='1')
    r = run(['-scan', '-collector=registry'], env_nometa)
    check(r.returncode == 0, f'scan without metadata: exit status {r.returncode}: {r.stderr!r}')
    if r.returncode == 0:
        doc = json.loads(r.stdout.decode('utf-8'))
        check(not {'os_name', 'os_version', 'os_build'} & doc.keys(), f'metadata keys present: {doc}')

    # The registry script fails: one error line, nothing on standard output.
    env_fail = dict(env, FAKE_PS_REGISTRY_STDERR=r'Get-ItemProperty : denied\r\n', FAKE_PS_REGISTRY_EXIT='1')
    r = run(['-scan', '-collector=registry'], env_fail)
    want_err = 'Quenmora Agent: coleta Windows falhou: exit status 1 (PowerShell stderr: Get-ItemProperty : denied)\n'
    check(r.returncode == 1, f'failing scan exit status {r.returncode}')
    check(r.stdout == b'', f'failing scan printed {r.stdout!r}')
    check(r.stderr.decode('utf-8', 'replace').replace('\r\n', '\n').endswith(want_err), f'failing scan: {r.stderr!r}')

    # The anchors script throws: the whole inventory fails with its stage.
    env_anchors = dict(env_ok, FAKE_PS_ANCHORS_EXIT='1',
                       FAKE_PS_ANCHORS_STDERR=r'QUENMORA_COMPONENT_ERROR type=System.Security.SecurityException;line=70\r\n')
    r = run(['-scan', '-collector=registry'], env_anchors)
    want_err = ('Quenmora Agent: component collection failed at installation_anchors: PowerShell exception '
                'System.Security.SecurityException, script line 70; full inventory not sent\n')
    check(r.returncode == 1 and r.stdout == b'', f'failing anchors: {r.returncode} {r.stdout!r}')
    check(r.stderr.decode('utf-8', 'replace').replace('\r\n', '\n').endswith(want_err), f'failing anchors: {r.stderr!r}')

    return failures


if __name__ == '__main__':
    main()
