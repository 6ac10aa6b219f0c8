"""Maintenance runs on an installed, enrolled device: a failed one keeps the
tasks, the roll-out values re-applied change nothing, REENROLL=1 stores
the token, a repair without configuration; and what maintenance refuses:
another service, the feature removed, a per-user installation."""
import os
import re

from package_harness import (CONFIG, DEVICE_TOKEN, FATAL, INSTALLED, REINSTALL, ROLLOUT, Prefix, agent_lines,
                             check, config, installed_and_enrolled, nothing_installed, read_bytes)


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
