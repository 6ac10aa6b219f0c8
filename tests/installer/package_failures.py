"""Installations that fail with the agent's message and leave nothing
installed, and one that moves a foreign folder aside and installs."""
import os

from package_harness import (CONFIG, FATAL, INSTALLED, Prefix, agent_lines, check, nothing_installed, read_bytes,
                             write_bytes)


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
