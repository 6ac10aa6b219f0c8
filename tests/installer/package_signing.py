"""agent.exe and a package signed with a throwaway certificate, verified by
osslsigncode (no Wine)."""
import os
import shutil
import subprocess
import sys

from package_harness import PACKAGE_SCRIPT, check, read_bytes

OSSLSIGNCODE = "/usr/bin/osslsigncode"
OPENSSL = "/usr/bin/openssl"


def signing(args):
    work = os.path.join(os.path.abspath(args.work), "signing")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    key, crt, p12 = (os.path.join(work, n) for n in ("key.pem", "cert.pem", "signer.p12"))
    password = "throwaway-p12-password"
    subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt, "-days",
                    "2", "-subj", "/CN=Quenmora Test Signer", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    pwfile = os.path.join(work, "password")
    with open(pwfile, "w") as f:
        f.write(password + "\n")
    subprocess.run([OPENSSL, "pkcs12", "-export", "-inkey", key, "-in", crt, "-out", p12, "-passout",
                    "file:" + pwfile], check=True, capture_output=True)
    exe = os.path.join(work, "agent.exe")
    shutil.copyfile(args.exe, exe)
    msi = os.path.join(work, "QuenmoraAgent-0.5.9-x64.msi")

    env = dict(os.environ, QM_SIGN_PKCS12=p12, QM_SIGN_PASSWORD_FILE=pwfile)
    p = subprocess.run([sys.executable, PACKAGE_SCRIPT, "sign", exe], env=env, capture_output=True, text=True)
    check("signing: agent.exe signed (password from a file)", p.returncode == 0, p.stdout + p.stderr)
    env = dict(os.environ, QM_SIGN_PKCS12=p12, QM_SIGN_PASSWORD=password)
    p = subprocess.run([sys.executable, PACKAGE_SCRIPT, "build", "--version", "0.5.9", "--exe", exe, "--actions",
                        args.actions, "--out", msi, "--sign"], env=env, capture_output=True, text=True)
    check("signing: package built and signed (password from the environment)", p.returncode == 0,
          p.stdout + p.stderr)
    for f in (exe, msi):
        v = subprocess.run([OSSLSIGNCODE, "verify", "-in", f, "-CAfile", crt], capture_output=True, text=True)
        check("signing: %s verifies" % os.path.basename(f), v.returncode == 0 and "Signature verification: ok" in
              v.stdout, v.stdout + v.stderr)
    v = subprocess.run([OSSLSIGNCODE, "verify", "-in", args.msi], capture_output=True, text=True)
    check("signing: unsigned by default", v.returncode != 0, v.stdout)
    env = dict(os.environ, QM_SIGN_PKCS12=p12, QM_SIGN_PASSWORD="wrong")
    copy = os.path.join(work, "copy.exe")
    shutil.copyfile(args.exe, copy)
    p = subprocess.run([sys.executable, PACKAGE_SCRIPT, "sign", copy], env=env, capture_output=True, text=True)
    check("signing: a wrong password fails and leaves the file", p.returncode != 0 and
          read_bytes(copy) == read_bytes(args.exe) and "wrong" not in p.stdout + p.stderr, p.stdout + p.stderr)
