"""-sync of a simulated machine to the local inventory service: the
machine's whole inventory uploaded, also when a user floods their own hive
or package folders."""
import json
import os
import shutil
import sqlite3
import tempfile

import sim_machine
from e2e_checks import agent_stderr, runs, text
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


def squatted_lock_scenario(check, machine, info):
    """A lock file left by another user in the agent's default folder
    before the folder was closed: a run as SYSTEM (root, on the development
    host) moves it aside and syncs. On the development host only, as root:
    Wine's owners are its own."""
    if machine.target.windows or os.geteuid() != 0:
        return
    folder = os.path.dirname(machine.host(sim_machine.CONFIG))
    lock = os.path.join(folder, '.quenmora-config.lock')
    if os.path.exists(lock):
        os.remove(lock)
    with open(lock, 'w') as f:
        f.write('theirs')
    os.chown(lock, 65534, 65534)
    # A run that enrolls takes the lock: the enrolled device's runs only read.
    with open(machine.host(sim_machine.CONFIG), encoding='utf-8') as f:
        config = json.load(f)
    machine.write(sim_machine.CONFIG, json.dumps(dict(config, enrollment_token=ENROLL)).encode())
    r = machine.run(['-sync', '-config', machine.win(sim_machine.CONFIG)])
    with open(machine.host(sim_machine.CONFIG), encoding='utf-8') as f:
        enrolled = json.load(f)
    check('a squatted lock in the default folder: taken over, the sync enrolls and succeeds',
          (r.returncode, agent_stderr(r), sorted(enrolled), enrolled.get('device_id')),
          (0, '', ['api_base_url', 'device_id', 'device_token'], config.get('device_id')))
    aside = [n for n in os.listdir(folder) if n.startswith('.quenmora-config.lock-alheio-')]
    check('a squatted lock in the default folder: moved aside intact, the new one the agent\'s',
          ([open(os.path.join(folder, n)).read() for n in aside], os.stat(lock).st_uid if os.path.exists(lock) else None),
          (['theirs'], 0))
    for n in aside:
        os.remove(os.path.join(folder, n))


def osquery_sync_scenarios(check, machine, info):
    """osquery as the collector. Its registry table is asked where the
    programs came from only when more than 5000 entries would be sent; then
    a program is the machine's only when a machine key registers its name,
    version and publisher, and every other key is a user's. What one user
    registers, however named and in whatever hive, leaves every machine
    entry in the upload; when the origins cannot be read, "auto" uploads
    the registry's inventory and a forced osquery fails."""
    machine.install_osquery()
    own = machine.registry_entries()
    uninstall = '\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\'
    user = 'HKEY_USERS\\' + sim_machine.USER_HIVE + '\\Software'

    def flood(n, name=None, publisher='Flood'):
        return [{'name': name or '!%04d' % i, 'version': '0.%04d' % i if name else '1', 'publisher': publisher}
                for i in range(n)]
    first = min(own, key=lambda e: e['name'].encode())
    cases = [
        # (name, collector, the users' registrations by root, origins answer, expected outcome)
        ("a user's 6000 first-sorting entries", 'auto', {user: flood(6000)}, True, 'machine'),
        ("a user's 6000 registrations of the machine's first name, other versions", 'osquery',
         {user: flood(6000, first['name'], first['publisher'])}, True, 'machine'),
        ("3000 entries in a user's class hive and 3000 in the default profile", 'osquery',
         {'HKEY_USERS\\' + sim_machine.USER_HIVE + '_Classes\\Software': flood(3000),
          'HKEY_USERS\\.DEFAULT\\Software': flood(3000, '!default')}, True, 'machine'),
        ("the machine's own entries, origins not answering", 'osquery', {}, False, 'osquery'),
        ("a user's 6000 entries, origins not answering, auto", 'auto', {user: flood(6000)}, False, 'registry'),
        ("a user's 6000 entries, origins not answering, forced", 'osquery', {user: flood(6000)}, False, 'fails'),
    ]
    try:
        for name, collector, users, answers, outcome in cases:
            programs = [{k: e[k] for k in ('name', 'version', 'publisher')} for e in own]
            origins = machine.osquery_origins_rows()
            for root, entries in users.items():
                programs += entries
                origins += sim_machine.origin_rows(root, entries)
            machine.write('osquery-programs.json', json.dumps(programs).encode())
            machine.write('osquery-origins.json', json.dumps(origins).encode())
            env = {'FAKE_PS_PLAIN_STDOUT_FILE': machine.win('osquery-programs.json'),
                   'FAKE_PS_RUN_LOG': machine.win('runs.log')}
            env.update({'FAKE_PS_ORIGINS_STDOUT_FILE': machine.win('osquery-origins.json')} if answers else
                       {'FAKE_PS_ORIGINS_EXIT': '1', 'FAKE_PS_ORIGINS_STDERR': 'registry table unavailable'})
            before = last_upload(info)
            r = machine.run(['-sync', '-collector=' + collector, '-config', machine.win(sim_machine.CONFIG)], env)
            stored = last_upload(info)
            kinds = runs(machine)
            check(f'osquery, {name}: origins asked only past 5000 entries', 'ORIGINS' in kinds, bool(users))
            if outcome == 'fails':
                check(f'osquery, {name}: one clear error, nothing sent',
                      (r.returncode, agent_stderr(r), stored == before),
                      (1, 'Quenmora Agent: mais de 5000 entradas a enviar e origem dos programas do osquery não '
                          'lida: osquery falhou: exit status 1 (stderr: registry table unavailable)\n', True))
                continue
            check(f'osquery, {name}: status', (r.returncode, agent_stderr(r)), (0, ''))
            if outcome in ('osquery', 'registry'):
                check(f'osquery, {name}: the whole inventory sent', stored,
                      upload_rows(machine.software(outcome)))
                continue
            sent = {(n.lower(), v, p.lower()) for n, v, p, source in stored if source == 'osquery'}
            missing = [e['name'] for e in own if (e['name'].strip().lower(), e['version'], e['publisher'].lower())
                       not in sent]
            components = [[e[k] for k in ('name', 'version', 'publisher')] + ['component_file']
                          for e in machine.software() if e['source'] == 'component_file']
            check(f'osquery, {name}: every machine entry and component sent',
                  (len(stored), missing, [c for c in components if c not in stored]), (5000, [], []))
    finally:
        os.remove(machine.host('Quenmora\\osqueryi.exe'))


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
        squatted_lock_scenario(check, machine, info)
        flood_sync_scenario(check, machine, info)
        osquery_sync_scenarios(check, machine, info)
        user_attack_scenarios(check, machine, info)
    finally:
        target.remove()
        stop_service(service, target.prefix if target.windows else None)
        shutil.rmtree(work, ignore_errors=True)
