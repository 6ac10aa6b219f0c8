#!/usr/bin/env python3
"""A simulated Windows machine on which the real agent runs, on either
target, with the powershell stand-in (tools/fake_powershell) as its Windows
PowerShell, answering its scripts; on Linux the real PowerShell 7 may answer
them instead, from the same machine data (Machine.use_real_powershell).

The machine holds three registered packages with component files in their
folders, the registry's and osquery's lists of installed programs, and what
the scripts answer for them (sim_content.py). The agent is installed into
the machine (Quenmora\\agent[.exe]) so that osqueryi.exe can be put beside
it. The machine itself, its files, its scripts' answers and the agent's
expected output, is in sim_model.py; where the agent runs, on Linux or
under Wine, in sim_targets.py.

As a program it runs the agent on a fresh machine, once per command:
  sim_machine.py [--wine WINE_RUN PREFIX] [--service DIR] FAKE_DIR AGENT 'ARGS' ['ARGS'...]
With --service it first starts the local inventory service
(tools/inventory_service.py) with its work files in DIR, trusted through the
system's certificate bundle in a private mount namespace (as the server-link
tests do; the Wine prefix must then be fresh), and writes the machine's
config.json for it; "{config}" in a command stands for that file's path.
"""
import json
import os
import shlex
import ssl
import sys
import urllib.request

from sim_content import CONFIG, PACKAGES, REGISTERED_PYTHON
from sim_targets import target_from_args
# What the tests and the benchmark take from here.
from sim_content import PE, USER_HIVE, compact, sort_key  # noqa: F401
from sim_targets import LinuxTarget  # noqa: F401
from sim_model import origin_rows  # noqa: F401

HERE = os.path.dirname(os.path.abspath(__file__))


def service_link():
    sys.path.insert(0, os.path.join(HERE, '..', 'tests'))
    import local_service
    return local_service


def service_page(info):
    """The service's page of devices and their software."""
    context = ssl.create_default_context(cafile=info['ca'])
    with urllib.request.urlopen('https://127.0.0.1:%d/' % info['port'], context=context, timeout=10) as page:
        return page.read().decode('utf-8')


def masked_config(config):
    """The configuration as the file shows it, with its credentials masked:
    a demonstration prints what changed, never a token."""
    shown = {k: (f'<{len(v)} characters>' if k.endswith('_token') and v else v) for k, v in config.items()}
    return json.dumps(shown, indent=2)


def main():
    argv = sys.argv[1:]
    wine = argv[:3] if argv[:1] == ['--wine'] else []
    argv = argv[len(wine):]
    service_dir = None
    if argv[:1] == ['--service']:
        service_dir = os.path.abspath(argv[1])
        argv = argv[2:]
        service_link().enter_private_namespace()
    target, commands = target_from_args(wine + argv)
    name = 'agent.exe' if target.windows else 'agent'
    service = info = None
    if service_dir:
        service, info = service_link().start_service(service_dir)
    machine = target.new_machine()
    try:
        print(f'Simulated machine: {machine.host_root} (seen by the agent as {machine.win_root}\\)')
        print('Registered packages: ' + ', '.join(p[0] for p in PACKAGES) + f', {REGISTERED_PYTHON[0]}\n')
        if info:
            config = {'api_base_url': 'https://127.0.0.1:%d/api' % info['port'],
                      'enrollment_token': service_link().ENROLL}
            machine.write(CONFIG, json.dumps(config, indent=2).encode())
            print(f'Inventory service on https://127.0.0.1:{info["port"]}/, its test CA trusted; '
                  f'{machine.win(CONFIG)}:\n{masked_config(config)}\n')
        for command in commands:
            args = [a.replace('{config}', machine.win(CONFIG)) for a in shlex.split(command)]
            print(f'$ {name} {" ".join(args)}', flush=True)
            r = machine.run(args)
            sys.stdout.write(r.stdout.decode('utf-8', 'replace'))
            sys.stdout.write(r.stderr.decode('utf-8', 'replace'))
            print(f'(exit status {r.returncode})\n', flush=True)
        if info:
            with open(machine.host(CONFIG), encoding='utf-8') as f:
                print(f'{machine.win(CONFIG)} afterwards:\n{masked_config(json.load(f))}\n')
            page = os.path.join(service_dir, 'devices.html')
            with open(page, 'w', encoding='utf-8') as f:
                f.write(service_page(info))
            print(f'What the service stored: its page {page} (served at https://127.0.0.1:{info["port"]}/ '
                  f'while it ran) and its database {info["db"]}, e.g.\n'
                  f'  python3 -c \'import sqlite3; print(*sqlite3.connect("{info["db"]}").execute('
                  f'"SELECT name, version, source FROM software"), sep="\\n")\'')
    finally:
        target.remove()
        if service:
            service_link().stop_service(service, target.prefix if target.windows else None)


if __name__ == '__main__':
    main()
