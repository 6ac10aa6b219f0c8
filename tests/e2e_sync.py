"""-sync of a simulated machine to the local inventory service: the
machine's whole inventory uploaded, also when a user floods their own hive
or package folders."""
import json
import os
import shutil
import sqlite3
import tempfile

import sim_machine
from e2e_checks import agent_stderr, text
from local_service import ENROLL, db_rows, start_service, stop_service


def last_upload(info):
    """The entries of the service's last stored inventory, in the order sent."""
    return [list(row) for row in db_rows(
        info, 'SELECT name, version, publisher, source FROM software WHERE inventory_id = '
        '(SELECT max(id) FROM inventories) ORDER BY position')]


def upload_rows(entries):
    """Inventory entries as the service stores them."""
    return [[e[k] for k in ('name', 'version', 'publisher', 'source')] for e in entries]


def sync_scenario(check, machine, info):
    """-sync of the machine: enrolls, uploads everything it collected."""
    base = 'https://127.0.0.1:%d/api' % info['port']
    config = {'api_base_url': base, 'enrollment_token': ENROLL}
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
        stored = db_rows(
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


def run_sync(check, target):
    """Starts the service, trusted through the system bundle, and a fresh
    Wine prefix; stops both."""
    work = tempfile.mkdtemp(prefix='qm-e2e-sync-')
    if target.windows:
        target.prefix = os.path.join(work, 'wineprefix')
    service, info = start_service(work)
    machine = target.new_machine()
    try:
        sync_scenario(check, machine, info)
        flood_sync_scenario(check, machine, info)
        osquery_flood_sync_scenario(check, machine, info)
        user_attack_scenarios(check, machine, info)
    finally:
        target.remove()
        stop_service(service, target.prefix if target.windows else None)
        shutil.rmtree(work, ignore_errors=True)
