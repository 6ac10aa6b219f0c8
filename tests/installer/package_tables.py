"""What the package and the actions' DLL say of themselves, read with
msitools and objdump, without installing them."""
import os
import re
import shutil
import struct
import subprocess
import sys

from package_harness import MSIINFO, check

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from agent_exe_test import PE, RT_VERSION  # noqa: E402

MSIDUMP = "/usr/bin/msidump"
OBJDUMP = "/usr/bin/x86_64-w64-mingw32-objdump"
DOWNGRADE = "A newer version of Quenmora Agent is already installed."
PER_MACHINE = "Privileged AND ALLUSERS AND NOT MSIINSTALLPERUSER"
PER_MACHINE_MESSAGE = "Quenmora Agent installs only for the whole machine, by an administrator"


def fixed_version(exe):
    """agent.exe's version and language as its own version resource says
    (VS_FIXEDFILEINFO and the first translation), read independently of
    the build."""
    res = PE(exe).resource(RT_VERSION)
    at = res.find(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", res, at + 8)
    t = res.find("Translation\0".encode("utf-16-le")) + len("Translation\0".encode("utf-16-le"))
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF), str(
        struct.unpack_from("<H", res, (t + 3) & ~3)[0])


def check_ice_rules(tables, actions, seq):
    """The validation rules (ICE) that can be read from the tables alone,
    as Microsoft's ICE reference states them."""
    props = dict((r[0], r[1]) for r in tables["Property"])
    between = [a for a, n in seq.items() if seq["InstallInitialize"] < n < seq["RemoveExistingProducts"]]
    check("ICE63: RemoveExistingProducts immediately after InstallInitialize", not between and
          seq["RemoveExistingProducts"] > seq["InstallInitialize"], between)
    secure = set(props.get("SecureCustomProperties", "").split(";"))
    check("ICE61: every property the search for related versions sets is secure",
          {r[-1] for r in tables["Upgrade"]} <= secure, secure)
    deferred = [a for a, t in actions.items() if t & 0x400]
    check("ICE77: every deferred action between InstallInitialize and InstallFinalize",
          all(seq["InstallInitialize"] < seq.get(a, -1) < seq["InstallFinalize"] for a in deferred),
          {a: seq.get(a) for a in deferred})
    dirs = {r[0] for r in tables["Directory"]}
    sets_dir = [r[0] for r in tables["CustomAction"] if int(r[1]) & 0x3F == 51 and r[2] in dirs]
    check("ICE12: an action that sets a folder property runs before CostFinalize",
          all(seq.get(a, 1 << 30) < seq["CostFinalize"] for a in sets_dir), {a: seq.get(a) for a in sets_dir})


def check_tables(msi, work, exe):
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
    setters = {a: actions.pop(a, None) for a in ("QmSetInstallLocation", "QmSetAsideInstallDir",
                                                  "QmGivenInstallDirWins")}
    check("package: every custom action is a DLL in the package (no program run, no command line), but those "
          "that set a property", set(setters.values()) == {51} and
          targets["QmSetInstallLocation"] == ("ARPINSTALLLOCATION", "[INSTALLDIR]") and actions and
          all(t & 0x3F == 1 for t in actions.values()), (actions, setters))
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
    order = ["CostFinalize", "QmSetInstallLocation", "QmPrepare", "InstallInitialize", "RemoveExistingProducts",
             "QmStopTasks", "QmRemoveTasksRollback", "QmRemoveTasks", "RemoveFiles", "InstallFiles",
             "QmRegisterTasksRollback", "QmRegisterTasks", "RegisterProduct", "QmWriteConfig", "QmPurgeConfig",
             "InstallFinalize"]
    check("package: action order", [seq.get(a, -1) for a in order] == sorted(seq.get(a, -1) for a in order) and
          -1 not in [seq.get(a, -1) for a in order], {a: seq.get(a) for a in order})
    check_ice_rules(tables, actions, seq)
    conds = {r[0]: r[1] for r in tables["InstallExecuteSequence"]}
    # Running tasks are stopped before any file is removed or replaced:
    # by this version, and by an older one's own removal under an upgrade
    # (installed, its component's installed state is 3).
    check("package: running tasks stopped before files are removed or replaced, on every path",
          seq["QmStopTasks"] < min(seq["RemoveFiles"], seq["InstallFiles"]) and
          conds.get("QmStopTasks") == "?AgentExe=3 OR WIX_UPGRADE_DETECTED", conds.get("QmStopTasks"))
    check("package: removing the tasks never fails an uninstallation (its failure ignored)",
          actions["QmRemoveTasks"] & 0x40, actions)
    # The configuration folder goes last of all (no rollback can bring it
    # back), on an uninstallation that is not an upgrade's removal of this
    # version; the action itself decides from what the immediate action
    # read (REMOVE=ALL, PURGE_CONFIG=1, privileged) and never fails it.
    check("package: the configuration's removal is the last deferred action, on an uninstallation only, its "
          "failure ignored", targets.get("QmPurgeConfig") == ("QmActions", "QmPurgeConfig") and
          actions["QmPurgeConfig"] & 0x40 and
          max((n for a, n in seq.items() if a in actions and actions[a] & 0x400), default=0) == seq["QmPurgeConfig"]
          and seq["QmPurgeConfig"] < seq["InstallFinalize"] and
          conds.get("QmPurgeConfig") == "$AgentExe=2 AND NOT UPGRADINGPRODUCTCODE", (actions, conds))
    staying = "$AgentExe=3 OR (?AgentExe=3 AND $AgentExe<>2)"
    files = tables["File"]
    want = fixed_version(exe)
    check("package: agent.exe is versioned as its version resource says, and has no hash",
          [(r[2], r[4], r[5]) for r in files] == [("agent.exe",) + want] and not tables.get("MsiFileHash"),
          (files, want, tables.get("MsiFileHash")))
    check("package: the folder chosen first is remembered in the registry (64-bit view) and searched again",
          [r[1:] for r in tables["Registry"]] == [["2", "Software\\Quenmora\\Agent", "InstallDir", "[INSTALLDIR]",
                                                   "AgentExe"]] and
          [r[1:] for r in tables["RegLocator"]] == [["2", "Software\\Quenmora\\Agent", "InstallDir", "18"]] and
          [r for r in tables["AppSearch"]] == [["INSTALLDIR", tables["RegLocator"][0][0]]],
          (tables["Registry"], tables["RegLocator"], tables["AppSearch"]))
    check("package: an INSTALLDIR given on the command line is set aside before the search and wins after it",
          targets.get("QmSetAsideInstallDir") == ("QmGivenInstallDir", "[INSTALLDIR]") and
          targets.get("QmGivenInstallDirWins") == ("INSTALLDIR", "[QmGivenInstallDir]") and
          seq.get("QmSetAsideInstallDir", 1 << 30) < seq["AppSearch"] < seq.get("QmGivenInstallDirWins", -1) <
          seq["CostFinalize"] and
          (conds.get("QmSetAsideInstallDir"), conds.get("QmGivenInstallDirWins")) == ("INSTALLDIR",
                                                                                    "QmGivenInstallDir"), conds)
    check("package: tasks and configuration follow agent.exe's component, not REMOVE",
          [conds.get(a) for a in ("QmRegisterTasksRollback", "QmRegisterTasks", "QmWriteConfig")] == [staying] * 3 and
          [conds.get(a) for a in ("QmRemoveTasksRollback", "QmRemoveTasks")] ==
          ["$AgentExe=2 AND NOT UPGRADINGPRODUCTCODE"] * 2 and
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
