"""The exchange with the service, through the harness: refused statuses,
redirects, oversized and slow replies, invalid JSON, TLS and trust, no
proxy, and the request's headers."""
import json
import socket
import ssl
import warnings

from local_service import db_rows, request_count
from server_link_harness import check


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
