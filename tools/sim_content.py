"""What the simulated machine holds (tools/sim_machine.py): three registered
packages with component files in their folders, the registry's list of
installed programs, the version resources and the Windows version the
scripts answer, a user with a registration of their own; and how the
stand-in reads a value it is given.

- Nmap 7.95: Zenmap (its version file, the zenmapGUI proof, the launcher
  pythonw.exe, which the folder scan also finds as Python), Ncat, Nping;
- Acme Secure Tunnel: two OpenSSL libraries of one version;
- Data Analyzer: Python 3.12.1 (python312.dll), a python.exe of the
  registered Python 3.11.4, SQLite, and a .dll that is no PE image.
"""
import json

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
