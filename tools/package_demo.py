#!/usr/bin/env python3
"""Installs the agent's package under Wine as an administrator would roll
it out: a fresh prefix, msiexec silent with the local inventory service's
address and an enrollment token. Shows the two task definitions the
package registered, the configuration it wrote (tokens masked), runs the
sync task's action (Wine fires no trigger) and shows what the service
stored. The service's test CA is trusted only inside a private mount
namespace (root needed); everything it starts ends with it.

Usage: package_demo.py WORK_DIR PACKAGE.msi FAKE_DIR
"""
import json
import os
import re
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "installer"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, HERE)
import local_service  # noqa: E402
import package_harness as pkg  # noqa: E402
from sim_machine import masked_config  # noqa: E402


def main():
    work, msi, fakebin = (os.path.abspath(a) for a in sys.argv[1:4])
    local_service.enter_private_namespace()
    os.makedirs(work, exist_ok=True)

    px = pkg.Prefix(types.SimpleNamespace(work=work, wine_run=os.path.join(ROOT, "tools", "wine-run.sh")), "package")
    svc, info = local_service.start_service(px.dir)
    try:
        base = "https://127.0.0.1:%d/api" % info["port"]
        px.run(os.path.join(fakebin, "install_fake_powershell.exe"), [])
        print("$ msiexec /i %s /qn API_BASE_URL=%s ENROLLMENT_TOKEN=<%d characters>" %
              (os.path.basename(msi), base, len(local_service.ENROLL)), flush=True)
        code, log = px.msiexec("/i", msi, ["API_BASE_URL=" + base, "ENROLLMENT_TOKEN=" + local_service.ENROLL])
        print("(exit status %d; log %s)\n" % (code, os.path.join(px.dir, "msiexec-1.log")))
        if code != 0:
            return 1
        print("Installed: C:\\%s" % pkg.INSTALLED.replace("/", "\\"))
        print("Task Scheduler folder \\Quenmora holds: %s\n" % ", ".join(px.tasks()))
        tasks = pkg.logged_tasks(log)
        for m in re.finditer(r"Quenmora Agent: task (\\Quenmora\\[^\r\n]+)\r?\n(<Task .*?</Task>)", log, re.S):
            print("Task %s as registered:\n%s\n" % (m.group(1), m.group(2)))
        with open(px.c(pkg.CONFIG), encoding="utf-8") as f:
            print("C:\\%s as installed:\n%s\n" % (pkg.CONFIG.replace("/", "\\"), masked_config(json.load(f))))
        t = tasks["Agent sync"]
        command, args = pkg.text_of(t, "Actions/Exec/Command"), pkg.text_of(t, "Actions/Exec/Arguments")
        print("$ %s %s   (the sync task's action)" % (command, args), flush=True)
        code, out, err = pkg.run_sync_action(px, tasks)
        sys.stdout.write(out + "".join(l + "\n" for l in err.splitlines() if not l.startswith("wine:")))
        print("(exit status %d)\n" % code)
        with open(px.c(pkg.CONFIG), encoding="utf-8") as f:
            print("C:\\%s afterwards:\n%s\n" % (pkg.CONFIG.replace("/", "\\"), masked_config(json.load(f))))
        print("What the service stored:")
        for row in local_service.db_rows(info, "SELECT device_id, hostname, enrollments FROM devices"):
            print("  device %s, host %s, enrolled %d time(s)" % row)
        for row in local_service.db_rows(info, "SELECT name, version, publisher, source FROM software"):
            print("  software: %s %s (%s, %s)" % row)
        return 0
    finally:
        local_service.stop_service(svc, px.prefix)


if __name__ == "__main__":
    sys.exit(main())
