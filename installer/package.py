#!/usr/bin/env python3
"""Builds the agent's Windows Installer package with wixl, and signs files
with Authenticode through osslsigncode.

  package.py build --version X.Y.Z --exe AGENT.exe --actions ACTIONS.dll --out PKG.msi [--sign]
  package.py sign FILE

Signing takes its certificate from the environment, never from a command
line: QM_SIGN_PKCS12 names a PKCS#12 file, and its password is in
QM_SIGN_PASSWORD or in the file QM_SIGN_PASSWORD_FILE names; signing
without them fails. osslsigncode reads the password from a pipe.

What wixl 0.101 cannot say is done here on the built package, with
msibuild: rollback custom actions (wixl writes every deferred action as
deferred; those whose name ends in "Rollback" get the rollback type), the
hidden target of the action whose data carries the enrollment token, and
an immediate action without the no-impersonation bit wixl gives it.
None of the package's own properties is a secure one: Windows passes them
to the elevated installation only from an administrator.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "QuenmoraAgent.wxs")
WIXL = "/usr/bin/wixl"
MSIBUILD = "/usr/bin/msibuild"
MSIINFO = "/usr/bin/msiinfo"
OSSLSIGNCODE = "/usr/bin/osslsigncode"

# A DLL action in the Binary table (1), in the script (1024), as the
# installer's own account (2048), run only on rollback (256), whose
# failure does not stop the rollback (64).
ROLLBACK_DLL_ACTION = 1 + 64 + 256 + 1024 + 2048
# The same, run in the script (not on rollback), whose data Windows
# Installer leaves out of its log (msidbCustomActionTypeHideTarget).
HIDDEN_DLL_ACTION = 1 + 1024 + 2048 + 0x2000
HIDDEN_ACTIONS = ("QmWriteConfig",)
# Actions run at once, as the installation's user, whose no-impersonation
# bit (which wixl sets) means nothing there (ICE68): a DLL action (1) and
# one that sets a property (51).
IMMEDIATE_ACTIONS = {"QmPrepare": 1, "QmSetInstallLocation": 51}


def fail(msg):
    sys.stderr.write("package: %s\n" % msg)
    sys.exit(1)


def upgrade_code(text):
    m = re.search(r'UpgradeCode="([0-9a-fA-F-]{36})"', text)
    if not m:
        fail("no UpgradeCode in " + SOURCE)
    return uuid.UUID(m.group(1))


def product_code(version, text):
    """One product code per version, the same at every build."""
    return str(uuid.uuid5(upgrade_code(text), "Quenmora Agent %s x64" % version)).upper()


def build(args):
    if not re.fullmatch(r"\d+\.\d+\.\d+", args.version):
        fail("version %r is not three numbers" % args.version)
    with open(SOURCE, encoding="utf-8") as f:
        text = f.read()
    out = os.path.abspath(args.out)
    with tempfile.TemporaryDirectory(prefix="qm-package-") as work:
        # wixl takes source files by relative paths.
        shutil.copyfile(args.exe, os.path.join(work, "agent.exe"))
        shutil.copyfile(args.actions, os.path.join(work, "actions.dll"))
        shutil.copyfile(SOURCE, os.path.join(work, "package.wxs"))
        msi = os.path.join(work, "package.msi")
        defines = {"Version": args.version, "ProductCode": product_code(args.version, text),
                   "AgentExe": "agent.exe", "ActionsDll": "actions.dll"}
        cmd = [WIXL, "-a", "x64", "-o", msi]
        for k, v in defines.items():
            cmd += ["-D", "%s=%s" % (k, v)]
        p = subprocess.run(cmd + ["package.wxs"], cwd=work, capture_output=True, text=True)
        # wixl warns about attributes it does not know; only its status counts.
        if p.returncode != 0:
            fail("wixl failed:\n" + p.stdout + p.stderr)
        types = {a: ROLLBACK_DLL_ACTION for a in re.findall(r'<CustomAction Id="(\w+Rollback)"', text)}
        types.update({a: HIDDEN_DLL_ACTION for a in HIDDEN_ACTIONS})
        types.update(IMMEDIATE_ACTIONS)
        for action, kind in types.items():
            query = "UPDATE `CustomAction` SET `Type` = %d WHERE `Action` = '%s'" % (kind, action)
            subprocess.run([MSIBUILD, msi, "-q", query], check=True)
        if args.sign:
            sign_file(msi)
        shutil.move(msi, out)
    print("package: %s (%d bytes)" % (out, os.path.getsize(out)))


def password_source():
    if os.environ.get("QM_SIGN_PASSWORD_FILE"):
        with open(os.environ["QM_SIGN_PASSWORD_FILE"], "rb") as f:
            return f.read().rstrip(b"\r\n")
    if "QM_SIGN_PASSWORD" in os.environ:
        return os.environ["QM_SIGN_PASSWORD"].encode()
    fail("QM_SIGN_PKCS12 is set without QM_SIGN_PASSWORD or QM_SIGN_PASSWORD_FILE")


def sign_file(path):
    pkcs12 = os.environ.get("QM_SIGN_PKCS12")
    if not pkcs12:
        fail("signing needs QM_SIGN_PKCS12 (a PKCS#12 file) in the environment")
    secret = password_source()
    signed = path + ".signed"
    r, w = os.pipe()
    try:
        cmd = [OSSLSIGNCODE, "sign", "-pkcs12", pkcs12, "-readpass", "/dev/fd/%d" % r, "-h", "sha256",
               "-n", "Quenmora Agent", "-in", path, "-out", signed]
        p = subprocess.Popen(cmd, pass_fds=(r,), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.close(r)
        r = -1
        os.write(w, secret)
        os.close(w)
        w = -1
        out = p.communicate()[0].decode("utf-8", "replace")
    finally:
        for fd in (r, w):
            if fd >= 0:
                os.close(fd)
    if p.returncode != 0:
        if os.path.exists(signed):
            os.remove(signed)
        fail("osslsigncode could not sign %s:\n%s" % (path, out))
    os.replace(signed, path)
    print("package: signed %s" % os.path.basename(path))


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    b = sub.add_parser("build")
    b.add_argument("--version", required=True)
    b.add_argument("--exe", required=True)
    b.add_argument("--actions", required=True)
    b.add_argument("--out", required=True)
    b.add_argument("--sign", action="store_true", help="sign the package (certificate from the environment)")
    s = sub.add_parser("sign")
    s.add_argument("file")
    args = ap.parse_args()
    if args.cmd == "build":
        build(args)
    else:
        sign_file(args.file)


if __name__ == "__main__":
    main()
