#!/usr/bin/env python3
"""Builds the agent's Windows Installer package with wixl, and signs files
with Authenticode through osslsigncode.

  package.py build --version X.Y.Z --exe AGENT.exe --actions ACTIONS.dll --out PKG.msi [--sign]
  package.py sign FILE

Signing takes its certificate from the environment, never from a command
line: QM_SIGN_PKCS12 names a PKCS#12 file, and its password is in
QM_SIGN_PASSWORD or in the file QM_SIGN_PASSWORD_FILE names; signing
without them fails. osslsigncode reads the password from a pipe. With
QM_SIGN_TIMESTAMP_URL set, every signature is time-stamped by that RFC 3161
server, so that it stays valid after the certificate expires: agent.exe and
the actions' DLL sit inside the package and cannot be stamped afterwards.

What wixl 0.101 cannot say is done here on the built package, with
msibuild: rollback custom actions (wixl writes every deferred action as
deferred; those whose name ends in "Rollback" get the rollback type), the
hidden target of the action whose data carries the enrollment token, an
immediate action without the no-impersonation bit wixl gives it, the
version and language of each program in the File table (taken from its
own version resource; wixl leaves them empty and gives the file a hash,
which makes Windows Installer treat it as unversioned user data).
None of the package's own properties is a secure one: Windows passes them
to the elevated installation only from an administrator.
"""
import argparse
import os
import re
import shutil
import struct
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
IMMEDIATE_ACTIONS = {"QmPrepare": 1, "QmSetInstallLocation": 51, "QmSetAsideInstallDir": 51,
                     "QmGivenInstallDirWins": 51}
RT_VERSION = 16
FIXED_FILE_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)
TRANSLATION = "Translation\0".encode("utf-16-le")


def version_resource(path):
    """The first RT_VERSION resource of a PE file, or None."""
    with open(path, "rb") as f:
        d = f.read()
    if d[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", d, 0x3C)[0]
    if d[pe:pe + 4] != b"PE\0\0":
        return None
    nsections, opt_size = struct.unpack_from("<H", d, pe + 6)[0], struct.unpack_from("<H", d, pe + 20)[0]
    opt = pe + 24
    dirs = opt + (112 if struct.unpack_from("<H", d, opt)[0] == 0x20B else 96)
    res_rva, res_size = struct.unpack_from("<II", d, dirs + 8 * 2)
    if not res_size:
        return None
    sections = [struct.unpack_from("<IIII", d, opt + opt_size + 40 * i + 8) for i in range(nsections)]

    def offset(rva):
        for vsize, va, rawsize, raw in sections:
            if va <= rva < va + max(vsize, rawsize):
                return raw + rva - va
        fail("%s: resource outside every section" % path)

    base = offset(res_rva)

    def entries(off):
        named, ids = struct.unpack_from("<HH", d, off + 12)
        return [struct.unpack_from("<II", d, off + 16 + 8 * i) for i in range(named + ids)]

    def first_leaf(off):
        for _, target in entries(off):
            if target & 0x80000000:
                return first_leaf(base + (target & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", d, base + target)
            return d[offset(rva):offset(rva) + size]
        return None

    for key, target in entries(base):
        if key == RT_VERSION and target & 0x80000000:
            return first_leaf(base + (target & 0x7FFFFFFF))
    return None


def file_version(path):
    """(version, language) of a program, as the File table holds them: its
    fixed file version, and the language of its version resource's first
    translation; None for a file without a version resource."""
    res = version_resource(path)
    if res is None:
        return None
    at = res.find(FIXED_FILE_INFO_SIGNATURE)
    if at < 0:
        fail("%s: version resource without fixed file information" % path)
    ms, ls = struct.unpack_from("<II", res, at + 8)
    version = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    t = res.find(TRANSLATION)
    language = ""
    if t >= 0:
        value = (t + len(TRANSLATION) + 3) & ~3
        language = str(struct.unpack_from("<H", res, value)[0])
    return version, language


def msi_query(msi, query):
    subprocess.run([MSIBUILD, msi, "-q", query], check=True)


def table_rows(msi, table):
    out = subprocess.run([MSIINFO, "export", msi, table], capture_output=True, text=True, check=True).stdout
    return [line.rstrip("\r").split("\t") for line in out.split("\n")[3:] if line.strip()]


def version_files(msi, work):
    """Each program in the File table gets its version and language, and
    loses its hash: a hash is only for unversioned files."""
    for row in table_rows(msi, "File"):
        key, name = row[0], row[2].split("|")[-1]
        source = os.path.join(work, name)
        if not os.path.isfile(source):
            fail("no source for the File table's %s" % name)
        found = file_version(source)
        if found is None:
            continue
        msi_query(msi, "UPDATE `File` SET `Version` = '%s', `Language` = '%s' WHERE `File` = '%s'" %
                  (found[0], found[1], key))
        msi_query(msi, "DELETE FROM `MsiFileHash` WHERE `File_` = '%s'" % key)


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
            msi_query(msi, "UPDATE `CustomAction` SET `Type` = %d WHERE `Action` = '%s'" % (kind, action))
        version_files(msi, work)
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


def timestamp_options():
    url = os.environ.get("QM_SIGN_TIMESTAMP_URL", "")
    if not url:
        return []
    if not re.fullmatch(r"https?://[^\s]+", url):
        fail("QM_SIGN_TIMESTAMP_URL %r is not an http:// or https:// address" % url)
    return ["-ts", url]


def sign_file(path):
    pkcs12 = os.environ.get("QM_SIGN_PKCS12")
    if not pkcs12:
        fail("signing needs QM_SIGN_PKCS12 (a PKCS#12 file) in the environment")
    secret = password_source()
    signed = path + ".signed"
    r, w = os.pipe()
    try:
        cmd = [OSSLSIGNCODE, "sign", "-pkcs12", pkcs12, "-readpass", "/dev/fd/%d" % r, "-h", "sha256",
               "-n", "Quenmora Agent"] + timestamp_options() + ["-in", path, "-out", signed]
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
