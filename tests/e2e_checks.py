"""What the end-to-end scenarios share: the record of checks, the agent's
output as text, and a -scan or a failing run checked against what the
simulated machine holds."""
import json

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
