#!/usr/bin/env python3
"""Runs the file tests and the probing test of links made by the host
under Wine, which cannot make links itself but shows host links to folders
as reparse points.

The tree goes on the prefix's drive C: (Wine shows the root of Z:, the
host's "/", as a reparse point, so no path on Z: passes the link tests).

Usage: wine_host_links.py WINEPREFIX EMULATOR... TEST.exe
"""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    prefix, cmd = sys.argv[1], sys.argv[2:]
    tree = tempfile.mkdtemp(prefix="qm-links-", dir=os.path.join(prefix, "drive_c"))
    try:
        os.makedirs(os.path.join(tree, "Real", "Foo", "bin"))
        with open(os.path.join(tree, "Real", "Foo", "bin", "x.dll"), "wb") as f:
            f.write(b"MZ\x90\x00")
        os.symlink("bin", os.path.join(tree, "Real", "Foo", "lbin"))
        os.symlink("Real", os.path.join(tree, "Up"))
        env = dict(os.environ, QM_HOST_LINK_TREE="C:\\" + os.path.basename(tree))
        cmd = cmd + ["--gtest_filter=HostMadeLinks.*"]
        out = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = out.stdout.decode("utf-8", "replace")
        sys.stdout.write(text)
        if out.returncode != 0 or "[  PASSED  ] 2 tests" not in text:
            return 1
        return 0
    finally:
        shutil.rmtree(tree, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
