#!/usr/bin/env python3
"""The real agent on a simulated machine (tools/sim_machine.py), end to
end: inventory with components, component report, the choice of osquery,
the collection's consistency failures, and how many PowerShell processes
the component collection starts. With --deadline, only the 40-second limit
of the component collection (it truly waits that long). With --sync, an
upload of the machine's inventory to the local inventory service, in a
private mount namespace where the service's test CA is trusted, and under
Wine in a fresh prefix (as tests/server_link_test.py does).

With --real-engine, on Linux, -scan and -component-report answered by the
real PowerShell (through tools/ps_fixture's powershell_fixture), in Full
and in Constrained Language mode, against what the stand-in answers for
the same machine. With --huge-user-values, the real PowerShell reads a
user's hive of huge uninstall entries, and -scan and -sync (to the local
service, as with --sync) keep the machine's inventory, in both modes.
The scenarios live by theme in e2e_collection.py, e2e_sync.py and
e2e_real_engine.py.

Usage: e2e_test.py [--deadline|--sync] FAKE_DIR AGENT
       e2e_test.py [--deadline|--sync] --wine WINE_RUN PREFIX FAKE_DIR AGENT.EXE
       e2e_test.py --real-engine|--huge-user-values POWERSHELL_FIXTURE FAKE_DIR AGENT"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tools'))
import sim_machine  # noqa: E402
from e2e_checks import Checks  # noqa: E402
from e2e_collection import deadline_scenario, main_scenarios  # noqa: E402
from e2e_real_engine import huge_user_values_scenario, real_engine_scenario  # noqa: E402
from e2e_sync import run_sync  # noqa: E402
from local_service import enter_private_namespace  # noqa: E402


def main():
    argv = sys.argv[1:]
    mode = argv[0] if argv[:1] in (['--deadline'], ['--sync'], ['--real-engine'], ['--huge-user-values']) else None
    program = argv[1] if mode in ('--real-engine', '--huge-user-values') else None
    target, _ = sim_machine.target_from_args(argv[(2 if program else 1) if mode else 0:])
    check = Checks()
    if mode in ('--sync', '--huge-user-values'):
        enter_private_namespace()
    if mode == '--sync':
        run_sync(check, target)
    else:
        scenario = {None: main_scenarios, '--deadline': deadline_scenario,
                    '--real-engine': lambda c, m: real_engine_scenario(c, m, program),
                    '--huge-user-values': lambda c, m: huge_user_values_scenario(c, m, program)}[mode]
        machine = target.new_machine()
        try:
            scenario(check, machine)
        finally:
            target.remove()
    print(f'end-to-end: {check.failures} failed')
    return 1 if check.failures else 0


if __name__ == '__main__':
    sys.exit(main())
