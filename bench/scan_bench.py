#!/usr/bin/env python3
"""A whole `agent -scan` on a large simulated machine: 5,000 registry
entries, 500 installation anchors and 2,048 component files, with the
powershell stand-in answering the scripts. Prints the agent's own CPU time
(user + system of the agent process, without its children) and its peak
resident memory.

How it measures: the agent runs under bench/rusage_run (a small process,
so that the agent's peak resident size does not include that of this
script), which waits for it without reaping it, reads its own utime/stime
apart from its children's (cutime/cstime) in /proc/PID/stat, then reaps it
with wait4 for ru_maxrss: the larger of the agent's peak and its
children's. The stand-in's own peak, measured alone on the largest answer,
shows which of the two that is.

Usage: scan_bench.py BUILD_DIR [RUNS]   (the "linux" preset build tree)"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools'))
import sim_machine  # noqa: E402

REGISTRY_ENTRIES = 5000
ANCHORS = 500
COMPONENT_FILES = 2048
TICK = os.sysconf('SC_CLK_TCK')

# Four component files in each package folder, a fifth in the first ones.
FILES = [('libcrypto-3-x64.dll', 'OpenSSL', 'The OpenSSL Project'),
         ('libssl-3-x64.dll', 'The OpenSSL Toolkit', 'OpenSSL Software Foundation'),
         ('python312.dll', 'Python Core', 'Python Software Foundation'),
         ('sqlite3.dll', 'SQLite', 'SQLite Development Team')]
EXTRA = ('bin\\libcrypto-3-x64.dll', 'OpenSSL', 'The OpenSSL Project')


def build(machine_root, win):
    """Writes the files; returns the three script answers as files."""
    def write(rel, data):
        path = os.path.join(machine_root, *rel.split('\\'))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)

    anchors, rows = [], []
    for i in range(ANCHORS):
        folder = f'Program Files\\Vendor {i:03d}\\Product {i:03d}'
        write(folder + '\\product.exe', sim_machine.PE)
        anchors.append({'name': f'Product {i:03d}', 'publisher': f'Vendor {i:03d}',
                        'root': win + '\\' + folder, 'marker': win + '\\' + folder + '\\product.exe'})
        files = FILES + ([EXTRA] if i < COMPONENT_FILES - len(FILES) * ANCHORS else [])
        for name, product, company in files:
            write(folder + '\\' + name, sim_machine.PE)
            rows.append({'path': win + '\\' + folder + '\\' + name, 'product': product, 'company': company,
                         'version': f'3.{i % 13}.{i}'})
    assert len(rows) == COMPONENT_FILES
    registry = [{'name': f'Program {i:05d}', 'version': f'{i % 17}.{i % 101}.{i}',
                 'publisher': f'Publisher {i % 250}', 'source': 'registry'} for i in range(REGISTRY_ENTRIES)]
    answers = {}
    for kind, value in (('REGISTRY', registry), ('ANCHORS', anchors), ('METADATA', rows)):
        answers[kind] = os.path.join(machine_root, kind.lower() + '.json')
        with open(answers[kind], 'wb') as f:
            f.write(b'\xef\xbb\xbf' + sim_machine.compact(value).encode('utf-8') + b'\r\n')
    return answers


def measure(rusage_run, command, env, stdout):
    """(own CPU seconds, children's CPU seconds, ru_maxrss KiB)."""
    with tempfile.NamedTemporaryFile('r') as figures:
        p = subprocess.run([rusage_run, figures.name] + command, env=env, stdout=stdout, stderr=subprocess.PIPE,
                           timeout=120)
        if p.returncode != 0:
            sys.exit(f'{command[0]} failed ({p.returncode}): {p.stderr.decode("utf-8", "replace")}')
        own, children, peak = figures.read().split()
    return float(own), float(children), int(peak)


def main():
    build_dir = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    rusage_run = os.path.join(build_dir, 'bench', 'rusage_run')
    target = sim_machine.LinuxTarget(os.path.join(build_dir, 'fakebin'), os.path.join(build_dir, 'agent'))
    machine = target.new_machine()  # supplies the simulated drives; the large packages go beside it
    try:
        answers = build(machine.host_root, machine.win_root)
        env = dict(target.environment(), **{f'FAKE_PS_{k}_STDOUT_FILE': v for k, v in answers.items()})
        env['FAKE_PS_OSMETA_STDOUT'] = machine.env['FAKE_PS_OSMETA_STDOUT']
        with tempfile.TemporaryFile() as out:
            own, children, peak = [], [], []
            for _ in range(count):
                out.seek(0)
                out.truncate()
                o, c, m = measure(rusage_run, [target.agent, '-scan', '-collector=registry'], env, out)
                own.append(o)
                children.append(c)
                peak.append(m)
            out.seek(0)
            doc = json.loads(out.read().decode('utf-8'))
        components = sum(1 for s in doc['software'] if s['source'] == 'component_file')
        with open(os.devnull, 'wb') as null:
            alone = dict(env, FAKE_PS_PLAIN_STDOUT_FILE=answers["REGISTRY"])
            _, _, fake_peak = measure(rusage_run, [target.fake_exe()], alone,
                                      null)
    finally:
        target.remove()

    ms = [x * 1000 for x in own]
    print(f'agent -scan: {REGISTRY_ENTRIES} registry entries, {ANCHORS} anchors, {COMPONENT_FILES} component files '
          f'-> {len(doc["software"])} entries ({components} from components), {count} runs')
    print(f'  agent own CPU (user+sys): median {statistics.median(ms):.0f} ms, min {min(ms):.0f} ms, '
          f'max {max(ms):.0f} ms (target < 150 ms; /proc ticks of {1000 // TICK} ms)')
    print(f'  its children (4 stand-in runs): median {statistics.median(children) * 1000:.0f} ms')
    print(f'  peak RSS: max {max(peak) / 1024:.1f} MiB (target < 32 MiB); '
          f'the stand-in alone on the largest answer: {fake_peak / 1024:.1f} MiB')


if __name__ == '__main__':
    main()
