#!/usr/bin/env python3
"""A local inventory service for tests and trials of the agent.

HTTPS on 127.0.0.1 with certificates from a test CA made at start with the
openssl command. The three endpoints take the agent's POSTs under any base
path; devices, inventories (the whole document and one row per entry) and
heartbeats go to SQLite; GET / shows a read-only page of the devices and
their software.

Fault modes are chosen by the base path, so one service serves every test:
    https://127.0.0.1:PORT/api                    normal service
    https://127.0.0.1:PORT/t/REG/INV/HB           per-endpoint behaviour
where REG, INV and HB are "ok" or one of: status-NNN, redirect, oversized,
exact (a valid reply of exactly 1 MiB), trickle, silent-after (head, then
nothing), silent-before (nothing at all), invalid-json, ok-false,
ok-text, count-fraction, short-token, padded-token, newline-token,
long-token (70,000 bytes), crlf-token (CR LF inside), spaced-token (70,000
spaces after it), inner-space-token (a space inside), empty,
held (the request waits until a POST to /release, at most 30 seconds,
then is served as by the normal service).

Besides the main port it listens on three more, for the TLS tests: one that
speaks only TLS 1.1, one whose certificate names another host, and one
whose certificate comes from a CA nobody trusts; and on one port for each
mode of the CONNECT proxy of connect_proxy.py, which records what it saw in
the table proxy_requests. The first line on standard output is a JSON
object with the ports (the proxy's under "proxy_ports", by mode) and the
test CA's certificate path.

Usage: inventory_service.py --dir WORK [--enroll-token TOKEN]... [--port N]
                           [--max-seconds S]
"""
import argparse
import hashlib
import html
import json
import os
import secrets
import socket
import sqlite3
import ssl
import subprocess
import sys
import threading
import time
import warnings
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from connect_proxy import record_to, start_proxies

ENDPOINTS = ("integracao_registro.php", "integracao_inventario.php", "integracao_heartbeat.php")
MAX_BODY = 64 * 1024 * 1024
STALL_SECONDS = 30  # how long stalling modes hold a connection at most
MIB = 1 << 20


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(d, name):
    key, crt = os.path.join(d, name + ".key"), os.path.join(d, name + ".crt")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes",
            "-keyout", key, "-out", crt, "-days", "2", "-subj", "/CN=" + name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, crt


def make_leaf(d, name, ca, san):
    key, csr, crt = (os.path.join(d, name + ext) for ext in (".key", ".csr", ".crt"))
    ext = os.path.join(d, name + ".ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n" % san)
    openssl("req", "-newkey", "rsa:2048", "-nodes",
            "-keyout", key, "-out", csr, "-subj", "/CN=" + name)
    openssl("x509", "-req", "-in", csr, "-CA", ca[1], "-CAkey", ca[0], "-CAcreateserial",
            "-out", crt, "-days", "2", "-extfile", ext)
    return crt, key


class Store:
    def __init__(self, path):
        self.db = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self.lock = threading.Lock()
        self.db.execute("PRAGMA journal_mode=WAL")
        self.db.execute("PRAGMA synchronous=NORMAL")
        self.db.executescript("""
            CREATE TABLE IF NOT EXISTS devices (device_id TEXT PRIMARY KEY, token_sha256 TEXT,
                hostname TEXT, os TEXT, arch TEXT, os_name TEXT, os_version TEXT, os_build TEXT,
                enrolled_at REAL, enrollments INTEGER);
            CREATE TABLE IF NOT EXISTS inventories (id INTEGER PRIMARY KEY, device_id TEXT,
                received_at REAL, document TEXT);
            CREATE TABLE IF NOT EXISTS software (inventory_id INTEGER, position INTEGER, name TEXT,
                version TEXT, publisher TEXT, source TEXT);
            CREATE TABLE IF NOT EXISTS heartbeats (device_id TEXT, received_at REAL);
            CREATE TABLE IF NOT EXISTS requests (id INTEGER PRIMARY KEY, path TEXT,
                header_names TEXT, user_agent TEXT, content_type TEXT, accept TEXT, body TEXT,
                authorized INTEGER);
            CREATE TABLE IF NOT EXISTS proxy_requests (id INTEGER PRIMARY KEY, mode TEXT, line TEXT,
                headers TEXT, tls INTEGER);
        """)

    def run(self, sql, args=()):
        with self.lock:
            return self.db.execute(sql, args).fetchall()


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "InventoryService/1"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        # The handshake runs here, in the connection's own thread, so a slow
        # or refused client never holds up the others.
        self.request.settimeout(STALL_SECONDS)
        self.request.do_handshake()
        super().setup()

    # ---------------------------------------------------------------- replies
    def reply(self, status, body, ctype="application/json", extra=()):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        if status in (204, 304):
            data = b""  # these replies never carry a body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def stall(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end and not self.server.stopping.is_set():
            time.sleep(0.1)
        self.close_connection = True

    # ---------------------------------------------------------------- routes
    def do_GET(self):
        if self.path.split("?")[0] != "/":
            return self.reply(404, {"error": "not found"})
        rows = self.server.store.run(
            "SELECT device_id, hostname, os_name, os_version, os_build, enrolled_at FROM devices ORDER BY device_id")
        parts = ["<!doctype html><meta charset=utf-8><title>Inventory</title><h1>Devices</h1>"]
        for dev in rows:
            parts.append("<h2>%s (%s)</h2><p>%s %s %s</p><table><tr><th>Name<th>Version<th>Publisher<th>Source"
                         % tuple(html.escape(str(x or "")) for x in dev[:5]))
            inv = self.server.store.run(
                "SELECT id FROM inventories WHERE device_id=? ORDER BY id DESC LIMIT 1", (dev[0],))
            if inv:
                for sw in self.server.store.run(
                        "SELECT name, version, publisher, source FROM software WHERE inventory_id=? "
                        "ORDER BY position", (inv[0][0],)):
                    parts.append("<tr>" + "".join("<td>" + html.escape(x or "") for x in sw))
            parts.append("</table>")
        self.reply(200, "".join(parts).encode(), "text/html; charset=utf-8")

    def do_POST(self):
        path = self.path.split("?")[0]
        # The absolute form, which every server must take, as a client that
        # knows it talks through a proxy may send it (Wine's WinHTTP does so
        # even inside a tunnel).
        if path.startswith(("https://", "http://")):
            path = "/" + path.split("/", 3)[3] if path.count("/") >= 3 else "/"
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(min(length, MAX_BODY)) if length > 0 else b""
        parts = [p for p in path.split("/") if p]
        endpoint = parts[-1] if parts else ""
        auth = (self.headers.get("Authorization") or "").strip()
        token = auth[len("Bearer "):].strip() if auth.startswith("Bearer ") else None
        names = [k for k in self.headers.keys()]
        req_id = self.server.store.run(
            "INSERT INTO requests (path, header_names, user_agent, content_type, accept, body, authorized) "
            "VALUES (?,?,?,?,?,?,0) RETURNING id",
            (path, json.dumps(names), self.headers.get("User-Agent"), self.headers.get("Content-Type"),
             self.headers.get("Accept"), body.decode("utf-8", "replace")))[0][0]
        if parts[:1] == ["stolen"]:
            return self.reply(200, {"ok": True, "device_token": "x" * 43})
        if parts == ["release"]:
            self.server.release_held()
            return self.reply(200, {"ok": True})
        if endpoint not in ENDPOINTS:
            return self.reply(404, {"error": "not found"})
        mode = "ok"
        if parts[:1] == ["t"] and len(parts) == 5:
            mode = parts[1 + ENDPOINTS.index(endpoint)]
        if mode == "held":
            self.server.wait_for_release(STALL_SECONDS)
        elif self.fault(mode, endpoint):
            return
        try:
            doc = json.loads(body or b"null")
        except ValueError:
            return self.reply(400, {"error": "invalid json"})
        if not isinstance(doc, dict):
            return self.reply(400, {"error": "object expected"})
        store = self.server.store
        if endpoint == "integracao_registro.php":
            if token is None or token not in self.server.enroll_tokens:
                return self.reply(401, {"error": "unauthorized"})
            device = doc.get("device_id") or ""
            if not device:
                return self.reply(400, {"error": "device_id required"})
            issued = secrets.token_urlsafe(32)
            store.run("INSERT INTO devices VALUES (?,?,?,?,?,?,?,?,?,1) ON CONFLICT(device_id) DO UPDATE SET "
                      "token_sha256=excluded.token_sha256, hostname=excluded.hostname, "
                      "enrollments=enrollments+1",
                      (device, sha(issued), doc.get("hostname"), doc.get("os"), doc.get("arch"),
                       doc.get("os_name"), doc.get("os_version"), doc.get("os_build"), time.time()))
            store.run("UPDATE requests SET authorized=1 WHERE id=?", (req_id,))
            if mode == "short-token":
                issued = " " + "s" * 31 + "\t"
            if mode == "padded-token":
                issued = "  \t" + issued + " \t"
            if mode == "newline-token":
                issued = issued + "\r\n"
            if mode == "long-token":
                issued = issued + "L" * (70000 - len(issued))
            if mode == "crlf-token":
                issued = issued[:20] + "\r\nX-Injected: 1" + issued[20:]
            if mode == "spaced-token":
                issued = issued + " " * 70000
            if mode == "inner-space-token":
                issued = issued[:20] + " " + issued[20:]
                store.run("UPDATE devices SET token_sha256=? WHERE device_id=?", (sha(issued), device))
            return self.reply(200, {"device_token": issued, "device_id": device})
        row = store.run("SELECT device_id FROM devices WHERE token_sha256=?", (sha(token or ""),))
        if token is None or not row:
            return self.reply(401, {"error": "unauthorized"})
        if doc.get("device_id") != row[0][0]:
            return self.reply(403, {"error": "token bound to another device"})
        store.run("UPDATE requests SET authorized=1 WHERE id=?", (req_id,))
        if endpoint == "integracao_heartbeat.php":
            store.run("INSERT INTO heartbeats VALUES (?,?)", (row[0][0], time.time()))
            return self.reply(200, {"ok": True})
        software = doc.get("software") or []
        inv_id = store.run("INSERT INTO inventories (device_id, received_at, document) VALUES (?,?,?) "
                           "RETURNING id", (row[0][0], time.time(), body.decode()))[0][0]
        with store.lock, store.db:  # one transaction for all rows
            store.db.execute("BEGIN")
            store.db.executemany("INSERT INTO software VALUES (?,?,?,?,?,?)",
                                 [(inv_id, i, s.get("name"), s.get("version"), s.get("publisher"),
                                   s.get("source")) for i, s in enumerate(software)])
        self.reply(200, {"ok": True, "software_count": len(software)})

    def fault(self, mode, endpoint):
        """Plays the fault modes that replace the service's answer."""
        if mode.startswith("status-"):
            self.reply(int(mode[7:]), {"error": "as asked"})
        elif mode == "redirect":
            port = self.server.server_address[1]
            self.reply(302, {"moved": True}, extra=[
                ("Location", "https://127.0.0.1:%d/stolen/%s" % (port, endpoint))])
        elif mode in ("oversized", "oversized500"):
            data = b'{"ok":true}' + b" " * (MIB + 1 - 11)
            self.reply(500 if mode == "oversized500" else 200, data)
        elif mode == "exact":
            head = b'{"ok":true,"device_token":"' + b"e" * 43 + b'"}'
            self.reply(200, head + b" " * (MIB - len(head)))
        elif mode == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            for _ in range(STALL_SECONDS):
                if self.server.stopping.is_set():
                    break
                try:
                    self.wfile.write(b" ")
                    self.wfile.flush()
                except OSError:
                    break
                time.sleep(1)
            self.close_connection = True
        elif mode == "silent-after":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.flush()
            self.stall(STALL_SECONDS)
        elif mode == "silent-before":
            self.stall(STALL_SECONDS)
        elif mode == "invalid-json":
            self.reply(200, b"{not json")
        elif mode == "ok-false":
            self.reply(200, {"ok": False, "software_count": 0})
        elif mode == "ok-text":
            self.reply(200, {"ok": "true", "software_count": 1})
        elif mode == "count-fraction":
            self.reply(200, {"ok": True, "software_count": 12.5})
        elif mode == "empty":
            self.reply(200, b"")
        else:
            return False
        return True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, context, store, enroll_tokens, stopping):
        super().__init__(("127.0.0.1", port), Handler)
        self.socket = context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)
        self.store = store
        self.enroll_tokens = enroll_tokens
        self.stopping = stopping
        self.held = threading.Condition()
        self.releases = 0

    def wait_for_release(self, seconds):
        """Holds the calling request until the next release, or seconds."""
        with self.held:
            seen = self.releases
            self.held.wait_for(lambda: self.releases != seen or self.stopping.is_set(), seconds)

    def release_held(self):
        with self.held:
            self.releases += 1
            self.held.notify_all()

    def handle_error(self, request, client_address):
        pass  # refused handshakes are part of the tests


def context_for(crt, key, tls11=False):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    if tls11:
        warnings.filterwarnings("ignore", category=DeprecationWarning)
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1_1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    else:
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    return ctx


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--enroll-token", action="append", default=[])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--max-seconds", type=float, default=3600)
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    ca = make_ca(args.dir, "quenmora-test-ca")
    other_ca = make_ca(args.dir, "untrusted-ca")
    # Wine checks names only against DNS entries, so the address is given as both.
    good = make_leaf(args.dir, "service", ca, "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost")
    wrong = make_leaf(args.dir, "wrong-host", ca, "DNS:wrong.example")
    untrusted = make_leaf(args.dir, "untrusted", other_ca, "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost")

    store = Store(os.path.join(args.dir, "inventory.sqlite"))
    stopping = threading.Event()
    tokens = set(args.enroll_token)
    servers = {
        "port": Server(args.port, context_for(*good), store, tokens, stopping),
        "tls11_port": Server(0, context_for(*good, tls11=True), store, tokens, stopping),
        "wronghost_port": Server(0, context_for(*wrong), store, tokens, stopping),
        "untrusted_port": Server(0, context_for(*untrusted), store, tokens, stopping),
    }
    for s in servers.values():
        threading.Thread(target=s.serve_forever, daemon=True).start()
    info = {k: s.server_address[1] for k, s in servers.items()}
    info["proxy_ports"] = start_proxies(record_to(store), stopping, STALL_SECONDS)
    info["ca"] = ca[1]
    info["db"] = os.path.join(args.dir, "inventory.sqlite")
    print(json.dumps(info), flush=True)
    # Ends by itself: on end of standard input or after --max-seconds.
    deadline = time.monotonic() + args.max_seconds
    watcher = threading.Thread(target=lambda: (sys.stdin.read(), stopping.set()), daemon=True)
    watcher.start()
    while not stopping.is_set() and time.monotonic() < deadline:
        stopping.wait(0.5)
    stopping.set()
    for s in servers.values():
        s.shutdown()


if __name__ == "__main__":
    main()
