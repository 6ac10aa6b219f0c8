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

Usage: e2e_test.py [--deadline|--sync] FAKE_DIR AGENT
       e2e_test.py [--deadline|--sync] --wine WINE_RUN PREFIX FAKE_DIR AGENT.EXE
       e2e_test.py --real-engine|--huge-user-values POWERSHELL_FIXTURE FAKE_DIR AGENT"""
import json
import os
import shutil
import sqlite3
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tools'))
import sim_machine  # noqa: E402
import server_link_test  # noqa: E402

PREFIX = 'Quenmora Agent: '


class Checks:
    def __init__(self):
        self.failures = 0

    def __call__(self, name, got, want):
        if got == want:
            print(f'ok   {name}')
        else:
            self.failures += 1
            print(f'FAIL {name}\n  got:  {got!r}\n  want: {want!r}')


def text(b):
    return b.decode('utf-8', 'replace').replace('\r\n', '\n')


def agent_stderr(r):
    """The agent's own lines on standard error (Wine may add its own)."""
    return ''.join(line for line in text(r.stderr).splitlines(True) if not line.startswith('wine:'))


def runs(machine):
    """The kinds of script the stand-in ran, in order, then a fresh log."""
    path = machine.host('runs.log')
    try:
        with open(path) as f:
            kinds = f.read().split()
    except FileNotFoundError:
        kinds = []
    open(path, 'w').close()
    return kinds


def scan(check, machine, name, args, env=None, source='registry', want_runs=None):
    r = machine.run(args, env)
    check(f'{name}: status and standard error', (r.returncode, agent_stderr(r)), (0, ''))
    if r.returncode != 0:
        return None
    doc = json.loads(text(r.stdout))
    check(f'{name}: entries', doc.get('software'), machine.software(source))
    check(f'{name}: OS metadata', (doc.get('os_name'), doc.get('os_build')), ('Windows 11 Pro', '22631'))
    if want_runs is not None:
        check(f'{name}: processes started', runs(machine), want_runs)
    return r


def fails(check, machine, name, args, env, message):
    r = machine.run(args, env)
    check(f'{name}: one error line, nothing printed', (r.returncode, r.stdout, agent_stderr(r)),
          (1, b'', PREFIX + message + '\n'))


def programs_run(machine):
    """The program of each script the stand-in ran, lower-cased."""
    try:
        with open(machine.host('self.log'), encoding='utf-8') as f:
            return [line.lower() for line in f.read().splitlines()]
    except FileNotFoundError:
        return []


def main_scenarios(check, machine):
    machine.env['FAKE_PS_RUN_LOG'] = machine.win('runs.log')

    # Registry, components merged and de-duplicated; one process for the
    # anchors and one for all seven component files.
    scan(check, machine, 'scan', ['-scan'],
         want_runs=['REGISTRY', 'ANCHORS', 'METADATA', 'OSMETA'])

    # A powershell.exe in the first folder of PATH (one that ordinary users
    # might write to) is never run: each script runs the machine's own.
    stub = tempfile.mkdtemp(prefix='qm-path-stub-')
    try:
        shutil.copy2(machine.target.fake_exe(), os.path.join(stub, 'powershell.exe'))
        machine.env['FAKE_PS_SELF_LOG'] = machine.win('self.log')
        scan(check, machine, 'powershell.exe first on PATH', ['-scan'], machine.target.path_first(stub),
             want_runs=['REGISTRY', 'ANCHORS', 'METADATA', 'OSMETA'])
        ran = programs_run(machine)
        check('powershell.exe first on PATH: never run',
              (len(ran), len(set(ran)), any(os.path.basename(stub).lower() in p for p in ran)), (4, 1, False))
    finally:
        del machine.env['FAKE_PS_SELF_LOG']
        shutil.rmtree(stub, ignore_errors=True)

    r = machine.run(['-component-report', '-collector=registry'])
    check('component report: status', (r.returncode, agent_stderr(r)), (0, ''))
    if r.returncode == 0:
        check('component report: rows with evidence', json.loads(text(r.stdout)), machine.report())
    runs(machine)

    # One user's 5,001 uninstall keys, each proving a folder of their own:
    # the collection keeps the machine's anchors (listed here after the
    # user's) and 500 of the user's, and the inventory is the machine's.
    folder = 'Users\\flood\\AppData\\Local\\Flood'
    machine.write(folder + '\\flood.exe', sim_machine.PE)
    flood = [{'name': 'Flood', 'publisher': 'Flood', 'root': machine.win(folder),
              'marker': machine.win(folder + '\\flood.exe'), 'hive': sim_machine.USER_HIVE}] * 5001
    machine.write('flood-anchors.json', ('\ufeff' + sim_machine.compact(flood + machine.anchors)).encode('utf-8'))
    scan(check, machine, "a user's 5,001 anchors", ['-scan'],
         {'FAKE_PS_ANCHORS_STDOUT': '', 'FAKE_PS_ANCHORS_STDOUT_FILE': machine.win('flood-anchors.json')},
         want_runs=['REGISTRY', 'ANCHORS', 'METADATA', 'OSMETA'])

    # No file found: no metadata process, and a platform-only inventory.
    r = machine.run(['-scan'], {'FAKE_PS_ANCHORS_STDOUT': '[]', 'FAKE_PS_METADATA_EXIT': '1'})
    check('nothing found: status', (r.returncode, agent_stderr(r)), (0, ''))
    if r.returncode == 0:
        check('nothing found: platform entries only', json.loads(text(r.stdout))['software'],
              sorted(machine.registry_entries()[:-1], key=sim_machine.sort_key))
    check('nothing found: processes started', runs(machine), ['REGISTRY', 'ANCHORS', 'OSMETA'])

    # The collection's checks: each failure ends the run with nothing printed.
    rows = machine.metadata_rows()
    extra = dict(rows[0], path=machine.anchors[0]['marker'])
    for name, metadata, env, message in [
        ('extra metadata row', rows + [extra], {},
         'unexpected component metadata; retry full inventory'),
        ('repeated metadata row', rows + [dict(rows[1], path=rows[1]['path'].upper())], {},
         'unexpected component metadata; retry full inventory'),
        ('missing metadata row', rows[:-1], {}, 'incomplete component metadata; retry full inventory'),
        ('file emptied during collection', rows, {'FAKE_PS_METADATA_EMPTY_FILE': machine.component_files[0]},
         'component changed during collection; retry full inventory'),
    ]:
        machine.set_scripts(metadata=metadata)
        fails(check, machine, name, ['-scan'], env, message)
    machine.write('Program Files (x86)\\Nmap\\ncat.exe', sim_machine.PE)
    machine.set_scripts()
    runs(machine)

    # osquery absent and forced: its own error, no fallback.
    fails(check, machine, 'osquery absent, forced', ['-scan', '-collector=osquery'], {},
          'osqueryi.exe não localizado; instale o osquery oficial ou use -collector=registry')
    check('osquery absent, forced: no collector ran', runs(machine), [])

    # osquery beside the agent, working: its list replaces the registry's.
    machine.install_osquery()
    scan(check, machine, 'osquery', ['-scan'], {'FAKE_PS_PLAIN_STDOUT': machine.osquery_output(),
                                                'FAKE_PS_ORIGINS_STDOUT': machine.osquery_origins_output()},
         source='osquery', want_runs=['PLAIN', 'ORIGINS', 'ANCHORS', 'METADATA', 'OSMETA'])

    # osquery working but its registry table not answering: the origins
    # are unknown, so the registry answers.
    scan(check, machine, 'osquery without origins', ['-scan'], {'FAKE_PS_PLAIN_STDOUT': machine.osquery_output()},
         want_runs=['PLAIN', 'ORIGINS', 'REGISTRY', 'ANCHORS', 'METADATA', 'OSMETA'])

    # osquery beside the agent in a folder every user may add files to (as
    # in C:\qmapp, made by a user under C:\): passed over as if absent, the
    # registry answers and nothing tells of osquery. Windows only: the
    # development host has no owners or access lists to judge.
    if machine.target.windows:
        folder = os.path.dirname(machine.host('Quenmora\\osqueryi.exe'))
        os.chmod(folder, 0o777)
        try:
            r = scan(check, machine, 'osquery in a folder users may write', ['-scan'],
                     {'FAKE_PS_PLAIN_STDOUT': machine.osquery_output()},
                     want_runs=['REGISTRY', 'ANCHORS', 'METADATA', 'OSMETA'])
            if r is not None:
                check('osquery in a folder users may write: no word about it',
                      b'osquery' in (r.stdout + r.stderr).lower(), False)
        finally:
            os.chmod(folder, 0o755)

    # osquery failing: the registry answers and nothing tells of osquery.
    r = scan(check, machine, 'osquery failing', ['-scan'],
             {'FAKE_PS_PLAIN_EXIT': '1', 'FAKE_PS_PLAIN_STDERR': 'osquery: database is locked\\n'},
             want_runs=['PLAIN', 'REGISTRY', 'ANCHORS', 'METADATA', 'OSMETA'])
    if r is not None:
        check('osquery failing: no word about it', b'osquery' in (r.stdout + r.stderr).lower(), False)


def deadline_scenario(check, machine):
    fails(check, machine, 'metadata past the deadline', ['-scan', '-collector=registry'],
          {'FAKE_PS_METADATA_SLEEP_MS': '45000'},
          'component collection failed at file_metadata: timeout/cancelled; full inventory not sent')


def last_upload(info):
    """The entries of the service's last stored inventory, in the order sent."""
    return [list(row) for row in server_link_test.db_rows(
        info, 'SELECT name, version, publisher, source FROM software WHERE inventory_id = '
        '(SELECT max(id) FROM inventories) ORDER BY position')]


def upload_rows(entries):
    """Inventory entries as the service stores them."""
    return [[e[k] for k in ('name', 'version', 'publisher', 'source')] for e in entries]


def sync_scenario(check, machine, info):
    """-sync of the machine: enrolls, uploads everything it collected."""
    base = 'https://127.0.0.1:%d/api' % info['port']
    config = {'api_base_url': base, 'enrollment_token': server_link_test.ENROLL}
    machine.write(sim_machine.CONFIG, json.dumps(config).encode())
    r = machine.run(['-sync', '-config', machine.win(sim_machine.CONFIG)])
    db = sqlite3.connect(info['db'])
    try:
        hosts = db.execute('SELECT hostname FROM devices').fetchall()
        stored = db.execute('SELECT name, version, publisher, source FROM software WHERE inventory_id = '
                            '(SELECT max(id) FROM inventories) ORDER BY position').fetchall()
    finally:
        db.close()
    want = machine.software()
    host = hosts[0][0] if len(hosts) == 1 else '?'
    check('sync: status and summary line', (r.returncode, text(r.stdout), agent_stderr(r)),
          (0, 'Inventário enviado: %d softwares, computador %s\n' % (len(want), host), ''))
    check('sync: the service stored every entry, components included',
          [list(row) for row in stored], [[e[k] for k in ('name', 'version', 'publisher', 'source')] for e in want])
    page = sim_machine.service_page(info)
    check('sync: the service page lists the device and its components',
          (host in page, all('<td>%s<td>%s' % (e['name'], e['version']) in page for e in want)), (True, True))
    with open(machine.host(sim_machine.CONFIG), encoding='utf-8') as f:
        config = json.load(f)
    check('sync: configuration afterwards', (list(config), bool(config.get('device_token', '').strip())),
          (['api_base_url', 'device_id', 'device_token'], True))


def flood_sync_scenario(check, machine, info):
    """5000 registrations in one user's hive, named to sort before every
    other: the upload still carries everything the machine holds, in the
    document's order, and the summary counts what was collected."""
    flood = [{'name': '!%04d' % i, 'version': '1', 'publisher': 'Flood', 'source': 'registry',
              'hive': sim_machine.USER_HIVE} for i in range(5000)]
    machine.write('flood-registry.json',
                  ('\ufeff' + sim_machine.compact(machine.registry_entries() + flood)).encode('utf-8'))
    r = machine.run(['-sync', '-config', machine.win(sim_machine.CONFIG)],
                    {'FAKE_PS_REGISTRY_STDOUT': '', 'FAKE_PS_REGISTRY_STDOUT_FILE': machine.win('flood-registry.json')})
    stored = last_upload(info)
    own = machine.software()
    want = sorted(own + flood[:5000 - len(own)], key=sim_machine.sort_key)
    check("a user's 5000 first-sorting entries: status and summary line", (r.returncode, agent_stderr(r)),
          (0, ''))
    check("a user's 5000 first-sorting entries: the summary counts what was collected",
          text(r.stdout).split(' computador ')[0], 'Inventário enviado: %d softwares,' % (len(own) + len(flood)))
    check("a user's 5000 first-sorting entries: the machine's entries all sent, in order", stored, upload_rows(want))


def osquery_flood_sync_scenario(check, machine, info):
    """osquery as the collector, and 6000 registrations in one user's hive
    named to sort first: its registry table tells they are the user's, so
    the upload keeps every machine entry."""
    machine.install_osquery()
    flood = ['!%04d' % i for i in range(6000)]
    programs = [{k: e[k] for k in ('name', 'version', 'publisher')} for e in machine.registry_entries()]
    programs += [{'name': n, 'version': '1', 'publisher': 'Flood'} for n in flood]
    uninstall = '\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\'
    origins = [{'key': 'HKEY_LOCAL_MACHINE\\SOFTWARE' + uninstall[9:] + str(i), 'name': 'DisplayName', 'data': e['name']}
               for i, e in enumerate(machine.registry_entries())]
    origins += [{'key': 'HKEY_USERS\\' + sim_machine.USER_HIVE + uninstall + n, 'name': 'DisplayName', 'data': n}
                for n in flood]
    machine.write('osquery-programs.json', json.dumps(programs).encode())
    machine.write('osquery-origins.json', json.dumps(origins).encode())
    try:
        r = machine.run(['-sync', '-config', machine.win(sim_machine.CONFIG)],
                        {'FAKE_PS_PLAIN_STDOUT_FILE': machine.win('osquery-programs.json'),
                         'FAKE_PS_ORIGINS_STDOUT_FILE': machine.win('osquery-origins.json')})
        stored = server_link_test.db_rows(
            info, 'SELECT name, source FROM software WHERE inventory_id = (SELECT max(id) FROM inventories)')
    finally:
        os.remove(machine.host('Quenmora\\osqueryi.exe'))
    check("osquery, a user's 6000 first-sorting entries: status", (r.returncode, agent_stderr(r)), (0, ''))
    # De-duplication keeps one of two names that differ in letter case only.
    sent = {n.lower() for n, source in stored if source == 'osquery'}
    own = {e['name'].strip().lower() for e in machine.registry_entries()}
    check("osquery, a user's 6000 first-sorting entries: every machine entry sent",
          (len(stored), sorted(n for n in own if n not in sent)), (5000, []))


def user_attack_scenarios(check, machine, info):
    """What one ordinary user puts in their own hive and package folders
    costs at most their own contribution: -scan and -sync succeed with
    every machine-wide entry and component."""
    user = sim_machine.USER_HIVE

    def anchor(name, folder, marker):
        machine.write(folder + '\\' + marker, sim_machine.PE)
        return {'name': name, 'publisher': 'Eve', 'root': machine.win(folder),
                'marker': machine.win(folder + '\\' + marker), 'hive': user}

    # More files than the whole collection may hold, under one anchor.
    flood = anchor('Flood', 'Users\\eve\\Flood', 'flood.exe')
    for i in range(2049):
        machine.write('Users\\eve\\Flood\\libcrypto-%04d.dll' % i, sim_machine.PE)
    # One folder of 20,000 files named by 500 anchors, in varying case.
    big = anchor('Big', 'Users\\eve\\Big', 'big.exe')
    for i in range(20000):
        machine.write('Users\\eve\\Big\\libcrypto-%05d.dll' % i, b'not an image')
    many = [dict(big, root=big['root'].upper() if i % 2 else big['root']) for i in range(500)]
    # A component file that changes while the metadata stage reads it.
    changed = anchor('Changed', 'Users\\eve\\Changed', 'changed.exe')
    changed_file = 'Users\\eve\\Changed\\sqlite3.dll'
    changed_row = {'path': machine.win(changed_file), 'product': '', 'company': '', 'version': ''}
    attacks = [('2049 files under their anchor', [flood], None),
               ('one folder of 20,000 files under 500 anchors', many, None),
               ('their component file emptied during the metadata stage', [changed],
                machine.metadata_rows() + [changed_row])]
    want = machine.software()
    for name, anchors, metadata in attacks:
        machine.write(changed_file, sim_machine.PE)
        machine.write('attack-anchors.json', ('\ufeff' + sim_machine.compact(machine.anchors + anchors)).encode('utf-8'))
        machine.set_scripts(metadata=metadata)
        env = {'FAKE_PS_ANCHORS_STDOUT': '', 'FAKE_PS_ANCHORS_STDOUT_FILE': machine.win('attack-anchors.json'),
               'FAKE_PS_METADATA_EMPTY_FILE': machine.win(changed_file),
               # The machine's files and the user's are described by runs of
               # their own, each answering for the paths it was asked for.
               'FAKE_PS_METADATA_ASKED_ROWS': '1'}
        r = machine.run(['-scan'], env)
        check(f'{name}: -scan status and standard error', (r.returncode, agent_stderr(r)), (0, ''))
        if r.returncode == 0:
            check(f'{name}: -scan entries', json.loads(text(r.stdout)).get('software'), want)
        machine.write(changed_file, sim_machine.PE)
        r = machine.run(['-sync', '-config', machine.win(sim_machine.CONFIG)], env)
        check(f'{name}: -sync status and standard error', (r.returncode, agent_stderr(r)), (0, ''))
        check(f'{name}: -sync sent every machine-wide entry and component', last_upload(info), upload_rows(want))
    machine.set_scripts()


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
    service, info = server_link_test.start_service(work)
    try:
        base = 'https://127.0.0.1:%d/api' % info['port']
        machine.write(sim_machine.CONFIG, json.dumps({'api_base_url': base,
                                                      'enrollment_token': server_link_test.ENROLL}).encode())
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
        server_link_test.stop_service(service)
        shutil.rmtree(work, ignore_errors=True)


def run_sync(check, target):
    """Starts the service, trusted through the system bundle, and a fresh
    Wine prefix; stops both."""
    work = tempfile.mkdtemp(prefix='qm-e2e-sync-')
    if target.windows:
        target.prefix = os.path.join(work, 'wineprefix')
    service, info = server_link_test.start_service(work)
    machine = target.new_machine()
    try:
        sync_scenario(check, machine, info)
        flood_sync_scenario(check, machine, info)
        osquery_flood_sync_scenario(check, machine, info)
        user_attack_scenarios(check, machine, info)
    finally:
        target.remove()
        server_link_test.stop_service(service, target.prefix if target.windows else None)
        shutil.rmtree(work, ignore_errors=True)


def main():
    argv = sys.argv[1:]
    mode = argv[0] if argv[:1] in (['--deadline'], ['--sync'], ['--real-engine'], ['--huge-user-values']) else None
    program = argv[1] if mode in ('--real-engine', '--huge-user-values') else None
    target, _ = sim_machine.target_from_args(argv[(2 if program else 1) if mode else 0:])
    check = Checks()
    if mode in ('--sync', '--huge-user-values'):
        server_link_test.enter_private_namespace()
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
