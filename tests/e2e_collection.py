"""The inventory of a simulated machine: components, the component report,
the choice of osquery, the collection's consistency failures, how many
PowerShell processes it starts; and the component collection's 40-second
limit on its own."""
import json
import os
import shutil
import tempfile

import sim_machine
from e2e_checks import agent_stderr, fails, programs_run, runs, scan, text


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

    # The machine's own 5,001 anchors, ahead of its real packages: their
    # bound and its error hold, and the component report fails rather than
    # leave the machine's components out.
    gone = [dict(a, hive='', marker=machine.win(folder + '\\gone.exe')) for a in flood]
    machine.write('flood-anchors.json', ('\ufeff' + sim_machine.compact(gone + machine.anchors)).encode('utf-8'))
    for args in (['-component-report'], ['-scan']):
        fails(check, machine, "the machine's 5,001 anchors, %s" % args[0], args,
              {'FAKE_PS_ANCHORS_STDOUT': '', 'FAKE_PS_ANCHORS_STDOUT_FILE': machine.win('flood-anchors.json')},
              'invalid component anchors: too many component anchors')
    runs(machine)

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

    # osquery beside the agent, working: its list replaces the registry's,
    # and nothing asks its registry table where the programs came from
    # (only an upload of more than 5000 entries needs that), in -scan as in
    # -component-report, with the choice left to the agent or forced.
    machine.install_osquery()
    for args in (['-scan'], ['-scan', '-collector=osquery']):
        scan(check, machine, 'osquery %s' % ' '.join(args), args,
             {'FAKE_PS_PLAIN_STDOUT': machine.osquery_output(), 'FAKE_PS_ORIGINS_EXIT': '1'},
             source='osquery', want_runs=['PLAIN', 'ANCHORS', 'METADATA', 'OSMETA'])
    r = machine.run(['-component-report', '-collector=osquery'],
                    {'FAKE_PS_PLAIN_STDOUT': machine.osquery_output(), 'FAKE_PS_ORIGINS_EXIT': '1'})
    check('osquery component report: status', (r.returncode, agent_stderr(r)), (0, ''))
    if r.returncode == 0:
        check('osquery component report: rows', json.loads(text(r.stdout)), machine.report())
    check('osquery component report: processes started', runs(machine), ['PLAIN', 'ANCHORS', 'METADATA', 'OSMETA'])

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
