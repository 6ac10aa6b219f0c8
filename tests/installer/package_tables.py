"""What the package and the actions' DLL say of themselves, read with
msitools and objdump, without installing them."""
import os
import re
import shutil
import subprocess

from package_harness import MSIINFO, check

MSIDUMP = "/usr/bin/msidump"
OBJDUMP = "/usr/bin/x86_64-w64-mingw32-objdump"
DOWNGRADE = "A newer version of Quenmora Agent is already installed."
PER_MACHINE = "Privileged AND ALLUSERS AND NOT MSIINSTALLPERUSER"
PER_MACHINE_MESSAGE = "Quenmora Agent installs only for the whole machine, by an administrator"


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
