"""Upgrades from an older version: one without properties on a machine
whose configuration is missing, one that keeps the folder chosen at the
first installation, one whose INSTALLDIR wins; and an uninstallation that
completes although Task Scheduler cannot remove a task."""
import os
import shutil

from package_harness import (CONFIG, INSTALLED, ROLLOUT, Prefix, agent_lines, build_older, check,
                             check_task_definitions, product_code, read_bytes)

CUSTOM = "Program Files/Custom/QmAgent/agent.exe"
CUSTOM_WIN = "C:\\Program Files\\Custom\\QmAgent\\"
OTHER = "Program Files/Other/agent.exe"
OTHER_WIN = "C:\\Program Files\\Other\\"
TASKS = ["Agent heartbeat", "Agent sync"]


def upgrades(args):
    # An upgrade with no property where config.json is missing keeps it
    # missing, as a repair does; an INSTALLDIR given to the upgrade wins
    # over the folder the older version remembered.
    px = Prefix(args, "upgrade-without-config")
    try:
        older, _ = build_older(args, px.dir)
        code, log = px.msiexec("/i", older, ROLLOUT)
        check("upgrade without configuration: older version installed", code == 0, agent_lines(log))
        os.remove(px.c(CONFIG))
        code, log = px.msiexec("/i", args.msi, ["INSTALLDIR=" + OTHER_WIN])
        check("upgrade without configuration: succeeds, configuration left missing",
              code == 0 and not os.path.exists(px.c(CONFIG)) and px.tasks() == TASKS, (code, agent_lines(log)))
        check("upgrade without configuration: the log says so", "no configuration: left as it is" in log,
              agent_lines(log))
        check("upgrade with INSTALLDIR: the given folder wins", os.path.isfile(px.c(OTHER)) and
              read_bytes(px.c(OTHER)) == read_bytes(args.exe) and not os.path.exists(px.c(INSTALLED)),
              (os.path.exists(px.c(OTHER)), os.path.exists(px.c(INSTALLED))))
        check_task_definitions(log, "upgrade with INSTALLDIR", OTHER_WIN + "agent.exe")
    finally:
        px.stop()

    # The folder chosen at the first installation is kept by an upgrade
    # and a repair that do not name one.
    px = Prefix(args, "custom-folder")
    try:
        older, older_exe = build_older(args, px.dir)
        code, log = px.msiexec("/i", older, ROLLOUT + ["INSTALLDIR=" + CUSTOM_WIN])
        check("custom folder: older version installed there", code == 0 and
              read_bytes(px.c(CUSTOM)) == read_bytes(older_exe), agent_lines(log))
        code, log = px.msiexec("/i", args.msi)
        check("custom folder: upgrade without INSTALLDIR succeeds", code == 0, agent_lines(log))
        check("custom folder: agent.exe replaced in the chosen folder, none in the default one",
              read_bytes(px.c(CUSTOM)) == read_bytes(args.exe) and not os.path.exists(px.c(INSTALLED)),
              os.path.exists(px.c(INSTALLED)))
        check_task_definitions(log, "custom folder: upgrade", CUSTOM_WIN + "agent.exe")
        check("custom folder: Add/Remove Programs shows it", px.arp().get(product_code(args.msi), {}).get(
            "InstallLocation") == CUSTOM_WIN.replace("\\", "\\\\"), px.arp().get(product_code(args.msi)))
        os.remove(px.c(CUSTOM))
        code, log = px.msiexec("/i", args.msi, ["REINSTALL=ALL", "REINSTALLMODE=vamus"])
        check("custom folder: a repair puts agent.exe back there", code == 0 and os.path.isfile(px.c(CUSTOM)) and
              not os.path.exists(px.c(INSTALLED)), agent_lines(log))

        # A task Task Scheduler cannot delete (here a folder where its
        # file should be): the uninstallation completes and says so.
        task = px.c("windows/system32/tasks/Quenmora/Agent sync")
        os.remove(task)
        os.makedirs(os.path.join(task, "in the way"))
        code, log = px.msiexec("/x", args.msi)
        check("uninstall with a task that cannot be removed: succeeds", code == 0 and
              not os.path.exists(px.c(CUSTOM)) and product_code(args.msi) not in px.arp(), (code, agent_lines(log)))
        check("uninstall with a task that cannot be removed: the log names it, the other is removed",
              "Quenmora Agent: scheduled task Agent sync not removed, left as it is" in log and
              "Agent heartbeat" not in px.tasks(), (px.tasks(), agent_lines(log)))
        shutil.rmtree(task, ignore_errors=True)
    finally:
        px.stop()
