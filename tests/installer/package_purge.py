"""Uninstallation and the configuration folder: kept by default, removed
with PURGE_CONFIG=1 without following a link planted inside it, and left
when the folder itself is a link (a host symbolic link, which Wine reports
as a reparse point, stands for a junction)."""
import os

from package_harness import CONFIG, ROLLOUT, Prefix, agent_lines, check, product_code, read_bytes

AGENT_DIR = "ProgramData/Quenmora/Agent"
AGENT_WIN = "C:\\ProgramData\\Quenmora\\Agent"
OUTSIDE = "users/Public/outside"
KEPT = "not the agent's"


def plant_outside(px):
    """Someone else's files, where a link could lead."""
    os.makedirs(px.c(OUTSIDE + "/inner"), exist_ok=True)
    for rel in ("kept.txt", "inner/kept.txt"):
        with open(px.c(OUTSIDE + "/" + rel), "w") as f:
            f.write(KEPT)


def outside_whole(px):
    return all(os.path.isfile(px.c(OUTSIDE + "/" + rel)) and read_bytes(px.c(OUTSIDE + "/" + rel)) == KEPT.encode()
               for rel in ("kept.txt", "inner/kept.txt"))


def purge(args):
    px = Prefix(args, "purge")
    try:
        code, log = px.msiexec("/i", args.msi, ROLLOUT)
        check("purge: installed", code == 0 and os.path.isfile(px.c(CONFIG)), agent_lines(log))
        before = read_bytes(px.c(CONFIG))
        code, log = px.msiexec("/x", args.msi)
        check("purge: a default uninstallation keeps config.json and says how to remove it",
              code == 0 and read_bytes(px.c(CONFIG)) == before and
              "Quenmora Agent: configuration folder %s kept, with the device's identity (PURGE_CONFIG=1 on the "
              "uninstall command line removes it)" % AGENT_WIN in log, (code, agent_lines(log)))

        # The folder with more in it than the package wrote: all of it goes.
        # (Wine shows a host link to a file as the file itself, so a link to
        # a file inside the folder is tested on the development host only.)
        code, log = px.msiexec("/i", args.msi)
        check("purge: installed again over the kept configuration", code == 0, agent_lines(log))
        plant_outside(px)
        os.makedirs(px.c(AGENT_DIR + "/sub/deeper"), exist_ok=True)
        with open(px.c(AGENT_DIR + "/sub/deeper/note.txt"), "w") as f:
            f.write("the agent's")
        code, log = px.msiexec("/x", args.msi, ["PURGE_CONFIG=1"])
        check("purge: PURGE_CONFIG=1 removes the agent's folder", code == 0 and
              not os.path.lexists(px.c(AGENT_DIR)) and product_code(args.msi) not in px.arp() and
              "Quenmora Agent: configuration folder %s removed (PURGE_CONFIG=1)" % AGENT_WIN in log and
              outside_whole(px), (code, os.path.lexists(px.c(AGENT_DIR)), agent_lines(log)))

        # A link to someone else's folder inside the agent's folder (a
        # reparse point under Wine): never entered. Wine's file system
        # opens such a link's target even when asked for the link itself,
        # so it cannot delete the link, which Windows does: the
        # uninstallation completes and the log names what was left.
        code, log = px.msiexec("/i", args.msi, ROLLOUT)
        check("purge: installed again", code == 0, agent_lines(log))
        os.symlink(px.c(OUTSIDE), px.c(AGENT_DIR + "/to-outside"))
        code, log = px.msiexec("/x", args.msi, ["PURGE_CONFIG=1"])
        left = ("Quenmora Agent: configuration folder %s not removed, left as it is: remove %s\\to-outside: "
                % (AGENT_WIN, AGENT_WIN))
        check("purge: a link to a folder inside the folder is never followed; the uninstallation completes",
              code == 0 and outside_whole(px) and product_code(args.msi) not in px.arp() and
              (left in log or not os.path.lexists(px.c(AGENT_DIR))), (code, agent_lines(log)))
        if os.path.lexists(px.c(AGENT_DIR + "/to-outside")):
            os.remove(px.c(AGENT_DIR + "/to-outside"))

        # The agent's folder itself a link to someone else's folder: refused
        # by the agent's own folder checks and left; the uninstallation
        # completes.
        code, log = px.msiexec("/i", args.msi, ROLLOUT)
        check("purge: installed a third time", code == 0 and os.path.isfile(px.c(CONFIG)), agent_lines(log))
        os.replace(px.c(CONFIG), px.c(OUTSIDE + "/config.json"))
        os.rename(px.c(AGENT_DIR), px.c("ProgramData/Quenmora/agent-before"))
        os.symlink(px.c(OUTSIDE), px.c(AGENT_DIR))
        code, log = px.msiexec("/x", args.msi, ["PURGE_CONFIG=1"])
        check("purge: a link in place of the folder: the uninstallation completes", code == 0 and
              product_code(args.msi) not in px.arp(), (code, agent_lines(log)))
        check("purge: a link in place of the folder is left, never followed, and the log says why",
              os.path.islink(px.c(AGENT_DIR)) and outside_whole(px) and
              os.path.isfile(px.c(OUTSIDE + "/config.json")) and
              "Quenmora Agent: configuration folder %s not removed, left as it is: pasta de configuração %s "
              "recusada: é um link ou junção" % (AGENT_WIN, AGENT_WIN) in log, agent_lines(log))
    finally:
        px.stop()
