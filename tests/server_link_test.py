#!/usr/bin/env python3
"""End-to-end tests of the server link: the agent binary and the exchange
harness against the local inventory service, through the real HTTPS stack.

The agent has no CA setting: it trusts the service's test CA only through
the system's store. The script therefore re-runs itself in a private mount
namespace and bind-mounts a bundle holding the test CA over the system
bundle (Wine reads the same bundle; a fresh prefix per run, since Wine
caches roots in it).

Usage: server_link_test.py [--windows] --work DIR --agent AGENT --exchange HARNESS
                           [--binary-sync]
"""
import argparse
import http.client
import json
import os
import shutil
import socket
import sqlite3
import ssl
import warnings
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
ENROLL = "enroll-SECRET-7f3a9c1e-0b4d"
ENROLL_OTHER = "enroll-OTHER-SECRET-55aa"
RUN_TIMEOUT = 120

failures = []
outputs = []  # every text the agent or the harness wrote, for the secret test


def check(name, cond, detail=""):
    if cond:
        print("ok   " + name)
    else:
        print("FAIL " + name + (": " + str(detail) if detail else ""))
        failures.append(name)


class ProxyTrap:
    """A listener that only counts the connections it receives."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.hits = 0
        self.stop = threading.Event()
        threading.Thread(target=self.loop, daemon=True).start()

    def loop(self):
        while not self.stop.is_set():
            try:
                c, _ = self.sock.accept()
                self.hits += 1
                c.close()
            except OSError:
                pass


class Env:
    def __init__(self, args):
        self.args = args
        self.windows = args.windows
        self.work = os.path.abspath(args.work)
        self.prefix = os.path.join(self.work, "wineprefix")

    def path(self, p):
        """A path as the program under test spells it: the prefix's drive C:
        as C:, the rest of the host as Z:."""
        if not self.windows:
            return p
        drive_c = os.path.join(self.prefix, "drive_c")
        if p.startswith(drive_c + os.sep):
            return "C:" + p[len(drive_c):].replace("/", "\\")
        return "Z:" + p.replace("/", "\\")

    def command(self, exe, args):
        if self.windows:
            return [os.path.join(ROOT, "tools", "wine-run.sh"), self.prefix, exe] + args
        return [exe] + args

    def run(self, exe, args, extra_env=None):
        env = dict(os.environ)
        env.update(extra_env or {})
        p = subprocess.run(self.command(exe, args), capture_output=True, timeout=RUN_TIMEOUT, env=env)
        out = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        err = p.stderr.decode("utf-8", "replace")
        if self.windows:  # Wine's own start-up lines
            err = "\n".join(l for l in err.split("\n") if not l.startswith("wine:") and "fixme:" not in l)
        outputs.extend([out, err])
        return p.returncode, out, err

    def start_harness(self, cases):
        """Starts the harness on cases without waiting for it."""
        f = os.path.join(self.work, "cases-%d.json" % time.monotonic_ns())
        with open(f, "w") as fh:
            json.dump(cases, fh)
        return subprocess.Popen(self.command(self.args.exchange, [self.path(f)]), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def finish_harness(self, proc, cases):
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
        return self.results(proc.returncode, out.decode("utf-8", "replace").replace("\r\n", "\n"),
                            err.decode("utf-8", "replace"), cases)

    def harness(self, cases, extra_env=None):
        f = os.path.join(self.work, "cases-%d.json" % time.monotonic_ns())
        with open(f, "w") as fh:
            json.dump(cases, fh)
        code, out, err = self.run(self.args.exchange, [self.path(f)], extra_env)
        return self.results(code, out, err, cases)

    def results(self, code, out, err, cases):
        results = {}
        for line in out.splitlines():
            if line.startswith("{"):
                r = json.loads(line)
                results[r["name"]] = r
        if code != 0 or len(results) != len(cases):
            print(err)
            raise SystemExit("harness failed (status %d, %d of %d results)" % (code, len(results), len(cases)))
        for r in results.values():
            outputs.extend([r.get("err", ""), r.get("out", "")])
        return results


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


def read(p):
    with open(p, encoding="utf-8") as f:
        return f.read()


def write(p, text):
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "w", encoding="utf-8") as f:
        f.write(text)


# ------------------------------------------------------------------ exchange
def tls11_version(port):
    """The protocol a TLS 1.1 client gets from the server (proof that the
    TLS 1.1 listener really speaks it)."""
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s, ctx.wrap_socket(s) as t:
        return t.version()


def test_exchange(env, info, trap):
    port = info["port"]
    t = lambda mode: "https://127.0.0.1:%d/t/%s/%s/%s" % (port, mode, mode, mode)
    api = "https://127.0.0.1:%d/api" % port
    hb = "integracao_heartbeat.php"
    # Only the cases about the time limit get a short one; the rest get room
    # for a first TLS exchange on a loaded machine, which under Wine loads
    # the whole TLS stack.
    short, ample = 2000, 15000
    cases = [
        ("status", t("status-500"), "hb", ample),
        ("redirect", t("redirect"), "hb", ample),
        ("oversized", t("oversized"), "hb", ample),
        ("oversized-error", t("oversized500"), "hb", ample),
        ("exact", t("exact"), "reg", ample),
        ("trickle", t("trickle"), "hb", short),
        ("silent-after", t("silent-after"), "hb", short),
        ("silent-before", t("silent-before"), "hb", short),
        ("invalid-json", t("invalid-json"), "hb", ample),
        ("empty", t("empty"), "hb", ample),
        ("no-content", t("status-204"), "hb", ample),
        ("ok-text", t("ok-text"), "inv", ample),
        ("count-fraction", t("count-fraction"), "inv", ample),
        ("unauthorized", api, "hb", ample),
        ("tls11", "https://127.0.0.1:%d/api" % info["tls11_port"], "hb", ample),
        ("wrong-host", "https://127.0.0.1:%d/api" % info["wronghost_port"], "hb", ample),
        ("untrusted", "https://127.0.0.1:%d/api" % info["untrusted_port"], "hb", ample),
    ]
    proxy = "http://127.0.0.1:%d" % trap.port
    before = request_count(info)
    res = env.harness([{"op": "post", "name": n, "base": b, "action": hb, "token": "device-SECRET-token-value",
                        "decode": d, "timeout_ms": ms, "body": '{"device_id":"x"}'} for n, b, d, ms in cases],
                      {"HTTPS_PROXY": proxy, "https_proxy": proxy, "ALL_PROXY": proxy, "HTTP_PROXY": proxy})
    err = lambda n: res[n]["err"]
    check("exchange: refused status", err("status") == "API retornou HTTP 500", err("status"))
    check("exchange: redirect not followed", err("redirect") == "API retornou HTTP 302", err("redirect"))
    check("exchange: redirect target never contacted",
          db_rows(info, "SELECT count(*) FROM requests WHERE path LIKE '/stolen/%'")[0][0] == 0)
    for n in ("oversized", "oversized-error"):
        check("exchange: " + n, err(n) == "resposta da API muito grande", err(n))
    check("exchange: reply of exactly 1 MiB decoded", err("exact") == "" and res["exact"]["device_token"] == "e" * 43,
          res["exact"])
    for n in ("trickle", "silent-after"):
        check("exchange: %s ends at the time limit with the read error unwrapped" % n,
              err(n) != "" and not err(n).startswith("comunicação com API falhou") and 1500 <= res[n]["ms"] <= 8000,
              res[n])
    check("exchange: silence before the head ends at the time limit",
          err("silent-before").startswith("comunicação com API falhou: ") and 1500 <= res["silent-before"]["ms"] <= 8000,
          res["silent-before"])
    for n in ("invalid-json", "empty", "no-content", "ok-text", "count-fraction"):
        check("exchange: %s refused as invalid JSON" % n, err(n).startswith("JSON da API inválido: "), err(n))
    check("exchange: wrong bearer gets 401", err("unauthorized") == "API retornou HTTP 401", err("unauthorized"))
    check("exchange: the TLS 1.1 listener speaks TLS 1.1", tls11_version(info["tls11_port"]) == "TLSv1.1")
    for n in ("tls11", "wrong-host", "untrusted"):
        check("exchange: %s refused" % n, err(n).startswith("comunicação com API falhou: "), err(n))
    check("exchange: no proxy used although HTTPS_PROXY is set", trap.hits == 0, trap.hits)
    check("exchange: every case reached the service directly",
          request_count(info) - before >= 12, request_count(info) - before)
    rows = db_rows(info, "SELECT header_names, user_agent, content_type, accept FROM requests WHERE path=? "
                         "ORDER BY id DESC LIMIT 1", ("/api/" + hb,))
    names = [n.lower() for n in json.loads(rows[0][0])]
    mine = [n for n in names if n in ("content-type", "accept", "authorization", "user-agent")]
    check("exchange: the four headers in order", mine == ["content-type", "accept", "authorization", "user-agent"],
          names)
    allowed = {"host", "content-length", "connection", "content-type", "accept", "authorization", "user-agent"}
    check("exchange: no other header of the program's own (no cookie, no Expect)", set(names) <= allowed, names)
    check("exchange: header values", rows[0][1:] == ("Quenmora-Agent/0.5.9", "application/json", "application/json"),
          rows[0][1:])


# ----------------------------------------------------------------- the agent
class Agent:
    """Runs the driver with a synthetic collection (the harness) or the
    binary itself, against config files under work/cfg."""

    def __init__(self, env, info):
        self.env, self.info = env, info
        # Under Wine on the prefix's C:, since every folder up to the root
        # must pass the agent's check and Wine shows the root of Z: as a
        # reparse point.
        self.dir = os.path.join(env.prefix, "drive_c", "qm-cfg") if env.windows else os.path.join(env.work, "cfg")
        os.makedirs(self.dir, exist_ok=True)

    def base(self, reg="ok", inv="ok", hb="ok"):
        if (reg, inv, hb) == ("ok", "ok", "ok"):
            return "https://127.0.0.1:%d/api" % self.info["port"]
        return "https://127.0.0.1:%d/t/%s/%s/%s" % (self.info["port"], reg, inv, hb)

    def cfg(self, name, doc=None):
        p = os.path.join(self.dir, name, "config.json")
        if doc is not None:
            write(p, doc if isinstance(doc, str) else json.dumps(doc))
        return p

    def cases(self, cases):
        """cases: (name, op, config path, entries, extra) -> the harness's cases."""
        out = []
        for name, op, path, entries, extra in cases:
            c = {"op": "agent", "name": name, "args": ["agent", "-" + op, "-config", self.env.path(path)],
                 "entries": entries}
            c.update(extra)
            out.append(c)
        return out

    def runs(self, cases):
        """cases: (name, op, config path, entries, extra) -> results by name."""
        return self.env.harness(self.cases(cases))

    def binary(self, args):
        return self.env.run(self.env.args.agent, args)


def config_members(p):
    text = read(p)
    return text, list(json.loads(text).keys()), json.loads(text)


def device(info, device_id):
    r = db_rows(info, "SELECT device_id, token_sha256, hostname, os_name, enrollments FROM devices WHERE device_id=?",
                (device_id,))
    return r[0] if r else None


def sha(t):
    import hashlib
    return hashlib.sha256(t.encode()).hexdigest()


def test_state_table(env, info):
    a = Agent(env, info)
    miss = a.cfg("missing")
    base_only = a.cfg("base-only", {"api_base_url": a.base() + "//"})
    enroll = a.cfg("enroll", {"api_base_url": a.base(), "enrollment_token": " " + ENROLL + " ", "extra": 1})
    big = a.cfg("big", {"api_base_url": a.base(), "enrollment_token": ENROLL})
    reg_fail = a.cfg("reg-fail", {"api_base_url": a.base(reg="status-500"), "enrollment_token": ENROLL})
    wrong_enroll = a.cfg("wrong-enroll", {"api_base_url": a.base(), "enrollment_token": "not-a-token"})
    short = a.cfg("short", {"api_base_url": a.base(reg="short-token"), "enrollment_token": ENROLL,
                            "device_id": "dev-short"})
    padded = a.cfg("padded", {"api_base_url": a.base(reg="padded-token"), "enrollment_token": ENROLL})
    newline = a.cfg("newline", {"api_base_url": a.base(reg="newline-token"), "enrollment_token": ENROLL})
    bad_tokens = {mode: a.cfg(mode, {"api_base_url": a.base(reg=mode), "enrollment_token": ENROLL,
                                     "device_id": "dev-" + mode})
                  for mode in ("long-token", "crlf-token")}
    spaced = a.cfg("spaced", {"api_base_url": a.base(reg="spaced-token"), "enrollment_token": ENROLL})
    inner = a.cfg("inner-space", {"api_base_url": a.base(reg="inner-space-token"), "enrollment_token": ENROLL})
    empty = a.cfg("empty", {"api_base_url": a.base(), "enrollment_token": ENROLL})
    requests_before = request_count(info)
    r = a.runs([
        ("missing-sync", "sync", miss, 3, {}),
        ("missing-hb", "heartbeat", miss, 0, {}),
        ("base-only-sync", "sync", base_only, 3, {}),
        ("base-only-hb", "heartbeat", base_only, 0, {}),
        ("enroll-sync", "sync", enroll, 3, {}),
        ("big-sync", "sync", big, 6000, {"special": True}),
        ("reg-fail-sync", "sync", reg_fail, 3, {}),
        ("wrong-enroll-sync", "sync", wrong_enroll, 3, {}),
        ("short-sync", "sync", short, 3, {}),
        ("padded-sync", "sync", padded, 3, {}),
        ("newline-sync", "sync", newline, 3, {}),
        ("newline-hb", "heartbeat", newline, 0, {}),
        ("long-token-sync", "sync", bad_tokens["long-token"], 3, {}),
        ("crlf-token-sync", "sync", bad_tokens["crlf-token"], 3, {}),
        ("spaced-sync", "sync", spaced, 3, {}),
        ("spaced-hb", "heartbeat", spaced, 0, {}),
        ("inner-sync", "sync", inner, 3, {}),
        ("inner-hb", "heartbeat", inner, 0, {}),
        ("empty-sync", "sync", empty, 0, {"invalid": True}),
    ])
    # No file.
    check("state: no file, -sync", r["missing-sync"]["code"] == 1 and r["missing-sync"]["err"].startswith(
        "Quenmora Agent: abrir configuração %s: " % env.path(miss)), r["missing-sync"])
    check("state: no file, -heartbeat", r["missing-hb"]["err"] == r["missing-sync"]["err"], r["missing-hb"])
    check("state: no file is created", not os.path.exists(miss))
    # Base URL only: an identifier is stored, then no credential.
    text, keys, doc = config_members(base_only)
    check("state: base only, -sync", r["base-only-sync"]["err"] ==
          "Quenmora Agent: agente sem credencial: configure enrollment_token\n", r["base-only-sync"])
    check("state: base only gains a device identifier", keys == ["api_base_url", "device_id"] and
          len(doc["device_id"]) == 36 and doc["api_base_url"] == a.base() and text.endswith("}\n")
          and not text.endswith("\n\n"), text)
    check("state: base only, -heartbeat succeeds silently", r["base-only-hb"]["code"] == 0 and
          r["base-only-hb"]["out"] == "" and r["base-only-hb"]["err"] == "", r["base-only-hb"])
    # Enrollment and upload.
    text, keys, doc = config_members(enroll)
    check("state: enroll, -sync summary", r["enroll-sync"]["code"] == 0 and r["enroll-sync"]["out"] ==
          "Inventário enviado: 3 softwares, computador host-e2e\n", r["enroll-sync"])
    check("state: enroll, file after", keys == ["api_base_url", "device_id", "device_token"] and
          len(doc["device_token"]) >= 43 and text == '{\n  "api_base_url": "%s",\n  "device_id": "%s",\n'
          '  "device_token": "%s"\n}\n' % (a.base(), doc["device_id"], doc["device_token"]), text)
    dev = device(info, doc["device_id"])
    check("state: enroll, service bound the token to the device", dev and dev[1] == sha(doc["device_token"]) and
          dev[2] == "host-e2e" and dev[3] == "Windows 11 Pro", dev)
    inv = db_rows(info, "SELECT document FROM inventories WHERE device_id=?", (doc["device_id"],))
    check("state: enroll, inventory stored", len(inv) == 1 and json.loads(inv[0][0])["device_id"] == doc["device_id"]
          and len(json.loads(inv[0][0])["software"]) == 3, inv)
    reg_body = db_rows(info, "SELECT body FROM requests WHERE path='/api/integracao_registro.php' AND body LIKE ?",
                       ('%' + doc["device_id"] + '%',))
    check("state: registration body, seven members sorted", reg_body and list(json.loads(reg_body[0][0]).keys()) ==
          ["arch", "device_id", "hostname", "os", "os_build", "os_name", "os_version"], reg_body)
    enrolled = (enroll, doc)
    # 6000 entries and long texts.
    _, _, bdoc = config_members(big)
    check("upload: summary counts the collected entries", r["big-sync"]["out"] ==
          "Inventário enviado: 6006 softwares, computador host-e2e\n", r["big-sync"])
    inv = db_rows(info, "SELECT document FROM inventories WHERE device_id=?", (bdoc["device_id"],))
    sw = json.loads(inv[0][0])["software"] if inv else []
    stored = db_rows(info, "SELECT count(*) FROM software JOIN inventories ON inventory_id=id WHERE device_id=?",
                     (bdoc["device_id"],))[0][0]
    check("upload: at most 5000 entries, first ones in order", len(sw) == 5000 and stored == 5000 and
          sw[4].get("name") == "App 00000" and sw[-1].get("name") == "App 04995", (len(sw), stored))
    check("upload: text limits", sw and sw[0] == {"name": "N" * 255, "version": "v" * 160, "publisher": "p" * 255,
                                                   "source": "s" * 32} and sw[1]["name"] == "M" * 254
          and sw[2]["name"] == "Tabjoined <&>" and sw[3]["name"] == "Ncat", sw[:4])
    check("upload: HTML escaped body, no evidence", "\\u003c\\u0026\\u003e" in inv[0][0] and "evidence" not in inv[0][0])
    # Registration refused: identifier kept with the enrollment token; the next run reuses it.
    text, keys, doc = config_members(reg_fail)
    check("state: registration failure", r["reg-fail-sync"]["err"] ==
          "Quenmora Agent: registro inicial: API retornou HTTP 500\n", r["reg-fail-sync"])
    check("state: registration failure keeps id and enrollment token",
          keys == ["api_base_url", "enrollment_token", "device_id"], text)
    write(reg_fail, json.dumps(dict(doc, api_base_url=a.base())))
    again = a.runs([("reg-again", "sync", reg_fail, 2, {})])["reg-again"]
    check("state: next run registers with the same identifier", again["code"] == 0 and device(info, doc["device_id"])
          is not None and config_members(reg_fail)[2]["device_id"] == doc["device_id"], again)
    check("state: wrong enrollment token", r["wrong-enroll-sync"]["err"] ==
          "Quenmora Agent: registro inicial: API retornou HTTP 401\n", r["wrong-enroll-sync"])
    # Token checks.
    check("state: short device token refused, nothing written", r["short-sync"]["err"] ==
          "Quenmora Agent: API não forneceu credencial válida\n" and json.loads(read(short)) ==
          {"api_base_url": a.base(reg="short-token"), "enrollment_token": ENROLL, "device_id": "dev-short"},
          (r["short-sync"], read(short)))
    # Stored trimmed, as every later run reads and sends it.
    for name, path, runs in (("padded", padded, ("padded-sync",)), ("newline", newline, ("newline-sync", "newline-hb")),
                             ("followed by 70,000 spaces", spaced, ("spaced-sync", "spaced-hb"))):
        text, keys, doc = config_members(path)
        token = doc.get("device_token", "")
        check("state: %s device token accepted and stored trimmed" % name, all(r[n]["code"] == 0 for n in runs) and
              len(token) >= 43 and token == token.strip() and len(text) < 1000, ([r[n] for n in runs], text[:300]))
    text, keys, doc = config_members(inner)
    check("state: a device token with a space inside is accepted, stored and sent back",
          r["inner-sync"]["code"] == 0 and r["inner-hb"]["code"] == 0 and " " in doc.get("device_token", ""),
          (r["inner-sync"], r["inner-hb"], text))
    # A token no later run could store or send (too long, a line break
    # inside): refused before anything is written, so the next run enrolls
    # again with the enrollment token it kept.
    for mode, path in bad_tokens.items():
        before = {"api_base_url": a.base(reg=mode), "enrollment_token": ENROLL, "device_id": "dev-" + mode}
        check(f"state: {mode} refused, nothing written", r[mode + "-sync"]["err"] ==
              "Quenmora Agent: API não forneceu credencial válida\n" and json.loads(read(path)) == before,
              (r[mode + "-sync"], read(path)[:300]))
        write(path, json.dumps(dict(before, api_base_url=a.base())))
        again = a.runs([(mode + "-again", "sync", path, 2, {})])[mode + "-again"]
        _, keys, doc = config_members(path)
        check(f"state: after {mode}, the next run enrolls", again["code"] == 0 and
              keys == ["api_base_url", "device_id", "device_token"] and doc["device_id"] == "dev-" + mode, again)
    # Nothing left to send: the enrollment is stored all the same.
    text, keys, doc = config_members(empty)
    check("state: no valid entries after enrolling", r["empty-sync"]["err"] ==
          "Quenmora Agent: no valid software entries to send\n" and keys == ["api_base_url", "device_id",
                                                                             "device_token"], (r["empty-sync"], text))
    return a, enrolled


def test_enrolled_device(env, info, a, enrolled):
    path, doc = enrolled
    token = doc["device_token"]
    did = doc["device_id"]
    mk = lambda name, **kw: a.cfg(name, {k: v for k, v in dict(api_base_url=a.base(), **kw).items()})
    plain = mk("plain", device_id=did, device_token=token)
    again = mk("again", enrollment_token=ENROLL_OTHER, device_id=did, device_token=token)
    no_id = mk("no-id", device_token=token)
    inv_false = mk("inv-false", device_id=did, device_token=token)
    write(inv_false, json.dumps({"api_base_url": a.base(inv="ok-false"), "device_id": did, "device_token": token}))
    inv_text = a.cfg("inv-text", {"api_base_url": a.base(inv="ok-text"), "device_id": did, "device_token": token})
    inv_frac = a.cfg("inv-frac", {"api_base_url": a.base(inv="count-fraction"), "device_id": did,
                                  "device_token": token})
    inv_500 = a.cfg("inv-500", {"api_base_url": a.base(inv="status-500"), "device_id": did, "device_token": token})
    enroll_before = device(info, did)[4]
    r = a.runs([
        ("plain-sync", "sync", plain, 4, {}),
        ("no-id-hb", "heartbeat", no_id, 0, {}),
        ("no-id-sync", "sync", no_id, 2, {}),
        ("inv-false", "sync", inv_false, 2, {}),
        ("inv-text", "sync", inv_text, 2, {}),
        ("inv-frac", "sync", inv_frac, 2, {}),
        ("inv-500", "sync", inv_500, 2, {}),
    ])
    check("state: enrolled device uploads without enrolling", r["plain-sync"]["code"] == 0 and
          device(info, did)[4] == enroll_before and json.loads(read(plain)) ==
          {"api_base_url": a.base(), "device_id": did, "device_token": token}, r["plain-sync"])
    _, keys, ndoc = config_members(no_id)
    check("state: token without identifier, -heartbeat sends nothing", r["no-id-hb"]["code"] == 0 and
          r["no-id-hb"]["err"] == "", r["no-id-hb"])
    check("state: token without identifier, -sync stores an id and uploads without enrolling (service: token bound "
          "to another device)", keys == ["api_base_url", "device_id", "device_token"] and ndoc["device_id"] != did and
          r["no-id-sync"]["err"] == "Quenmora Agent: API retornou HTTP 403\n", (r["no-id-sync"], ndoc))
    check("upload: ok false", r["inv-false"]["err"] == "Quenmora Agent: a API não confirmou o inventário\n",
          r["inv-false"])
    for n in ("inv-text", "inv-frac"):
        check("upload: %s is invalid JSON" % n, r[n]["err"].startswith("Quenmora Agent: JSON da API inválido: "), r[n])
    check("upload: refused status unwrapped", r["inv-500"]["err"] == "Quenmora Agent: API retornou HTTP 500\n",
          r["inv-500"])

    # Heartbeat through the binary itself.
    hb_before = db_rows(info, "SELECT count(*) FROM heartbeats WHERE device_id=?", (did,))[0][0]
    code, out, err = a.binary(["-heartbeat", "-config", env.path(plain)])
    check("binary: -heartbeat of an enrolled device", code == 0 and out == "" and err == "" and
          db_rows(info, "SELECT count(*) FROM heartbeats WHERE device_id=?", (did,))[0][0] == hb_before + 1,
          (code, out, err))
    code, out, err = a.binary(["-heartbeat", "-config", env.path(again)])
    check("binary: -heartbeat with both tokens sends the heartbeat and keeps the file", code == 0 and
          json.loads(read(again)).get("enrollment_token") == ENROLL_OTHER, (code, err))
    hb_false = a.cfg("hb-false", {"api_base_url": a.base(hb="ok-false"), "device_id": did, "device_token": token})
    code, out, err = a.binary(["-heartbeat", "-config", env.path(hb_false)])
    check("binary: heartbeat not confirmed", code == 1 and err == "Quenmora Agent: heartbeat was not confirmed by "
          "the API\n", (code, err))
    hb_302 = a.cfg("hb-302", {"api_base_url": a.base(hb="redirect"), "device_id": did, "device_token": token})
    code, out, err = a.binary(["-heartbeat", "-config", env.path(hb_302)])
    check("binary: heartbeat redirect refused", err == "Quenmora Agent: API retornou HTTP 302\n", (code, err))
    hb_http = a.cfg("hb-http", {"api_base_url": "http://127.0.0.1:%d/api" % info["port"]})
    code, out, err = a.binary(["-heartbeat", "-config", env.path(hb_http)])
    check("binary: heartbeat needs HTTPS even before enrollment", err == "Quenmora Agent: a API exige HTTPS\n", err)
    before = request_count(info)
    base_only = a.cfg("hb-base", {"api_base_url": a.base(), "enrollment_token": ENROLL})
    code, out, err = a.binary(["-heartbeat", "-config", env.path(base_only)])
    check("binary: heartbeat before enrollment contacts nothing", code == 0 and out == "" and err == "" and
          request_count(info) == before, (code, err))
    # Enrollment again with both tokens, last so the other cases keep their token.
    r2 = a.runs([("again-sync", "sync", again, 2, {})])["again-sync"]
    _, keys, adoc = config_members(again)
    check("state: device token and enrollment token, -sync enrolls again", r2["code"] == 0 and
          keys == ["api_base_url", "device_id", "device_token"] and adoc["device_token"] != token and
          device(info, did)[4] == enroll_before + 1 and device(info, did)[1] == sha(adoc["device_token"]), r2)


def test_store_failures(env, info, a):
    """Writes refused by a read-only folder (Linux: a read-only bind mount)."""
    ro = os.path.join(a.dir, "ro")
    fresh = a.cfg("ro/fresh", {"api_base_url": a.base(), "enrollment_token": ENROLL})
    keep = a.cfg("ro/keep", {"api_base_url": a.base(), "enrollment_token": ENROLL, "device_id": "dev-ro"})
    no_lock = a.cfg("ro/no-lock", {"api_base_url": a.base(), "enrollment_token": ENROLL})
    # The lock file an earlier run left: the lock is taken through a read
    # handle, so these runs get as far as their writes.
    for p in (fresh, keep):
        write(os.path.join(os.path.dirname(p), ".quenmora-config.lock"), "")
    subprocess.run(["mount", "--bind", ro, ro], check=True)
    subprocess.run(["mount", "-o", "remount,bind,ro", ro], check=True)
    try:
        r = a.runs([("fresh", "sync", fresh, 2, {}), ("keep", "sync", keep, 2, {}),
                    ("no-lock", "sync", no_lock, 2, {})])
    finally:
        subprocess.run(["umount", ro], check=True)
    check("state: a lock file that cannot be made fails as the configuration's", r["no-lock"]["err"] ==
          "Quenmora Agent: abrir configuração %s: open %s: Read-only file system\n" % (
              no_lock, os.path.join(os.path.dirname(no_lock), ".quenmora-config.lock")), r["no-lock"])
    check("state: storing a new identifier fails unwrapped", r["fresh"]["err"].startswith("Quenmora Agent: open ") and
          "Read-only" in r["fresh"]["err"], r["fresh"])
    check("state: storing the device token fails", r["keep"]["err"].startswith(
        "Quenmora Agent: guardar token do dispositivo: open ") and json.loads(read(keep))["enrollment_token"] == ENROLL,
        r["keep"])
    leftovers = [n for d in ("fresh", "keep", "no-lock") for n in os.listdir(os.path.join(ro, d))
                 if n not in ("config.json", ".quenmora-config.lock")]
    check("state: no temporary file left", leftovers == [], leftovers)


def test_read_only_enrolled(env, info, a):
    """An enrolled device whose configuration folder cannot be written (a
    read-only bind mount) still uploads and sends its heartbeat: such a run
    only reads, takes no lock, and changes no access list that already
    keeps everyone else out."""
    # The device's latest token: the last enrollment of test_enrolled_device.
    doc = json.loads(read(a.cfg("again")))
    ro = os.path.join(a.dir, "ro-enrolled")
    p = a.cfg("ro-enrolled/conf", {"api_base_url": a.base(), "device_id": doc["device_id"],
                                   "device_token": doc["device_token"]})
    os.chmod(p, 0o600)
    before = read(p)
    subprocess.run(["mount", "--bind", ro, ro], check=True)
    subprocess.run(["mount", "-o", "remount,bind,ro", ro], check=True)
    try:
        r = a.runs([("ro-sync", "sync", p, 2, {}), ("ro-hb", "heartbeat", p, 0, {})])
    finally:
        subprocess.run(["umount", ro], check=True)
    check("state: an enrolled device in a read-only folder uploads and sends its heartbeat",
          r["ro-sync"]["code"] == 0 and r["ro-hb"]["code"] == 0 and read(p) == before and
          os.listdir(os.path.dirname(p)) == ["config.json"], (r["ro-sync"], r["ro-hb"]))


def test_windows_folder_checks(env, info, a):
    """Host-made folders, which Wine shows as they are: a link and a folder
    of another owner, at the configuration folder or above; the one named."""
    doc = json.dumps({"api_base_url": a.base()})
    target, link, foreign = (os.path.join(a.dir, n) for n in ("real-folder", "linked-folder", "foreign"))
    for p in (target, os.path.join(target, "Agent"), os.path.join(foreign, "Agent")):
        write(os.path.join(p, "config.json"), doc)
    if not os.path.islink(link):
        os.symlink(target, link)
    os.chown(foreign, 65534, 65534)  # nobody: Wine names another owner
    is_link, bad_owner = "é um link ou junção", "o dono não é SYSTEM, Administradores nem o usuário atual"
    for name, config, named, reason in (
            ("the configuration folder a link", os.path.join(link, "config.json"), link, is_link),
            ("a link above the configuration folder", os.path.join(link, "Agent", "config.json"), link, is_link),
            ("a folder above made by another user", os.path.join(foreign, "Agent", "config.json"), foreign, bad_owner),
            ("the root of Z:, which Wine shows as a reparse point", os.path.join(env.work, "x.json"), "/", is_link)):
        code, out, err = a.binary(["-heartbeat", "-config", env.path(config)])
        check("windows: %s is refused" % name, code == 1 and err == "Quenmora Agent: pasta de configuração %s "
              "recusada: %s\n" % (env.path(named), reason), err)
    # Made beforehand, as an administrator would: the agent (elevated under
    # Wine) sets its list and reads on.
    code, out, err = a.binary(["-heartbeat", "-config", env.path(os.path.join(target, "config.json"))])
    check("windows: a folder made beforehand is protected and read", code == 0 and err == "", err)


def release_held(info):
    ctx = ssl.create_default_context(cafile=info["ca"])
    conn = http.client.HTTPSConnection("127.0.0.1", info["port"], context=ctx, timeout=10)
    conn.request("POST", "/release", body=b"{}")
    conn.getresponse().read()
    conn.close()


def wait_until(cond, seconds, procs=()):
    """Polls cond until it holds, seconds pass, or one of procs ends."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        if any(p.poll() is not None for p in procs):
            return cond()
        time.sleep(0.1)
    return cond()


def test_concurrent_sync(env, info, a):
    """Two -sync runs at once on one configuration: the first is held in its
    enrollment exchange while the second starts. The second waits for the
    first and uploads with the token it stored; it enrolls nothing."""
    p = a.cfg("concurrent", {"api_base_url": a.base(reg="held"), "enrollment_token": ENROLL})
    reg_path = "/t/held/ok/ok/integracao_registro.php"
    registrations = lambda: db_rows(info, "SELECT count(*) FROM requests WHERE path=?", (reg_path,))[0][0]
    before = registrations()
    first_cases = a.cases([("first", "sync", p, 2, {})])
    second_cases = a.cases([("second", "sync", p, 3, {})])
    first = env.start_harness(first_cases)
    second = None
    try:
        held = wait_until(lambda: registrations() == before + 1, 90, [first])
        check("concurrent: the first run is held in its enrollment", held and first.poll() is None,
              (registrations() - before, first.poll()))
        # A heartbeat only reads: it does not wait for the run that holds
        # the configuration.
        code, out, err = a.binary(["-heartbeat", "-config", env.path(p)])
        check("concurrent: a heartbeat meanwhile needs no lock", code == 0 and err == "" and first.poll() is None,
              (code, err, first.poll()))
        second = env.start_harness(second_cases)
        # Without the lock the second run reads the enrollment token and
        # enrolls too; give it the time to get there.
        wait_until(lambda: registrations() > before + 1, 15, [second])
    finally:
        release_held(info)
    r1 = env.finish_harness(first, first_cases)["first"]
    r2 = env.finish_harness(second, second_cases)["second"] if second else {"code": -1}
    doc = json.loads(read(p))
    dev = device(info, doc.get("device_id", ""))
    check("concurrent: both runs upload", r1["code"] == 0 and r2["code"] == 0, (r1, r2))
    check("concurrent: the service saw one enrollment", registrations() == before + 1 and dev and dev[4] == 1,
          (registrations() - before, dev))
    check("concurrent: the file ends with the token the service issued last",
          dev and dev[1] == sha(doc.get("device_token", "")) and "enrollment_token" not in doc, doc.keys())
    inv = db_rows(info, "SELECT count(*) FROM inventories WHERE device_id=?", (doc.get("device_id", ""),))[0][0]
    check("concurrent: both inventories under the one device", inv == 2, inv)


def test_file_checks(env, info, a):
    """config.json itself, as a host made it: refused unless it is a regular
    file with one name, owned by the running account, SYSTEM or
    Administrators. Wine shows a host's link to a file as a plain file, so
    that case runs on the development host only."""
    doc = json.dumps({"api_base_url": a.base()})
    foreign = a.cfg("file-foreign", doc)
    os.chown(foreign, 65534, 65534)  # nobody: made by another user beforehand
    linked = a.cfg("file-hardlink", doc)
    other = os.path.join(os.path.dirname(linked), "other.json")
    if not os.path.exists(other):
        os.link(linked, other)
    cases = [("owned by another user", foreign, "o dono não é SYSTEM, Administradores nem o usuário atual"),
             ("a hard link", linked, "tem outros nomes (link físico)")]
    if not env.windows:
        symlinked = a.cfg("file-symlink")
        os.makedirs(os.path.dirname(symlinked), exist_ok=True)
        if not os.path.islink(symlinked):
            os.symlink(other, symlinked)
        cases.append(("a symbolic link", symlinked, "é um link ou junção"))
    for name, config, reason in cases:
        code, out, err = a.binary(["-heartbeat", "-config", env.path(config)])
        check("file: %s is refused" % name, code == 1 and err == "Quenmora Agent: arquivo de configuração %s "
              "recusado: %s\n" % (env.path(config), reason), err)


def test_decoder_faults(env, a):
    """config.json that the decoder refuses: the error line names the kind
    of fault and its byte, never the document's text, whatever the text
    beside the fault holds; and a number outside JSON's grammar is refused
    even where it would overflow a double."""
    base = '"api_base_url":"%s"' % a.base()
    cases = [("number-leading-zero", '{"api_base_url":"https://127.0.0.1:1","x":01e999}',
              "invalid JSON (byte 48): unexpected number literal"),
             ("number-no-digit", '{"api_base_url":"https://127.0.0.1:1","x":-.5e999}',
              "invalid JSON (byte 44): invalid number literal")]
    for i, piece in enumerate(("'; expected ", "; last read: '", "] ", "[json.exception.parse_error.101] ")):
        token = "%sSECRET-TOKEN-%d" % (piece, i)
        cases += [("control-%d" % i, '{%s,"enrollment_token":"%s\x01"}' % (base, token), None),
                  ("escape-%d" % i, '{%s,"enrollment_token":"%s\\q"}' % (base, token), None),
                  ("bare-%d" % i, '{%s,"enrollment_token":%s}' % (base, token), None),
                  ("unterminated-%d" % i, '{%s,"enrollment_token":"%s' % (base, token), None)]
    for name, doc, want in cases:
        p = a.cfg("decoder-" + name, doc)
        code, out, err = a.binary(["-heartbeat", "-config", env.path(p)])
        line = err.rstrip("\n")
        kind = line.rpartition("invalid JSON (byte ")[2]
        check("decoder: %s refused without its text" % name, code == 1 and out == "" and
              line.startswith("Quenmora Agent: ") and "invalid JSON (byte " in line and "SECRET" not in err and
              all(c in "0123456789): abcdefghijklmnopqrstuvwxyz',{}[]" for c in kind) and
              (want is None or line.endswith(want)), err)


def test_binary_sync(env, info, a):
    """-sync through the binary, once collection works on this target."""
    p = a.cfg("binary-sync", {"api_base_url": a.base(), "enrollment_token": ENROLL})
    code, out, err = a.binary(["-sync", "-config", env.path(p)])
    check("binary: -sync enrolls and uploads", code == 0 and out.startswith("Inventário enviado: "), (code, out, err))
    check("binary: -sync file after", list(json.loads(read(p)).keys()) == ["api_base_url", "device_id",
                                                                           "device_token"], read(p))


def test_no_secret_in_output(a):
    secrets_seen = {ENROLL, ENROLL_OTHER, "device-SECRET-token-value", "SECRET"}
    for root, _, files in os.walk(a.dir):
        for f in files:
            if f == "config.json":
                try:
                    tok = json.loads(read(os.path.join(root, f))).get("device_token", "").strip()
                except ValueError:
                    continue
                if tok:
                    secrets_seen.add(tok)
    leaks = [s for s in secrets_seen for o in outputs if s and s in o]
    check("no token in any output or error (%d texts, %d tokens)" % (len(outputs), len(secrets_seen)), not leaks,
          leaks)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--windows", action="store_true")
    ap.add_argument("--work", required=True)
    ap.add_argument("--agent", required=True)
    ap.add_argument("--exchange", required=True)
    ap.add_argument("--binary-sync", action="store_true")
    args = ap.parse_args()
    enter_private_namespace()
    env = Env(args)
    if os.environ.get("QM_E2E_KEEP") != "1":
        shutil.rmtree(env.work, ignore_errors=True)
    os.makedirs(env.work, exist_ok=True)
    svc, info = start_service(env.work)
    trap = ProxyTrap()
    try:
        test_exchange(env, info, trap)
        a, enrolled = test_state_table(env, info)
        test_enrolled_device(env, info, a, enrolled)
        test_decoder_faults(env, a)
        test_read_only_enrolled(env, info, a)
        if env.windows:
            test_windows_folder_checks(env, info, a)
        else:
            test_store_failures(env, info, a)
        test_file_checks(env, info, a)
        test_concurrent_sync(env, info, a)
        if args.binary_sync:
            test_binary_sync(env, info, a)
        test_no_secret_in_output(a)
    finally:
        trap.stop.set()
        stop_service(svc, env.prefix if env.windows else None)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
