"""What the server-link tests share: the checks and their record, the
program under test on either target (the exchange harness, the agent
binary), and the configuration files they run on."""
import json
import os
import socket
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RUN_TIMEOUT = 120

failures = []
outputs = []  # every text the agent or the harness wrote, for the secret test


def check(name, cond, detail=""):
    if cond:
        print("ok   " + name)
    else:
        print("FAIL " + name + (": " + str(detail) if detail else ""))
        failures.append(name)


class ProxyTrap:
    """A listener that only counts the connections it receives."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.hits = 0
        self.stop = threading.Event()
        threading.Thread(target=self.loop, daemon=True).start()

    def loop(self):
        while not self.stop.is_set():
            try:
                c, _ = self.sock.accept()
                self.hits += 1
                c.close()
            except OSError:
                pass


class Env:
    def __init__(self, args):
        self.args = args
        self.windows = args.windows
        self.work = os.path.abspath(args.work)
        self.prefix = os.path.join(self.work, "wineprefix")

    def path(self, p):
        """A path as the program under test spells it: the prefix's drive C:
        as C:, the rest of the host as Z:."""
        if not self.windows:
            return p
        drive_c = os.path.join(self.prefix, "drive_c")
        if p.startswith(drive_c + os.sep):
            return "C:" + p[len(drive_c):].replace("/", "\\")
        return "Z:" + p.replace("/", "\\")

    def command(self, exe, args):
        if self.windows:
            return [os.path.join(ROOT, "tools", "wine-run.sh"), self.prefix, exe] + args
        return [exe] + args

    def run(self, exe, args, extra_env=None):
        env = dict(os.environ)
        env.update(extra_env or {})
        p = subprocess.run(self.command(exe, args), capture_output=True, timeout=RUN_TIMEOUT, env=env)
        out = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        err = p.stderr.decode("utf-8", "replace")
        if self.windows:  # Wine's own start-up lines
            err = "\n".join(l for l in err.split("\n") if not l.startswith("wine:") and "fixme:" not in l)
        outputs.extend([out, err])
        return p.returncode, out, err

    def start_harness(self, cases):
        """Starts the harness on cases without waiting for it."""
        f = os.path.join(self.work, "cases-%d.json" % time.monotonic_ns())
        with open(f, "w") as fh:
            json.dump(cases, fh)
        return subprocess.Popen(self.command(self.args.exchange, [self.path(f)]), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def finish_harness(self, proc, cases):
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
        return self.results(proc.returncode, out.decode("utf-8", "replace").replace("\r\n", "\n"),
                            err.decode("utf-8", "replace"), cases)

    def harness(self, cases, extra_env=None):
        f = os.path.join(self.work, "cases-%d.json" % time.monotonic_ns())
        with open(f, "w") as fh:
            json.dump(cases, fh)
        code, out, err = self.run(self.args.exchange, [self.path(f)], extra_env)
        return self.results(code, out, err, cases)

    def results(self, code, out, err, cases):
        results = {}
        for line in out.splitlines():
            if line.startswith("{"):
                r = json.loads(line)
                results[r["name"]] = r
        if code != 0 or len(results) != len(cases):
            print(err)
            raise SystemExit("harness failed (status %d, %d of %d results)" % (code, len(results), len(cases)))
        for r in results.values():
            outputs.extend([r.get("err", ""), r.get("out", "")])
        return results


def read(p):
    with open(p, encoding="utf-8") as f:
        return f.read()


def write(p, text):
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "w", encoding="utf-8") as f:
        f.write(text)


class Agent:
    """Runs the driver with a synthetic collection (the harness) or the
    binary itself, against config files under work/cfg."""

    def __init__(self, env, info):
        self.env, self.info = env, info
        # Under Wine on the prefix's C:, since every folder up to the root
        # must pass the agent's check and Wine shows the root of Z: as a
        # reparse point.
        self.dir = os.path.join(env.prefix, "drive_c", "qm-cfg") if env.windows else os.path.join(env.work, "cfg")
        os.makedirs(self.dir, exist_ok=True)

    def base(self, reg="ok", inv="ok", hb="ok"):
        if (reg, inv, hb) == ("ok", "ok", "ok"):
            return "https://127.0.0.1:%d/api" % self.info["port"]
        return "https://127.0.0.1:%d/t/%s/%s/%s" % (self.info["port"], reg, inv, hb)

    def cfg(self, name, doc=None):
        p = os.path.join(self.dir, name, "config.json")
        if doc is not None:
            write(p, doc if isinstance(doc, str) else json.dumps(doc))
        return p

    def cases(self, cases):
        """cases: (name, op, config path, entries, extra) -> the harness's cases."""
        out = []
        for name, op, path, entries, extra in cases:
            c = {"op": "agent", "name": name, "args": ["agent", "-" + op, "-config", self.env.path(path)],
                 "entries": entries}
            c.update(extra)
            out.append(c)
        return out

    def runs(self, cases):
        """cases: (name, op, config path, entries, extra) -> results by name."""
        return self.env.harness(self.cases(cases))

    def binary(self, args):
        return self.env.run(self.env.args.agent, args)


def config_members(p):
    text = read(p)
    return text, list(json.loads(text).keys()), json.loads(text)


def sha(t):
    import hashlib
    return hashlib.sha256(t.encode()).hexdigest()


def wait_until(cond, seconds, procs=()):
    """Polls cond until it holds, seconds pass, or one of procs ends."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        if any(p.poll() is not None for p in procs):
            return cond()
        time.sleep(0.1)
    return cond()
