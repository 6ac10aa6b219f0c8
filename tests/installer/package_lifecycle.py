"""The package's life on one machine: install an older package with both
properties, the sync task's action against the local inventory service,
upgrade with a new enrollment token, reinstall, a refused downgrade,
uninstall."""
import os
import re
import xml.etree.ElementTree as ET

from local_service import (ENROLL, ENROLL_OTHER, db_rows, device, enter_private_namespace, start_service,
                           stop_service)
from package_harness import (CONFIG, FATAL, INSTALLED, Prefix, build_older, check, check_access_lists,
                             check_task_definitions, config, product_code, read_bytes, run_sync_action, token_places)
from package_tables import check_actions_dll, check_tables


def lifecycle(args):
    enter_private_namespace()
    px = Prefix(args, "lifecycle")
    check_tables(args.msi, px.dir, args.exe)
    check_actions_dll(args.actions)
    older, older_exe = build_older(args, px.dir)
    svc, info = start_service(px.dir)
    try:
        base = "https://127.0.0.1:%d/api" % info["port"]
        code, _, err = px.run(os.path.join(args.fakebin, "install_fake_powershell.exe"), [])
        check("lifecycle: the stand-in PowerShell installed", code == 0, err)

        # First installation, with both properties.
        code, log = px.msiexec("/i", older, ["API_BASE_URL=" + base, "ENROLLMENT_TOKEN=" + ENROLL])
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
              '{\n  "api_base_url": "%s",\n  "enrollment_token": "%s"\n}\n' % (base, ENROLL))
        check_access_lists(log, "install")
        check("install: the token is in config.json and nowhere else of the machine's",
              token_places(px, ENROLL) == [CONFIG], token_places(px, ENROLL))
        check("install: the token is in no task definition", ENROLL not in "".join(
            ET.tostring(t, encoding="unicode") for t in tasks.values()))

        # The sync task's action: the device enrolls and uploads.
        code, out, err = run_sync_action(px, tasks)
        doc = config(px) if os.path.exists(px.c(CONFIG)) else {}
        check("sync: enrolls and uploads", code == 0 and out.startswith("Inventário enviado: 2 softwares"), (out, err))
        dev = device(info, doc.get("device_id", ""))
        check("sync: the service holds the device and its inventory", dev is not None and db_rows(
            info, "SELECT count(*) FROM inventories WHERE device_id=?", (doc.get("device_id"),))[0][0] == 1, dev)
        identity = (doc.get("device_id"), doc.get("device_token"))
        check("sync: enrollment token replaced by the device token", "enrollment_token" not in doc and all(identity))

        # Upgrade with a new enrollment token, asking to enroll again.
        code, log = px.msiexec("/i", args.msi, ["ENROLLMENT_TOKEN=" + ENROLL_OTHER, "REENROLL=1"])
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
              doc.get("enrollment_token") == ENROLL_OTHER, doc)
        code, out, err = run_sync_action(px, tasks)
        doc = config(px)
        dev = device(info, identity[0])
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
        stop_service(svc, px.prefix)
