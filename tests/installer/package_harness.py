"""What the package scenarios share: the checks and their record, a fresh
Wine prefix with its msiexec, the package's and the tasks' facts read back,
the sync task's action run by hand, and an installed, enrolled device."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PACKAGE_SCRIPT = os.path.join(ROOT, "installer", "package.py")
MSIINFO = "/usr/bin/msiinfo"
TASK_NS = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"
INSTALLED = "Program Files/Quenmora/Agent/agent.exe"
AGENT_WIN = "C:\\Program Files\\Quenmora\\Agent\\agent.exe"
CONFIG = "ProgramData/Quenmora/Agent/config.json"
TASKS = "windows/system32/tasks/Quenmora"
# msiexec's status as Linux sees it (modulo 256): 1603, a fatal error.
FATAL = 1603 % 256

failures = []


def check(name, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + name + ("" if cond or not detail else ": " + str(detail)[:2000]))
    if not cond:
        failures.append(name)


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Prefix:
    def __init__(self, args, name):
        self.args = args
        self.dir = os.path.join(os.path.abspath(args.work), name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.prefix = os.path.join(self.dir, "wineprefix")
        self.logs = 0

    def c(self, rel):
        return os.path.join(self.prefix, "drive_c", rel)

    def run(self, program, argv, env=None, timeout=300):
        full = dict(os.environ, **(env or {}))
        p = subprocess.run([self.args.wine_run, self.prefix, program] + argv, capture_output=True, env=full,
                           timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

    def msiexec(self, op, msi, props=()):
        """msiexec /i or /x, silent, with a verbose log; (status, log text)."""
        self.logs += 1
        log = os.path.join(self.dir, "msiexec-%d.log" % self.logs)
        code, _, _ = self.run("msiexec", [op, "Z:" + os.path.abspath(msi).replace("/", "\\"), "/qn"] + list(props) +
                              ["/l*v", "Z:" + log.replace("/", "\\")])
        text = ""
        if os.path.exists(log):
            data = read_bytes(log)
            # Windows Installer writes its log in the ANSI code page.
            text = data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("cp1252", "replace")
        return code, text

    def arp(self):
        """The Add/Remove Programs entries of the prefix: {key: {name: value}}."""
        with open(os.path.join(self.prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
            text = f.read()
        out = {}
        for m in re.finditer(r'^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\([^\]]+)\][^\n]*\n'
                             r'((?:[^\[\n][^\n]*\n|\n)*)', text, re.M):
            values = dict(re.findall(r'^"([^"]+)"="([^"]*)"', m.group(2), re.M))
            out[m.group(1)] = values
        return out

    def tasks(self):
        d = self.c(TASKS)
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def stop(self):
        subprocess.run([self.args.wine_run, self.prefix, "wineserver", "-k"], stderr=subprocess.DEVNULL)


def build_older(args, work):
    """The same source as version 0.5.8, carrying a distinguishable agent.exe."""
    exe = os.path.join(work, "older-agent.exe")
    with open(exe, "wb") as f:
        f.write(read_bytes(args.exe) + b"\0older build\0")
    msi = os.path.join(work, "QuenmoraAgent-0.5.8-x64.msi")
    subprocess.run([sys.executable, PACKAGE_SCRIPT, "build", "--version", "0.5.8", "--exe", exe, "--actions",
                    args.actions, "--out", msi], check=True, stdout=subprocess.DEVNULL)
    return msi, exe


def product_code(msi):
    out = subprocess.run([MSIINFO, "export", msi, "Property"], capture_output=True, text=True, check=True).stdout
    return re.search(r"^ProductCode\t(\{[0-9A-F-]+\})", out, re.M).group(1)


def logged_tasks(log):
    """The task definitions the registering action wrote in the log."""
    out = {}
    for m in re.finditer(r"Quenmora Agent: task \\Quenmora\\([^\r\n]+)\r?\n(<Task .*?</Task>)", log, re.S):
        out[m.group(1)] = ET.fromstring(m.group(2))
    return out


def text_of(task, path):
    e = task.find("/".join(TASK_NS + p for p in path.split("/")))
    return None if e is None else e.text


def check_task_definitions(log, label, agent=AGENT_WIN):
    tasks = logged_tasks(log)
    check(label + ": both task definitions registered", sorted(tasks) == ["Agent heartbeat", "Agent sync"], log[-3000:])
    want = {"Agent sync": ("-sync", "PT3H", None, "PT30M"), "Agent heartbeat": ("-heartbeat", "PT5M", "PT1H", "PT5M")}
    for name, (arg, delay, interval, limit) in want.items():
        t = tasks.get(name)
        if t is None:
            continue
        got = {
            "command": text_of(t, "Actions/Exec/Command"),
            "arguments": text_of(t, "Actions/Exec/Arguments"),
            "user": text_of(t, "Principals/Principal/UserId"),
            "days": text_of(t, "Triggers/CalendarTrigger/ScheduleByDay/DaysInterval"),
            "delay": text_of(t, "Triggers/CalendarTrigger/RandomDelay"),
            "interval": text_of(t, "Triggers/CalendarTrigger/Repetition/Interval"),
            "instances": text_of(t, "Settings/MultipleInstancesPolicy"),
            "missed": text_of(t, "Settings/StartWhenAvailable"),
            "limit": text_of(t, "Settings/ExecutionTimeLimit"),
        }
        check("%s: %s definition" % (label, name), got == {
            "command": agent, "arguments": arg, "user": "S-1-5-18", "days": "1", "delay": delay,
            "interval": interval, "instances": "IgnoreNew", "missed": "true", "limit": limit}, got)
    return tasks


def check_access_lists(log, label):
    lists = re.findall(r"Quenmora Agent: access list (\S+) on (.+?)\r?$", log, re.M)
    paths = [p for _, p in lists]
    # The agent gives its folder and file their list when it makes them,
    # and sets one later only where the list in place lets someone else in
    # (Wine reads lists back from Unix modes): whatever it set is its own.
    check(label + ": every access list the agent set is its own",
          all(p.startswith("C:\\ProgramData\\Quenmora\\Agent") for p in paths) and
          all(s.startswith("D:P(") and ";;;SY)" in s and ";;;BA)" in s for s, _ in lists), lists)


def token_places(prefix, token):
    """Files of the prefix holding the token (UTF-8 or UTF-16)."""
    needles = [token.encode(), token.encode("utf-16-le")]
    found = []
    for base, _, files in os.walk(prefix.prefix):
        for n in files:
            p = os.path.join(base, n)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            data = read_bytes(p)
            if any(x in data for x in needles):
                found.append(os.path.relpath(p, prefix.c("")))
    return found


def fake_powershell_env():
    """What the stand-in powershell.exe answers: a small registry, no components."""
    registry = [{"name": "App One", "version": "1.0", "publisher": "P", "source": "registry"},
                {"name": "App Two", "version": "2.0", "publisher": "P", "source": "registry"}]
    return {"FAKE_PS_REGISTRY_STDOUT": json.dumps(registry, separators=(",", ":")).replace("\\", "\\\\"),
            "FAKE_PS_ANCHORS_STDOUT": "[]"}


def run_sync_action(px, tasks):
    t = tasks["Agent sync"]
    command = text_of(t, "Actions/Exec/Command")
    args = text_of(t, "Actions/Exec/Arguments").split()
    return px.run(command, args, env=fake_powershell_env(), timeout=240)


def config(px):
    return json.loads(read_bytes(px.c(CONFIG)))


def agent_lines(log):
    """The lines the agent's actions wrote to the log, which say why an
    installation failed, rather than the end of the rollback."""
    return [line for line in log.splitlines() if "Quenmora Agent" in line][-20:]


def nothing_installed(px, label, msi):
    check(label + ": nothing installed", not os.path.exists(px.c(INSTALLED)) and px.tasks() == [] and
          product_code(msi) not in px.arp() and not os.path.exists(px.c(CONFIG)),
          (os.path.exists(px.c(INSTALLED)), px.tasks(), os.path.exists(px.c(CONFIG))))


DEVICE_TOKEN = "device-token-0123456789abcdef0123456789"
ROLLOUT = ["API_BASE_URL=https://inventory.example/api", "ENROLLMENT_TOKEN=roll-out-token"]
REINSTALL = ["REINSTALL=ALL", "REINSTALLMODE=vamus"]


def installed_and_enrolled(px, msi, label):
    """A first installation with the roll-out values, then the device as
    its first sync leaves it (written here: no service is needed)."""
    code, log = px.msiexec("/i", msi, ROLLOUT)
    check(label + ": installed", code == 0 and px.tasks() == ["Agent heartbeat", "Agent sync"], agent_lines(log))
    with open(px.c(CONFIG), "w") as f:
        f.write('{\n  "api_base_url": "https://inventory.example/api",\n  "device_id": "dev-1",\n'
                '  "device_token": "%s"\n}\n' % DEVICE_TOKEN)
    return read_bytes(px.c(CONFIG))
