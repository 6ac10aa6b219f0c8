#!/usr/bin/env python3
"""The agent's Windows Installer package under Wine, a fresh prefix per
scenario, and its signing.

  lifecycle  install (an older package built here from the same source)
             with both properties, the sync task's action against the local
             inventory service, upgrade with a new enrollment token, a
             reinstall without properties, a refused downgrade, uninstall
  failures   a bad URL, a missing URL: each fails with the agent's message
             and leaves nothing installed; a folder of another owner on
             the configuration's path is moved aside and the package installs
  maintenance  a failed maintenance run keeps both tasks; the roll-out
             values re-applied leave an enrolled device as it is, and
             REENROLL=1 stores the token; a repair without configuration
  refusals   another service for an enrolled device, without and with a
             new token, then the feature removed; a per-user installation
  signing    agent.exe and a package signed with a throwaway certificate,
             verified by osslsigncode (no Wine)

Wine fires no task trigger and keeps neither the actions nor the triggers
of a registered task: the test reads the definitions the actions wrote in
the installer's log, checks that Wine holds a task of each name, and runs
the sync task's action itself.

Usage: package_test.py SCENARIO --work DIR --msi PKG.msi --exe agent.exe --actions ACTIONS.dll
                       --fakebin DIR --wine-run tools/wine-run.sh
"""
import argparse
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
sys.path.insert(0, os.path.dirname(HERE))
import server_link_test as link  # noqa: E402  (the service with a CA Wine trusts)

PACKAGE_SCRIPT = os.path.join(ROOT, "installer", "package.py")
MSIINFO = "/usr/bin/msiinfo"
MSIDUMP = "/usr/bin/msidump"
OBJDUMP = "/usr/bin/x86_64-w64-mingw32-objdump"
OSSLSIGNCODE = "/usr/bin/osslsigncode"
OPENSSL = "/usr/bin/openssl"
TASK_NS = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"
INSTALLED = "Program Files/Quenmora/Agent/agent.exe"
AGENT_WIN = "C:\\Program Files\\Quenmora\\Agent\\agent.exe"
CONFIG = "ProgramData/Quenmora/Agent/config.json"
TASKS = "windows/system32/tasks/Quenmora"
DOWNGRADE = "A newer version of Quenmora Agent is already installed."
PER_MACHINE = "Privileged AND ALLUSERS AND NOT MSIINSTALLPERUSER"
PER_MACHINE_MESSAGE = "Quenmora Agent installs only for the whole machine, by an administrator"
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


def check_task_definitions(log, label):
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
            "command": AGENT_WIN, "arguments": arg, "user": "S-1-5-18", "days": "1", "delay": delay,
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


def build_older(args, work):
    """The same source as version 0.5.8, carrying a distinguishable agent.exe."""
    exe = os.path.join(work, "older-agent.exe")
    with open(exe, "wb") as f:
        f.write(read_bytes(args.exe) + b"\0older build\0")
    msi = os.path.join(work, "QuenmoraAgent-0.5.8-x64.msi")
    subprocess.run([sys.executable, PACKAGE_SCRIPT, "build", "--version", "0.5.8", "--exe", exe, "--actions",
                    args.actions, "--out", msi], check=True, stdout=subprocess.DEVNULL)
    return msi, exe


def check_tables(msi, work):
    """What the package itself says, read with msitools."""
    dump = os.path.join(work, "dump")
    shutil.rmtree(dump, ignore_errors=True)
    os.makedirs(dump)
    subprocess.run([MSIDUMP, "-d", dump, os.path.abspath(msi)], check=True, capture_output=True, cwd=dump)
    tables = {}
    for name in os.listdir(dump):
        if name.endswith(".idt"):
            with open(os.path.join(dump, name), encoding="utf-8", errors="replace") as f:
                tables[name[:-4]] = [line.rstrip("\r\n").split("\t") for line in f][3:]
    props = dict((r[0], r[1]) for r in tables["Property"])
    check("package: per-machine, x64", props.get("ALLUSERS") == "1" and "x64;" in subprocess.run(
        [MSIINFO, "suminfo", msi], capture_output=True, text=True).stdout)
    check("package: MsiHiddenProperties names the token and the data that carries it",
          set(props.get("MsiHiddenProperties", "").split(";")) == {"ENROLLMENT_TOKEN", "QmWriteConfig"}, props)
    check("package: none of the package's properties is secure (a standard user's values never reach the "
          "elevated installation)", not {"API_BASE_URL", "ENROLLMENT_TOKEN", "REENROLL"} &
          set(props.get("SecureCustomProperties", "").split(";")), props)
    check("package: name, version and publisher", (props.get("ProductName"), props.get("ProductVersion"),
                                                   props.get("Manufacturer")) == ("Quenmora Agent", "0.5.9", "Quenmora"))
    actions = {r[0]: int(r[1]) for r in tables["CustomAction"]}
    targets = {r[0]: (r[2], r[3]) for r in tables["CustomAction"]}
    check("package: every custom action is a DLL in the package (no program run, no command line), but the one "
          "that sets ARPINSTALLLOCATION", actions.pop("QmSetInstallLocation", None) == 51 and
          targets["QmSetInstallLocation"] == ("ARPINSTALLLOCATION", "[INSTALLDIR]") and actions and
          all(t & 0x3F == 1 for t in actions.values()), actions)
    rollback = {a for a, t in actions.items() if t & 0x100}
    check("package: rollback actions put the tasks back as they stood",
          rollback == {"QmRegisterTasksRollback", "QmRemoveTasksRollback"} and
          {targets[a][1] for a in rollback} == {"QmRestoreTasks"}, actions)
    check("package: the changing actions run as the installer's own account (deferred, not impersonated); the "
          "immediate one has no such bit (ICE68)", all(actions[a] & 0x400 and actions[a] & 0x800 for a in actions
                                                       if a != "QmPrepare") and actions["QmPrepare"] == 1, actions)
    check("package: the action whose data carries the token hides it from the log (hidden target)",
          actions["QmWriteConfig"] & 0x2000 and not any(actions[a] & 0x2000 for a in actions if a != "QmWriteConfig"),
          actions)
    seq = {r[0]: int(r[2]) for r in tables["InstallExecuteSequence"]}
    order = ["CostFinalize", "QmSetInstallLocation", "QmPrepare", "InstallInitialize", "QmStopTasks",
             "RemoveExistingProducts", "QmRemoveTasksRollback", "QmRemoveTasks", "RemoveFiles", "InstallFiles",
             "QmRegisterTasksRollback", "QmRegisterTasks", "RegisterProduct", "QmWriteConfig", "InstallFinalize"]
    check("package: action order", [seq.get(a, -1) for a in order] == sorted(seq.get(a, -1) for a in order) and
          -1 not in [seq.get(a, -1) for a in order], {a: seq.get(a) for a in order})
    conds = {r[0]: r[1] for r in tables["InstallExecuteSequence"]}
    staying = "$AgentExe=3 OR (?AgentExe=3 AND $AgentExe<>2)"
    check("package: tasks and configuration follow agent.exe's component, not REMOVE",
          [conds.get(a) for a in ("QmRegisterTasksRollback", "QmRegisterTasks", "QmWriteConfig")] == [staying] * 3 and
          [conds.get(a) for a in ("QmRemoveTasksRollback", "QmRemoveTasks")] == ["$AgentExe=2"] * 2 and
          not any("REMOVE" in c for c in conds.values()), conds)
    upgrade = tables["Upgrade"]
    check("package: one upgrade code; older versions upgraded, newer ones refused",
          len({r[0] for r in upgrade}) == 1 and {r[-1] for r in upgrade} == {"WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED"},
          upgrade)
    launch = dict((r[0], r[1]) for r in tables["LaunchCondition"])
    check("package: downgrade message", launch.get("NOT WIX_DOWNGRADE_DETECTED", "").startswith(DOWNGRADE), launch)
    check("package: only a privileged per-machine installation",
          launch.get(PER_MACHINE, "").startswith(PER_MACHINE_MESSAGE), launch)
    shutil.rmtree(dump, ignore_errors=True)


def check_actions_dll(dll):
    """The actions' DLL seeds its stack guard as agent.exe does, without
    CryptoAPI (whose DLLs would load under the loader lock)."""
    imports = subprocess.run([OBJDUMP, "-p", dll], capture_output=True, text=True, check=True).stdout
    check("package: the actions' DLL imports no CryptoAPI", "CryptGenRandom" not in imports and
          "CryptAcquireContext" not in imports, re.findall(r"Crypt\w+", imports))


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


def lifecycle(args):
    link.enter_private_namespace()
    px = Prefix(args, "lifecycle")
    check_tables(args.msi, px.dir)
    check_actions_dll(args.actions)
    older, older_exe = build_older(args, px.dir)
    svc, info = link.start_service(px.dir)
    try:
        base = "https://127.0.0.1:%d/api" % info["port"]
        code, _, err = px.run(os.path.join(args.fakebin, "install_fake_powershell.exe"), [])
        check("lifecycle: the stand-in PowerShell installed", code == 0, err)

        # First installation, with both properties.
        code, log = px.msiexec("/i", older, ["API_BASE_URL=" + base, "ENROLLMENT_TOKEN=" + link.ENROLL])
        check("install: succeeds", code == 0, log[-3000:])
        check("install: agent.exe in Program Files", os.path.isfile(px.c(INSTALLED)) and
              read_bytes(px.c(INSTALLED)) == read_bytes(older_exe))
        entry = px.arp().get(product_code(older), {})
        check("install: Add/Remove Programs entry, with the install location",
              (entry.get("DisplayName"), entry.get("DisplayVersion"), entry.get("Publisher"),
               entry.get("InstallLocation")) == ("Quenmora Agent", "0.5.8", "Quenmora",
                                                 "C:\\\\Program Files\\\\Quenmora\\\\Agent\\\\"), entry)
        tasks = check_task_definitions(log, "install")
        check("install: Wine accepted both registrations", px.tasks() == ["Agent heartbeat", "Agent sync"], px.tasks())
        check("install: config.json", read_bytes(px.c(CONFIG)).decode() ==
              '{\n  "api_base_url": "%s",\n  "enrollment_token": "%s"\n}\n' % (base, link.ENROLL))
        check_access_lists(log, "install")
        check("install: the token is in config.json and nowhere else of the machine's",
              token_places(px, link.ENROLL) == [CONFIG], token_places(px, link.ENROLL))
        check("install: the token is in no task definition", link.ENROLL not in "".join(
            ET.tostring(t, encoding="unicode") for t in tasks.values()))

        # The sync task's action: the device enrolls and uploads.
        code, out, err = run_sync_action(px, tasks)
        doc = config(px) if os.path.exists(px.c(CONFIG)) else {}
        check("sync: enrolls and uploads", code == 0 and out.startswith("Inventário enviado: 2 softwares"), (out, err))
        dev = link.device(info, doc.get("device_id", ""))
        check("sync: the service holds the device and its inventory", dev is not None and link.db_rows(
            info, "SELECT count(*) FROM inventories WHERE device_id=?", (doc.get("device_id"),))[0][0] == 1, dev)
        identity = (doc.get("device_id"), doc.get("device_token"))
        check("sync: enrollment token replaced by the device token", "enrollment_token" not in doc and all(identity))

        # Upgrade with a new enrollment token, asking to enroll again.
        code, log = px.msiexec("/i", args.msi, ["ENROLLMENT_TOKEN=" + link.ENROLL_OTHER, "REENROLL=1"])
        check("upgrade: succeeds", code == 0, log[-3000:])
        check("upgrade: agent.exe replaced", read_bytes(px.c(INSTALLED)) == read_bytes(args.exe))
        arp = px.arp()
        check("upgrade: one entry, the new version", product_code(older) not in arp and
              arp.get(product_code(args.msi), {}).get("DisplayVersion") == "0.5.9", arp)
        check_task_definitions(log, "upgrade")
        check("upgrade: tasks registered again", px.tasks() == ["Agent heartbeat", "Agent sync"], px.tasks())
        doc = config(px)
        check("upgrade: device identity kept, URL kept, new token stored",
              (doc.get("device_id"), doc.get("device_token")) == identity and doc.get("api_base_url") == base and
              doc.get("enrollment_token") == link.ENROLL_OTHER, doc)
        code, out, err = run_sync_action(px, tasks)
        doc = config(px)
        dev = link.device(info, identity[0])
        check("upgrade: the next sync enrolls again under the same device identifier",
              code == 0 and doc.get("device_id") == identity[0] and "enrollment_token" not in doc and
              doc.get("device_token") != identity[1] and dev is not None and dev[4] == 2, (out, err, dev))

        # The same package again, without properties.
        before = read_bytes(px.c(CONFIG))
        code, log = px.msiexec("/i", args.msi)
        check("reinstall without properties: succeeds", code == 0, log[-3000:])
        check("reinstall without properties: config.json byte for byte", read_bytes(px.c(CONFIG)) == before)

        # Downgrade.
        code, log = px.msiexec("/i", older, ["API_BASE_URL=" + base])
        # Wine's log leaves out the launch condition's message, which the
        # package's LaunchCondition table holds (checked above).
        check("downgrade: refused by its launch condition", code == FATAL and re.search(
            r"^Property\(S\): WIX_DOWNGRADE_DETECTED = \{", log, re.M) and re.search(
            r"^Action ended [^\n]*: LaunchConditions\. Return value 0\.", log, re.M), (code, log[-2000:]))
        check("downgrade: nothing changed", read_bytes(px.c(INSTALLED)) == read_bytes(args.exe) and
              read_bytes(px.c(CONFIG)) == before and product_code(args.msi) in px.arp())

        # Uninstallation.
        code, log = px.msiexec("/x", args.msi)
        check("uninstall: succeeds", code == 0, log[-3000:])
        check("uninstall: agent.exe and tasks removed", not os.path.exists(px.c(INSTALLED)) and px.tasks() == [],
              px.tasks())
        check("uninstall: no Add/Remove Programs entry", product_code(args.msi) not in px.arp())
        check("uninstall: configuration kept", read_bytes(px.c(CONFIG)) == before)
    finally:
        link.stop_service(svc, px.prefix)


def agent_lines(log):
    """The lines the agent's actions wrote to the log, which say why an
    installation failed, rather than the end of the rollback."""
    return [line for line in log.splitlines() if "Quenmora Agent" in line][-20:]


def nothing_installed(px, label, msi):
    check(label + ": nothing installed", not os.path.exists(px.c(INSTALLED)) and px.tasks() == [] and
          product_code(msi) not in px.arp() and not os.path.exists(px.c(CONFIG)),
          (os.path.exists(px.c(INSTALLED)), px.tasks(), os.path.exists(px.c(CONFIG))))


def failures_scenario(args):
    px = Prefix(args, "failures")
    try:
        cases = [
            ("bad URL", ["API_BASE_URL=http://inventory.example/api", "ENROLLMENT_TOKEN=t"],
             "Quenmora Agent: a API exige HTTPS"),
            ("no URL and no configuration", ["ENROLLMENT_TOKEN=t"], "Quenmora Agent: api_base_url não configurada"),
        ]
        for label, props, message in cases:
            code, log = px.msiexec("/i", args.msi, props)
            check(label + ": fails with the agent's message", code == FATAL and message in log, (code, agent_lines(log)))
            nothing_installed(px, label, args.msi)

        # A folder someone else made on the configuration's default path
        # before installation (Wine gives a folder of another Unix account
        # an owner of that account's own) is moved aside unread, and the
        # package installs into folders of its own. A junction there cannot
        # be shown under Wine: a host link to a folder opens as its target,
        # so Wine renames the target, not the link; the stand-in's tests
        # show the link renamed itself.
        os.makedirs(px.c("ProgramData"), exist_ok=True)
        theirs = px.c("ProgramData/Quenmora")
        os.makedirs(os.path.join(theirs, "Agent"))
        write_bytes(os.path.join(theirs, "Agent", "config.json"), b'{"api_base_url": "https://theirs.example"}')
        os.chown(theirs, 4321, 4321)
        code, log = px.msiexec("/i", args.msi, ["API_BASE_URL=https://inventory.example/api", "ENROLLMENT_TOKEN=t"])
        check("foreign owner: installs", code == 0 and os.path.exists(px.c(INSTALLED)), (code, agent_lines(log)))
        aside = [n for n in os.listdir(px.c("ProgramData")) if n.startswith("Quenmora-alheio-")]
        check("foreign owner: moved aside, what it holds intact", len(aside) == 1 and read_bytes(
            px.c("ProgramData/" + aside[0] + "/Agent/config.json")) == b'{"api_base_url": "https://theirs.example"}'
            and os.stat(px.c("ProgramData/" + aside[0])).st_uid == 4321, aside)
        check("foreign owner: the agent's own folder and configuration",
              os.path.isfile(px.c(CONFIG)) and b"inventory.example" in read_bytes(px.c(CONFIG)) and
              os.stat(px.c("ProgramData/Quenmora")).st_uid != 4321)
        code, log = px.msiexec("/x", args.msi)
        check("foreign owner: uninstalls", code == 0, log[-2000:])
    finally:
        px.stop()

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


def maintenance(args):
    # A maintenance run that fails (the README's re-enrollment command on a
    # machine whose configuration file the agent refuses: it has a second
    # name) keeps the tasks.
    px = Prefix(args, "failed-maintenance")
    try:
        installed_and_enrolled(px, args.msi, "failed maintenance")
        os.link(px.c(CONFIG), px.c("second-name.json"))
        code, log = px.msiexec("/i", args.msi, ["ENROLLMENT_TOKEN=new-token", "REENROLL=1", "/norestart"])
        check("failed maintenance: fails with the agent's message", code == FATAL and
              "tem outros nomes (link físico)" in log, (code, agent_lines(log)))
        check("failed maintenance: both tasks and agent.exe kept", px.tasks() == ["Agent heartbeat", "Agent sync"] and
              os.path.isfile(px.c(INSTALLED)), (px.tasks(), agent_lines(log)))
        # Wine's Task Scheduler stops no task (its log says so); nothing
        # else about a task may fail, the rollback's registrations included.
        task_errors = [line for line in agent_lines(log) if "scheduled task" in line and "not stopped" not in line]
        check("failed maintenance: the rollback put the tasks back", re.search(
            r"^Action start [^\n]*: QmRegisterTasksRollback\.", log, re.M) is not None and not task_errors,
            agent_lines(log))
    finally:
        px.stop()

    # The roll-out values again (a transform re-applied on every repair)
    # leave an enrolled device as it is; REENROLL=1 stores the token.
    px = Prefix(args, "reapplied-token")
    try:
        enrolled = installed_and_enrolled(px, args.msi, "re-applied token")
        code, log = px.msiexec("/i", args.msi, ROLLOUT + REINSTALL)
        check("re-applied token: succeeds, configuration byte for byte",
              code == 0 and read_bytes(px.c(CONFIG)) == enrolled, (code, agent_lines(log)))
        check("re-applied token: the log says why", "ENROLLMENT_TOKEN not stored: this device is enrolled" in log,
              agent_lines(log))
        code, log = px.msiexec("/i", args.msi, ["ENROLLMENT_TOKEN=roll-out-token", "REENROLL=1"] + REINSTALL)
        doc = config(px)
        check("REENROLL=1: the token stored beside the device's identity", code == 0 and doc == {
            "api_base_url": "https://inventory.example/api", "enrollment_token": "roll-out-token",
            "device_id": "dev-1", "device_token": DEVICE_TOKEN}, (code, doc, agent_lines(log)))

        # A repair with no properties and no configuration repairs the rest.
        os.remove(px.c(CONFIG))
        os.remove(px.c(INSTALLED))
        code, log = px.msiexec("/i", args.msi, REINSTALL)
        check("repair without configuration: succeeds, files and tasks repaired, configuration left alone",
              code == 0 and os.path.isfile(px.c(INSTALLED)) and px.tasks() == ["Agent heartbeat", "Agent sync"] and
              not os.path.exists(px.c(CONFIG)), (code, px.tasks(), agent_lines(log)))
    finally:
        px.stop()


def refusals(args):
    # Another service for an enrolled device: refused without a new token,
    # and with one the device token is dropped.
    px = Prefix(args, "host-change")
    try:
        enrolled = installed_and_enrolled(px, args.msi, "host change")
        code, log = px.msiexec("/i", args.msi, ["API_BASE_URL=https://attacker.example/api"] + REINSTALL)
        check("host change without a token: refused, nothing changed", code == FATAL and
              "needs REENROLL=1 and a new ENROLLMENT_TOKEN" in log and read_bytes(px.c(CONFIG)) == enrolled and
              px.tasks() == ["Agent heartbeat", "Agent sync"], (code, px.tasks(), agent_lines(log)))
        code, log = px.msiexec("/i", args.msi, ["API_BASE_URL=https://new.example/api", "ENROLLMENT_TOKEN=new-token",
                                                 "REENROLL=1"] + REINSTALL)
        doc = config(px)
        check("host change with a token and REENROLL=1: the device token dropped", code == 0 and doc == {
            "api_base_url": "https://new.example/api", "enrollment_token": "new-token", "device_id": "dev-1"},
              (code, doc, agent_lines(log)))

        # Removing the package's one feature removes the tasks with agent.exe.
        code, log = px.msiexec("/i", args.msi, ["REMOVE=Agent"])
        check("feature removal: agent.exe and both tasks removed", code == 0 and not os.path.exists(px.c(INSTALLED))
              and px.tasks() == [], (code, px.tasks(), agent_lines(log)))
    finally:
        px.stop()

    # A per-user installation is refused by the launch condition.
    px = Prefix(args, "per-user")
    try:
        code, log = px.msiexec("/i", args.msi, ["ALLUSERS=2", "MSIINSTALLPERUSER=1"] + ROLLOUT)
        check("per-user: refused", code == FATAL and re.search(
            r"^Action ended [^\n]*: LaunchConditions\. Return value 0\.", log, re.M), (code, log[-2000:]))
        nothing_installed(px, "per-user", args.msi)
    finally:
        px.stop()


def signing(args):
    work = os.path.join(os.path.abspath(args.work), "signing")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    key, crt, p12 = (os.path.join(work, n) for n in ("key.pem", "cert.pem", "signer.p12"))
    password = "throwaway-p12-password"
    subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt, "-days",
                    "2", "-subj", "/CN=Quenmora Test Signer", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    pwfile = os.path.join(work, "password")
    with open(pwfile, "w") as f:
        f.write(password + "\n")
    subprocess.run([OPENSSL, "pkcs12", "-export", "-inkey", key, "-in", crt, "-out", p12, "-passout",
                    "file:" + pwfile], check=True, capture_output=True)
    exe = os.path.join(work, "agent.exe")
    shutil.copyfile(args.exe, exe)
    msi = os.path.join(work, "QuenmoraAgent-0.5.9-x64.msi")

    env = dict(os.environ, QM_SIGN_PKCS12=p12, QM_SIGN_PASSWORD_FILE=pwfile)
    p = subprocess.run([sys.executable, PACKAGE_SCRIPT, "sign", exe], env=env, capture_output=True, text=True)
    check("signing: agent.exe signed (password from a file)", p.returncode == 0, p.stdout + p.stderr)
    env = dict(os.environ, QM_SIGN_PKCS12=p12, QM_SIGN_PASSWORD=password)
    p = subprocess.run([sys.executable, PACKAGE_SCRIPT, "build", "--version", "0.5.9", "--exe", exe, "--actions",
                        args.actions, "--out", msi, "--sign"], env=env, capture_output=True, text=True)
    check("signing: package built and signed (password from the environment)", p.returncode == 0,
          p.stdout + p.stderr)
    for f in (exe, msi):
        v = subprocess.run([OSSLSIGNCODE, "verify", "-in", f, "-CAfile", crt], capture_output=True, text=True)
        check("signing: %s verifies" % os.path.basename(f), v.returncode == 0 and "Signature verification: ok" in
              v.stdout, v.stdout + v.stderr)
    v = subprocess.run([OSSLSIGNCODE, "verify", "-in", args.msi], capture_output=True, text=True)
    check("signing: unsigned by default", v.returncode != 0, v.stdout)
    env = dict(os.environ, QM_SIGN_PKCS12=p12, QM_SIGN_PASSWORD="wrong")
    copy = os.path.join(work, "copy.exe")
    shutil.copyfile(args.exe, copy)
    p = subprocess.run([sys.executable, PACKAGE_SCRIPT, "sign", copy], env=env, capture_output=True, text=True)
    check("signing: a wrong password fails and leaves the file", p.returncode != 0 and
          read_bytes(copy) == read_bytes(args.exe) and "wrong" not in p.stdout + p.stderr, p.stdout + p.stderr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=["lifecycle", "failures", "maintenance", "refusals", "signing"])
    ap.add_argument("--work", required=True)
    ap.add_argument("--msi", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--actions", required=True)
    ap.add_argument("--fakebin")
    ap.add_argument("--wine-run")
    args = ap.parse_args()
    {"lifecycle": lifecycle, "failures": failures_scenario, "maintenance": maintenance, "refusals": refusals,
     "signing": signing}[args.scenario](args)
    if failures:
        print("%d check(s) failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
