"""The machine's scripts answered by the real PowerShell, in Full and in
Constrained Language mode: what the stand-in answers, and a user's huge
uninstall values that leave the machine's inventory whole."""
import json
import shutil
import tempfile

import sim_machine
from e2e_checks import agent_stderr, text
from e2e_sync import last_upload, upload_rows
from local_service import ENROLL, start_service, stop_service


def real_engine_scenario(check, machine, program):
    """The scripts run by PowerShell itself give what the stand-in gives, in
    Full Language mode and in the Constrained Language mode that App Control
    and AppLocker impose."""
    commands = (['-scan'], ['-component-report'])
    stand_in = [machine.run(args) for args in commands]
    machine.use_real_powershell(program)
    for mode in ('FullLanguage', 'ConstrainedLanguage'):
        machine.env['QM_PS_LANGUAGE'] = mode
        for args, want in zip(commands, stand_in):
            r = machine.run(args, timeout=240)
            name = f'real PowerShell ({mode}) {args[0]}'
            check(f'{name}: status and standard error', (r.returncode, agent_stderr(r)), (0, ''))
            if r.returncode != 0:
                continue
            got, expected = json.loads(text(r.stdout)), json.loads(text(want.stdout))
            if args == ['-scan']:
                got.pop('collected_at', None)
                expected.pop('collected_at', None)
                check(f'{name}: entries', got.get('software'), machine.software())
            check(f'{name}: as the stand-in gives it', got, expected)


def huge_user_values_scenario(check, machine, program):
    """Seventeen uninstall entries in one user's hive, each with a
    DisplayName of 1,000,000 characters (together past the 16 MiB cap on a
    child's output): the registry script prints that user's texts cut, and
    every run keeps the machine's whole inventory."""
    machine.use_real_powershell(program)
    fixture = machine.powershell_fixture()
    uninstall = 'HKEY_USERS\\%s\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\' % sim_machine.USER_HIVE
    for i in range(17):
        fixture['keys'][uninstall + 'Huge%d' % i] = {'DisplayName': 'x' * 1000000}
    with open(machine.env['QM_PS_FIXTURE'], 'w', encoding='utf-8') as f:
        json.dump(fixture, f)
    own = machine.software()
    cut = {'name': 'x' * 512, 'version': '', 'publisher': '', 'source': 'registry'}
    work = tempfile.mkdtemp(prefix='qm-e2e-huge-')
    service, info = start_service(work)
    try:
        base = 'https://127.0.0.1:%d/api' % info['port']
        machine.write(sim_machine.CONFIG, json.dumps({'api_base_url': base,
                                                      'enrollment_token': ENROLL}).encode())
        for mode in ('FullLanguage', 'ConstrainedLanguage'):
            machine.env['QM_PS_LANGUAGE'] = mode
            name = f"a user's huge uninstall values ({mode})"
            r = machine.run(['-scan'], timeout=240)
            check(f'{name} -scan: status and standard error', (r.returncode, agent_stderr(r)), (0, ''))
            if r.returncode == 0:
                check(f'{name} -scan: the machine\'s entries, and the user\'s cut',
                      json.loads(text(r.stdout))['software'], sorted(own + [cut], key=sim_machine.sort_key))
            r = machine.run(['-sync', '-config', machine.win(sim_machine.CONFIG)], timeout=240)
            check(f'{name} -sync: status and standard error', (r.returncode, agent_stderr(r)), (0, ''))
            # The upload keeps 255 characters of each text.
            sent = [dict(cut, name='x' * 255)]
            check(f'{name} -sync: the machine\'s entries all sent', last_upload(info),
                  upload_rows(sorted(own + sent, key=sim_machine.sort_key)))
    finally:
        stop_service(service)
        shutil.rmtree(work, ignore_errors=True)
