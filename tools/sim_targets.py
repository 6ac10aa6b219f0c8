"""Where the simulated machine's agent runs (tools/sim_machine.py).

- Linux: the drives live under a QUENMORA_SIM_ROOT folder (C: is SIM/c),
  the stand-in in the machine's system folder.
- Windows: agent.exe under Wine (tools/wine-run.sh PREFIX); the machine is
  a folder on the prefix's C: (Wine shows the root of Z:, the host's "/",
  as a reparse point, so machine files must not live on Z:), the stand-in
  in the prefix's system folder, over Wine's own stub.
Either way install_fake_powershell (built beside the stand-in) puts it
there, since the agent alone says where that is.
"""
import os
import shutil
import subprocess
import tempfile

from sim_model import Machine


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


def target_from_args(argv):
    """[--wine WINE_RUN PREFIX] FAKE_DIR AGENT, then the rest."""
    if argv[:1] == ['--wine']:
        wine_run, prefix, fake_dir, agent, *rest = argv[1:]
        return WineTarget(fake_dir, agent, wine_run, prefix), rest
    fake_dir, agent, *rest = argv
    return LinuxTarget(fake_dir, agent), rest
