"""A local HTTP proxy for the tests of the inventory service: it answers
CONNECT only, and only to 127.0.0.1 (named so, or "localhost"), relays the tunnel's bytes both ways,
and records what it saw of each request: the request line, the header
lines, and whether the first bytes through the tunnel began a TLS
handshake (so that nothing of the request went through in the clear).

Modes, one listener each: "ok" tunnels; "407", "403" and "502" refuse
with that status (407 asks for Basic authentication); "silent" reads the
request and never answers.
"""
import json
import socket
import threading

MODES = ("ok", "407", "403", "502", "silent")
REASONS = {"407": "Proxy Authentication Required", "403": "Forbidden", "502": "Bad Gateway"}
MAX_HEAD = 16 * 1024


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            return None
        data += piece
        if len(data) > MAX_HEAD:
            return None
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def pipe(src, dst, first=None):
    """Copies src to dst until either side ends; first(bytes) sees the
    first piece."""
    try:
        while True:
            piece = src.recv(65536)
            if not piece:
                break
            if first:
                first(piece)
                first = None
            dst.sendall(piece)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Proxy:
    def __init__(self, mode, record, stopping, stall_seconds):
        self.mode, self.record, self.stopping, self.stall = mode, record, stopping, stall_seconds
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]

    def serve_forever(self):
        self.sock.settimeout(0.5)
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()
        self.sock.close()

    def handle(self, conn):
        conn.settimeout(self.stall)
        try:
            got = read_head(conn)
            if got is None:
                return
            head, rest = got
            lines = head.split("\r\n")
            row = {"mode": self.mode, "line": lines[0], "headers": lines[1:], "tls": None}
            parts = lines[0].split(" ")
            if self.mode == "silent":
                self.record(row)
                self.stopping.wait(self.stall)
                return
            if self.mode != "ok":
                self.record(row)
                extra = "Proxy-Authenticate: Basic realm=\"test\"\r\n" if self.mode == "407" else ""
                conn.sendall(("HTTP/1.1 %s %s\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n" %
                              (self.mode, REASONS[self.mode], extra)).encode())
                return
            host, _, port = parts[1].rpartition(":") if len(parts) == 3 else ("", "", "")
            if parts[0] != "CONNECT" or host not in ("127.0.0.1", "localhost") or not port.isdigit():
                self.record(row)
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=5)
            upstream.settimeout(self.stall)
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                row["tls"] = rest[0] == 0x16
                upstream.sendall(rest)

            def first(piece):
                row["tls"] = piece[0] == 0x16

            # Recorded once the tunnel ends, with what went through it.
            back = threading.Thread(target=pipe, args=(upstream, conn), daemon=True)
            back.start()
            pipe(conn, upstream, None if rest else first)
            back.join(self.stall)
            self.record(row)
        except OSError:
            pass
        finally:
            conn.close()


def start_proxies(record, stopping, stall_seconds):
    """Starts one proxy per mode; returns {mode: port}."""
    ports = {}
    for mode in MODES:
        p = Proxy(mode, record, stopping, stall_seconds)
        threading.Thread(target=p.serve_forever, daemon=True).start()
        ports[mode] = p.port
    return ports


def record_to(store):
    """A recorder that writes each row into the service's store."""
    def record(row):
        store.run("INSERT INTO proxy_requests (mode, line, headers, tls) VALUES (?,?,?,?)",
                  (row["mode"], row["line"], json.dumps(row["headers"]), None if row["tls"] is None else int(row["tls"])))
    return record
