"""The simulated machine itself (tools/sim_machine.py): its files, what its
scripts answer through the stand-in or the real PowerShell, and what the
agent should print for it."""
import json
import os
import shutil
import subprocess

from sim_content import (OSMETA, PACKAGES, PE, POWERSHELL_EXE, REGISTERED_PYTHON, RESOURCES, USER_HIVE,
                         ZENMAP_CORE, compact, fake_text, sort_key)


def origin_rows(root, entries):
    """osquery's registry table rows for entries registered under root
    (HKEY_LOCAL_MACHINE\\SOFTWARE, HKEY_USERS\\<SID>\\Software, ...): each
    entry's DisplayName, DisplayVersion and Publisher, one key each."""
    key = root + '\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\'
    return [{'key': key + str(i), 'name': value, 'data': e[field]} for i, e in enumerate(entries)
            for value, field in (('DisplayName', 'name'), ('DisplayVersion', 'version'), ('Publisher', 'publisher'))]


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

    def osquery_origins_rows(self):
        """What osquery's registry table answers: the values of each
        program the machine's own Uninstall key registers."""
        return origin_rows('HKEY_LOCAL_MACHINE\\SOFTWARE', self.registry_entries())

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
