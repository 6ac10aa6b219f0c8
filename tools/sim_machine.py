#!/usr/bin/env python3
"""A simulated Windows machine on which the real agent runs, on either
target, with the powershell stand-in (tools/fake_powershell) as its Windows
PowerShell, answering its scripts; on Linux the real PowerShell 7 may answer
them instead, from the same machine data (Machine.use_real_powershell).

The machine holds three registered packages with component files in their
folders, the registry's and osquery's lists of installed programs, and what
the scripts answer for them:

- Nmap 7.95: Zenmap (its version file, the zenmapGUI proof, the launcher
  pythonw.exe, which the folder scan also finds as Python), Ncat, Nping;
- Acme Secure Tunnel: two OpenSSL libraries of one version;
- Data Analyzer: Python 3.12.1 (python312.dll), a python.exe of the
  registered Python 3.11.4, SQLite, and a .dll that is no PE image.

The agent is installed into the machine (Quenmora\\agent[.exe]) so that
osqueryi.exe can be put beside it.

Targets:
- Linux: the drives live under a QUENMORA_SIM_ROOT folder (C: is SIM/c),
  the stand-in in the machine's system folder.
- Windows: agent.exe under Wine (tools/wine-run.sh PREFIX); the machine is
  a folder on the prefix's C: (Wine shows the root of Z:, the host's "/",
  as a reparse point, so machine files must not live on Z:), the stand-in
  in the prefix's system folder, over Wine's own stub.
Either way install_fake_powershell (built beside the stand-in) puts it
there, since the agent alone says where that is.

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
import shutil
import ssl
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))

PE = b'MZ\x90\x00 simulated image'
ZENMAP_CORE = 'zenmap\\lib\\python3.11\\site-packages'

# Version resources, as the metadata script reports them.
PYTHON_311 = ('Python', 'Python Software Foundation', '3.11.4')
RESOURCES = {
    'ncat.exe': ('Ncat', 'Nmap Project', '7.95'),
    'nping.exe': ('Nping', 'Nmap Software LLC', ' 7.95 '),
    'pythonw.exe': PYTHON_311,
    'python.exe': PYTHON_311,
    'libcrypto-3-x64.dll': ('OpenSSL', 'The OpenSSL Project', '3.0.13'),
    'libssl-3-x64.dll': ('The OpenSSL Toolkit', 'OpenSSL Software Foundation', '3.0.13'),
    'python312.dll': ('Python Core', 'Python Software Foundation', '3.12.1'),
    'sqlite3.dll': ('SQLite', 'SQLite Development Team', '3.45.1'),
}

# name, version, publisher, package folder, marker, component files.
PACKAGES = [
    ('Nmap 7.95', '7.95', 'Nmap Project', 'Program Files (x86)\\Nmap', 'uninstall.exe',
     ['ncat.exe', 'nping.exe', 'zenmap\\bin\\pythonw.exe']),
    ('Acme Secure Tunnel', '4.2.0', 'Acme Corp', 'Program Files\\Acme Secure Tunnel', 'tunnel.exe',
     ['bin\\libcrypto-3-x64.dll', 'bin\\libssl-3-x64.dll']),
    ('Data Analyzer', '2.1.0', 'Example Corp', 'Apps\\Data Analyzer', 'analyzer.exe',
     ['python312.dll', 'python.exe', 'lib\\sqlite3.dll']),
]
# Registered, without a package folder: the Python that Nmap and Data
# Analyzer carry a copy of.
REGISTERED_PYTHON = ('Python 3.11.4 (64-bit)', '3.11.4', 'Python Software Foundation')

# The agent's configuration file on the machine.
CONFIG = 'ProgramData\\Quenmora\\Agent\\config.json'

OSMETA = {'os_name': 'Windows 10 Pro', 'os_major': '10', 'os_minor': '0', 'os_build': '22631',
          'os_revision': '4317'}

# Where the machine's powershell.exe lives: the agent runs it from there
# (the system folder), never from PATH.
POWERSHELL_EXE = 'Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe'
# A user of the machine, with a per-user registration.
USER_HIVE = 'S-1-5-21-1004336348-1177238915-682003330-1001'


def fake_text(data):
    """Bytes or text as the stand-in reads them from a variable (escapes)."""
    if isinstance(data, str):
        data = data.encode('utf-8')
    out = []
    for b in data:
        if b == 0x5C:
            out.append('\\\\')
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append('\\x%02x' % b)
    return ''.join(out)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(',', ':'))


def sort_key(entry):
    return tuple(entry[k].encode('utf-8') for k in ('name', 'version', 'source', 'publisher'))


class Target:
    """Where the agent runs: the machine's folders and the command line."""

    windows = False

    def __init__(self, fake_dir, agent):
        self.fake_dir = os.path.abspath(fake_dir)
        self.agent = os.path.abspath(agent)

    def fake_exe(self):
        return os.path.join(self.fake_dir, 'powershell.exe')

    def install_powershell(self, command, env=None):
        """Runs install_fake_powershell (the command that starts it given)."""
        r = subprocess.run(command, env=env, capture_output=True, timeout=300)
        if r.returncode != 0:
            raise RuntimeError('install_fake_powershell failed: ' + r.stderr.decode('utf-8', 'replace'))


class LinuxTarget(Target):
    def new_machine(self):
        self.sim = tempfile.mkdtemp(prefix='qm-machine-')
        os.makedirs(os.path.join(self.sim, 'c'))
        self.install_powershell([os.path.join(self.fake_dir, 'install_fake_powershell')], self.environment())
        return Machine(self, os.path.join(self.sim, 'c'), 'C:')

    def remove(self):
        shutil.rmtree(self.sim, ignore_errors=True)

    def command(self, agent):
        return [agent]

    def environment(self):
        env = dict(os.environ, QUENMORA_SIM_ROOT=self.sim)
        # The simulated machine has nothing installed but what it holds.
        for name in ('ProgramFiles', 'ProgramW6432', 'ProgramFiles(x86)', 'ProgramData'):
            env.pop(name, None)
        return env

    def path_first(self, folder):
        """The variables that put a host folder first on the agent's PATH."""
        return {'PATH': folder + os.pathsep + os.environ.get('PATH', '')}


class WineTarget(Target):
    windows = True

    def __init__(self, fake_dir, agent, wine_run, prefix):
        super().__init__(fake_dir, agent)
        self.wine_run = os.path.abspath(wine_run)
        self.prefix = os.path.abspath(prefix)

    def new_machine(self):
        drive_c = os.path.join(self.prefix, 'drive_c')
        if not os.path.isdir(drive_c):  # a fresh prefix: let Wine make it
            subprocess.run([self.wine_run, self.prefix, 'cmd', '/c', 'exit', '0'],
                           capture_output=True, timeout=300)
        self.install_powershell(self.command(os.path.join(self.fake_dir, 'install_fake_powershell.exe')))
        self.folder = tempfile.mkdtemp(prefix='qm-machine-', dir=drive_c)
        return Machine(self, self.folder, 'C:\\' + os.path.basename(self.folder))

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def command(self, agent):
        return [self.wine_run, self.prefix, agent]

    def environment(self):
        return dict(os.environ)

    def path_first(self, folder):
        return {'WINEPATH': 'Z:' + folder.replace('/', '\\')}


class Machine:
    """The files of the simulated machine and the answers of its scripts.

    host: the host folder of the machine's root; win: its Windows path."""

    def __init__(self, target, host, win):
        self.target = target
        self.host_root = host
        self.win_root = win
        self.env = {}
        self.anchors = []
        self.component_files = []  # Windows paths with a version resource
        for name, _, publisher, folder, marker, files in PACKAGES:
            self.write(folder + '\\' + marker, PE)
            self.anchors.append({'name': name, 'publisher': publisher, 'root': self.win(folder),
                                 'marker': self.win(folder + '\\' + marker)})
            for f in files:
                self.write(folder + '\\' + f, PE)
                self.component_files.append(self.win(folder + '\\' + f))
        nmap = PACKAGES[0][3]
        self.version_file = self.win(nmap + '\\' + ZENMAP_CORE + '\\zenmapCore\\Version.py')
        self.write(nmap + '\\' + ZENMAP_CORE + '\\zenmapCore\\Version.py', b'# Zenmap\nVERSION = "7.95"\n')
        self.write(nmap + '\\' + ZENMAP_CORE + '\\zenmapGUI\\App.py', b'')
        self.write(PACKAGES[2][3] + '\\bin\\libcrypto-1_1.dll', b'not an image')
        self.agent = self.install_agent()
        self.real_powershell = False
        self.set_scripts()

    # ------------------------------------------------------------ files

    def win(self, rel):
        return self.win_root + '\\' + rel

    def host(self, rel):
        return os.path.join(self.host_root, *rel.split('\\'))

    def write(self, rel, data):
        path = self.host(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)

    def install_agent(self):
        name = 'agent.exe' if self.target.windows else 'agent'
        path = self.host('Quenmora\\' + name)
        os.makedirs(os.path.dirname(path))
        shutil.copy2(self.target.agent, path)
        return path

    def install_osquery(self):
        """osqueryi.exe beside the agent (the stand-in, answering PLAIN)."""
        shutil.copy2(self.target.fake_exe(), self.host('Quenmora\\osqueryi.exe'))

    # ---------------------------------------------------------- scripts

    def registry_entries(self, source='registry'):
        rows = [(n, v, p) for n, v, p, *_ in PACKAGES] + [REGISTERED_PYTHON]
        rows.append(('nmap 7.95', '7.95', 'nmap project'))  # a duplicate in other letter case
        return [{'name': n, 'version': v, 'publisher': p, 'source': source} for n, v, p in rows]

    def metadata_rows(self, paths=None):
        rows = []
        for path in self.component_files if paths is None else paths:
            product, company, version = RESOURCES[path.rsplit('\\', 1)[1].lower()]
            rows.append({'path': path, 'product': product, 'company': company, 'version': version})
        return rows

    def set_scripts(self, registry=None, anchors=None, metadata=None):
        """What the stand-in answers; None keeps the machine's own answer."""
        registry = self.registry_entries() if registry is None else registry
        anchors = self.anchors if anchors is None else anchors
        metadata = self.metadata_rows() if metadata is None else metadata
        self.env.update({
            'FAKE_PS_REGISTRY_STDOUT': '\\xef\\xbb\\xbf' + fake_text(compact(registry)) + '\\r\\n',
            'FAKE_PS_OSMETA_STDOUT': fake_text(compact(OSMETA)) + '\\r\\n',
            'FAKE_PS_ANCHORS_STDOUT': '\\xef\\xbb\\xbf' + fake_text(compact(anchors)) + '\\r\\n',
            'FAKE_PS_METADATA_STDOUT': '\\xef\\xbb\\xbf' + fake_text(compact(metadata)) + '\\r\\n',
        })

    def use_real_powershell(self, program):
        """The real PowerShell answers the scripts from now on: program
        (tools/ps_fixture/powershell_fixture) becomes the machine's
        powershell.exe and serves it the machine's registry, Windows version
        and version resources, the same data the stand-in answers with."""
        exe = self.host(POWERSHELL_EXE)
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        shutil.copy2(program, exe)
        fixture = os.path.join(os.path.dirname(self.host_root), 'powershell-fixture.json')
        with open(fixture, 'w', encoding='utf-8') as f:
            json.dump(self.powershell_fixture(), f, ensure_ascii=False)
        self.env['QM_PS_FIXTURE'] = fixture
        self.real_powershell = True

    def powershell_fixture(self):
        """What tools/ps_fixture/prelude.ps1 serves for this machine."""
        machine, machine32 = 'HKEY_LOCAL_MACHINE\\SOFTWARE', 'HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node'
        uninstall = '\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\'
        keys = {}

        def entry(name, version, publisher, **more):
            return dict({'DisplayName': name, 'DisplayVersion': version, 'Publisher': publisher}, **more)
        for name, version, publisher, folder, marker, _ in PACKAGES:
            view = machine32 if '(x86)' in folder else machine
            keys[view + uninstall + name] = entry(name, version, publisher, InstallLocation=self.win(folder),
                                                  UninstallString='"%s" /S' % self.win(folder + '\\' + marker))
        keys[machine + uninstall + 'Python'] = entry(*REGISTERED_PYTHON)
        # The registration in other letter case, made by a user.
        duplicate = self.registry_entries()[-1]
        keys['HKEY_USERS\\' + USER_HIVE + '\\Software' + uninstall + 'Nmap'] = entry(
            duplicate['name'], duplicate['version'], duplicate['publisher'])
        keys[machine + '\\Microsoft\\Windows NT\\CurrentVersion'] = {
            'ProductName': OSMETA['os_name'], 'CurrentBuildNumber': OSMETA['os_build'],
            'CurrentMajorVersionNumber': int(OSMETA['os_major']), 'CurrentMinorVersionNumber': int(OSMETA['os_minor']),
            'UBR': int(OSMETA['os_revision'])}
        versions = {r['path']: {'ProductName': r['product'], 'CompanyName': r['company'], 'ProductVersion': r['version']}
                    for r in self.metadata_rows()}
        return {'keys': keys, 'versions': versions}

    def osquery_output(self):
        rows = [{k: e[k] for k in ('name', 'version', 'publisher')} for e in self.registry_entries()]
        return fake_text(json.dumps(rows, indent=2)) + '\\n'

    def osquery_origins_output(self):
        """What osquery's registry table answers: every program the
        machine's own Uninstall key registers."""
        key = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\'
        rows = [{'key': key + str(i), 'name': 'DisplayName', 'data': e['name']}
                for i, e in enumerate(self.registry_entries())]
        return fake_text(json.dumps(rows)) + '\\n'

    # --------------------------------------------------- expected output

    def component_entries(self):
        """The component entries the inventory holds, with their evidence."""
        nmap, tunnel, analyzer = (self.win(p[3]) for p in PACKAGES)

        def entry(name, version, publisher, parent, file, source='PE ProductVersion'):
            return {'name': name, 'version': version, 'publisher': publisher,
                    'evidence': {'parent_software': parent, 'file': file, 'version_source': source}}
        return [
            entry('Zenmap', '7.95', 'Nmap Project', 'Nmap 7.95', nmap + '\\zenmap\\bin\\pythonw.exe',
                  self.version_file),
            entry('Ncat', '7.95', 'Nmap Project', 'Nmap 7.95', nmap + '\\ncat.exe'),
            entry('Nping', '7.95', 'Nmap Project', 'Nmap 7.95', nmap + '\\nping.exe'),
            entry('OpenSSL', '3.0.13', 'OpenSSL Project', 'Acme Secure Tunnel',
                  tunnel + '\\bin\\libcrypto-3-x64.dll'),
            entry('Python', '3.12.1', 'Python Software Foundation', 'Data Analyzer', analyzer + '\\python312.dll'),
            entry('SQLite', '3.45.1', 'SQLite', 'Data Analyzer', analyzer + '\\lib\\sqlite3.dll'),
        ]

    def report(self):
        """-component-report: the component rows in the inventory's order."""
        rows = [dict(e, source='component_file') for e in self.component_entries()]
        rows.sort(key=sort_key)
        return [{k: r[k] for k in ('name', 'version', 'publisher', 'evidence')} for r in rows]

    def software(self, source='registry'):
        """The inventory's entries: the platform list without its duplicate,
        and the component entries the platform list lacks, in order."""
        out = self.registry_entries(source)[:-1]
        out += [{'name': e['name'], 'version': e['version'], 'publisher': e['publisher'],
                 'source': 'component_file'} for e in self.component_entries()]
        return sorted(out, key=sort_key)

    # ------------------------------------------------------------ running

    def run(self, args, env=None, timeout=120):
        full = dict(self.target.environment(), **self.env)
        full.update(env or {})
        return subprocess.run(self.target.command(self.agent) + list(args), env=full,
                              capture_output=True, timeout=timeout)


def target_from_args(argv):
    """[--wine WINE_RUN PREFIX] FAKE_DIR AGENT, then the rest."""
    if argv[:1] == ['--wine']:
        wine_run, prefix, fake_dir, agent, *rest = argv[1:]
        return WineTarget(fake_dir, agent, wine_run, prefix), rest
    fake_dir, agent, *rest = argv
    return LinuxTarget(fake_dir, agent), rest


def service_link():
    sys.path.insert(0, os.path.join(HERE, '..', 'tests'))
    import server_link_test
    return server_link_test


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
