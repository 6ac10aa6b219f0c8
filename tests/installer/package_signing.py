"""agent.exe and a package signed with a throwaway certificate, verified by
osslsigncode (no Wine); and each signature time-stamped by a throwaway
time-stamp server on 127.0.0.1 (openssl's own), never a real one."""
import http.server
import os
import shutil
import subprocess
import sys
import threading

from package_harness import PACKAGE_SCRIPT, check, read_bytes

OSSLSIGNCODE = "/usr/bin/osslsigncode"
OPENSSL = "/usr/bin/openssl"


TSA_CONFIG = """[ tsa ]
default_tsa = local
[ local ]
dir = %(dir)s
serial = %(dir)s/serial
signer_cert = %(dir)s/tsa.pem
signer_key = %(dir)s/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def self_signed(work, name, cn, usage):
    key, crt = os.path.join(work, name + ".key"), os.path.join(work, name + ".pem")
    subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt, "-days",
                    "2", "-subj", "/CN=" + cn, "-addext", "extendedKeyUsage=" + usage], check=True, capture_output=True)
    return key, crt


class TimeStampServer:
    """An RFC 3161 time-stamp server on 127.0.0.1: each query is answered by
    openssl ts -reply, and kept for the test to count."""

    def __init__(self, work):
        self.dir = os.path.join(work, "tsa")
        os.makedirs(self.dir)
        self_signed(self.dir, "tsa", "Quenmora Test Time Stamps", "critical,timeStamping")
        with open(os.path.join(self.dir, "serial"), "w") as f:
            f.write("01\n")
        self.config = os.path.join(self.dir, "tsa.cnf")
        with open(self.config, "w") as f:
            f.write(TSA_CONFIG % {"dir": self.dir})
        self.queries = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                server.queries.append((self.headers.get("Content-Type"), body))
                query = os.path.join(server.dir, "query-%d.tsq" % len(server.queries))
                reply = query[:-4] + ".tsr"
                with open(query, "wb") as f:
                    f.write(body)
                p = subprocess.run([OPENSSL, "ts", "-reply", "-config", server.config, "-queryfile", query, "-out",
                                    reply], capture_output=True)
                data = open(reply, "rb").read() if p.returncode == 0 else b""
                self.send_response(200 if data else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *a):
                pass

        self.httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def timestamps(args, work, p12, crt, password):
    """The build's optional time-stamp server reaches every signing command:
    agent.exe, the actions' DLL and the package each carry a stamp."""
    tsa = TimeStampServer(work)
    try:
        env = dict(os.environ, QM_SIGN_PKCS12=p12, QM_SIGN_PASSWORD=password, QM_SIGN_TIMESTAMP_URL=tsa.url)
        exe, dll = os.path.join(work, "stamped-agent.exe"), os.path.join(work, "stamped-actions.dll")
        msi = os.path.join(work, "stamped.msi")
        shutil.copyfile(args.exe, exe)
        shutil.copyfile(args.actions, dll)
        results = [subprocess.run([sys.executable, PACKAGE_SCRIPT, "sign", f], env=env, capture_output=True, text=True)
                   for f in (exe, dll)]
        results.append(subprocess.run([sys.executable, PACKAGE_SCRIPT, "build", "--version", "0.5.9", "--exe", exe,
                                       "--actions", dll, "--out", msi, "--sign"], env=env, capture_output=True,
                                      text=True))
        check("time stamps: agent.exe, the actions' DLL and the package signed",
              all(p.returncode == 0 for p in results), [p.stdout + p.stderr for p in results])
        check("time stamps: one query from each signing command, as RFC 3161 asks",
              [t for t, _ in tsa.queries] == ["application/timestamp-query"] * 3, [t for t, _ in tsa.queries])
        for f in (exe, dll, msi):
            v = subprocess.run([OSSLSIGNCODE, "verify", "-in", f, "-CAfile", crt, "-TSA-CAfile",
                                os.path.join(tsa.dir, "tsa.pem")], capture_output=True, text=True)
            check("time stamps: %s carries a verified stamp" % os.path.basename(f), v.returncode == 0 and
                  "Timestamp Server Signature verification: ok" in v.stdout, v.stdout[-1500:] + v.stderr)
        env["QM_SIGN_TIMESTAMP_URL"] = "ftp://127.0.0.1/"
        p = subprocess.run([sys.executable, PACKAGE_SCRIPT, "sign", exe], env=env, capture_output=True, text=True)
        check("time stamps: a server address that is not http(s) is refused", p.returncode != 0 and
              "QM_SIGN_TIMESTAMP_URL" in p.stderr, p.stdout + p.stderr)
    finally:
        tsa.stop()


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
    timestamps(args, work, p12, crt, password)
