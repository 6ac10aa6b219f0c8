"""The local inventory service (tools/inventory_service.py) for the tests
that run the agent against it, trusted the way the agent trusts a service:
through the system's store only.

The agent has no CA setting. A test therefore re-runs itself in a private
mount namespace (enter_private_namespace) and start_service bind-mounts a
bundle holding the service's test CA over the system bundle (Wine reads the
same bundle; a fresh prefix per run, since Wine caches roots in it). The
helpers below read what the service stored.
"""
import http.client
import json
import os
import sqlite3
import ssl
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
ENROLL = "enroll-SECRET-7f3a9c1e-0b4d"
ENROLL_OTHER = "enroll-OTHER-SECRET-55aa"


def enter_private_namespace():
    if os.environ.get("QM_E2E_PRIVATE_NS") == "1":
        return
    env = dict(os.environ, QM_E2E_PRIVATE_NS="1")
    os.execvpe("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv, env)


def start_service(work):
    svc_dir = os.path.join(work, "service")
    p = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "inventory_service.py"), "--dir", svc_dir,
                          "--enroll-token", ENROLL, "--enroll-token", ENROLL_OTHER, "--max-seconds", "900"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    info = json.loads(p.stdout.readline())
    bundle = os.path.join(work, "bundle.crt")
    with open(bundle, "wb") as out:
        with open(SYSTEM_BUNDLE, "rb") as f:
            out.write(f.read())
        with open(info["ca"], "rb") as f:
            out.write(b"\n" + f.read())
    subprocess.run(["mount", "--bind", bundle, SYSTEM_BUNDLE], check=True)
    return p, info


def stop_service(svc, wineprefix=None):
    """Ends the service, and the Wine server of the prefix when there is one."""
    svc.stdin.close()
    try:
        svc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        svc.kill()
    if wineprefix:
        subprocess.run([os.path.join(ROOT, "tools", "wine-run.sh"), wineprefix, "wineserver", "-k"],
                       stderr=subprocess.DEVNULL)


def db_rows(info, sql, args=()):
    db = sqlite3.connect(info["db"])
    try:
        return db.execute(sql, args).fetchall()
    finally:
        db.close()


def request_count(info):
    return db_rows(info, "SELECT count(*) FROM requests")[0][0]


def device(info, device_id):
    r = db_rows(info, "SELECT device_id, token_sha256, hostname, os_name, enrollments FROM devices WHERE device_id=?",
                (device_id,))
    return r[0] if r else None


def release_held(info):
    ctx = ssl.create_default_context(cafile=info["ca"])
    conn = http.client.HTTPSConnection("127.0.0.1", info["port"], context=ctx, timeout=10)
    conn.request("POST", "/release", body=b"{}")
    conn.getresponse().read()
    conn.close()
