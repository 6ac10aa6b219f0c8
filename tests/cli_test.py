#!/usr/bin/env python3
"""Runs the agent binary as a user would and checks what it prints.

Usage: cli_test.py [--windows] COMMAND... (the agent, possibly behind
tools/wine-run.sh). Prints one line per case and exits non-zero on failure.
"""
import os
import shlex
import subprocess
import sys

USAGE_BODY = (
    "  -collector string\n"
    "    \tcoletor: auto, osquery ou registry (default \"auto\")\n"
    "  -component-report\n"
    "    \trelatorio local dos componentes descobertos; nao envia dados\n"
    "  -config string\n"
    "    \tcaminho do arquivo de configuração JSON (default \"{config}\")\n"
    "  -heartbeat\n"
    "    \tinforma dispositivo online sem coletar inventário\n"
    "  -scan\n"
    "    \tcoleta o inventário e imprime JSON localmente (não envia dados)\n"
    "  -sync\n"
    "    \tcoleta e transmite inventário para a API\n"
    "  -version\n"
    "    \texibe a versão\n"
)


def run(cmd, args, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run(cmd + args, capture_output=True, env=e, timeout=120)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def on_console(cmd):
    """What a terminal shows when cmd runs on it (util-linux's script gives
    the program a pseudo-terminal)."""
    line = " ".join(shlex.quote(a) for a in cmd)
    p = subprocess.run(["/usr/bin/script", "-qec", line, "/dev/null"], capture_output=True, timeout=120,
                       stdin=subprocess.DEVNULL, env=dict(os.environ, LANG="C.UTF-8"))
    return p.stdout.decode("utf-8", "replace")


def main():
    argv = sys.argv[1:]
    windows = argv and argv[0] == "--windows"
    if windows:
        argv = argv[1:]
    cmd = argv
    failures = 0

    def check(name, got, want):
        nonlocal failures
        if got == want:
            print(f"ok   {name}")
        else:
            failures += 1
            print(f"FAIL {name}\n  got:  {got!r}\n  want: {want!r}")

    default_config = "C:\\\\ProgramData\\\\Quenmora\\\\Agent\\\\config.json"
    # The stand-in has no ProgramData of its own: unset, the default applies.
    env = {} if windows else {"ProgramData": ""}

    check("version", run(cmd, ["-version"], env),
          (0, "Quenmora Agent 0.5.9 (windows/amd64)\n", ""))
    check("version wins over operations", run(cmd, ["-version", "-scan", "-sync"], env),
          (0, "Quenmora Agent 0.5.9 (windows/amd64)\n", ""))
    check("no operation", run(cmd, [], env),
          (1, "", "Quenmora Agent: escolha exatamente uma operação: -scan ou -sync\n"))
    check("component report is local only", run(cmd, ["-version", "-component-report", "-heartbeat"], env),
          (1, "", "Quenmora Agent: -component-report e somente local e nao pode ser usado com -sync ou -heartbeat\n"))
    check("invalid collector", run(cmd, ["-scan", "-collector=Ação"], env),
          (1, "", "Quenmora Agent: coletor inválido \"Ação\": use auto, osquery ou registry\n"))

    rc, out, err = run(cmd, ["-scan", "-h"], env)
    first, _, body = err.partition("\n")
    check("help status and output", (rc, out), (0, ""))
    check("help names the program as invoked", first.startswith("Usage of ") and first.endswith(":")
          and "agent" in first, True)
    check("help listing", body, USAGE_BODY.format(config=default_config))

    rc, out, err = run(cmd, ["-nope"], env)
    line, _, rest = err.partition("\n")
    check("undefined flag", (rc, out, line), (2, "", "flag provided but not defined: -nope"))
    check("undefined flag lists usage", rest.partition("\n")[2], USAGE_BODY.format(config=default_config))

    if windows:
        # On a console (a pseudo-terminal here) the accents arrive intact: the
        # text goes to the console as UTF-16, not as bytes in its code page.
        for name, args, want in (("no operation on a console", [], "escolha exatamente uma operação: -scan ou -sync"),
                                 ("help on a console", ["-h"], "caminho do arquivo de configuração JSON")):
            shown = on_console(cmd + args)
            check(name, want in shown and "\u251c" not in shown, True)

    if not windows:
        rc, _, err = run(cmd, ["-h"], {"ProgramData": "D:\\Data\\"})
        check("ProgramData root with a trailing separator",
              "(default \"D:\\\\Data\\\\Quenmora\\\\Agent\\\\config.json\")" in err, True)

    print(f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
