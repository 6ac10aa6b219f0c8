"""The proxy named by proxy_url, through the harness's agent and the agent
binary: -sync and -heartbeat go through it when it is set and never when
it is not, whatever the environment says; it sees only "CONNECT
host:port"; everything of the exchange holds inside its tunnel; a proxy
that refuses the tunnel fails the run and nothing is written.

Through the proxy the service is named "localhost" (its certificate names
it so too), the proxy 127.0.0.1: Wine's WinHTTP opens no tunnel when the
proxy's host name is the service's, whatever the ports.

Two checks hold on Windows but not under Wine, whose WinHTTP copies the
request's own headers (the bearer credential among them) into its CONNECT,
and goes on to the TLS handshake whatever the proxy answered. On the
Windows target they are reported as Wine's (wine_differs) rather than
failed; what keeps the credential from any service or file still holds."""
import json

from local_service import ENROLL, db_rows, request_count
from server_link_harness import Agent, check, read

TOKEN = "device-SECRET-token-value"


def proxy_rows(info, since):
    return [(m, l, json.loads(h), t) for m, l, h, t in
            db_rows(info, "SELECT mode, line, headers, tls FROM proxy_requests WHERE id > ? ORDER BY id", (since,))]


def last_proxy_id(info):
    return db_rows(info, "SELECT coalesce(max(id), 0) FROM proxy_requests")[0][0]


def trap_env(url):
    """Every variable a library could take a proxy from, and a bypass list
    that would send everything direct."""
    return {"HTTPS_PROXY": url, "https_proxy": url, "HTTP_PROXY": url, "http_proxy": url, "ALL_PROXY": url,
            "all_proxy": url, "NO_PROXY": "*", "no_proxy": "*"}


def wine_differs(env, name, cond, detail=""):
    """check on the development host; under Wine, a known difference of
    Wine's WinHTTP is reported without failing."""
    if env.windows and not cond:
        print("wine " + name + ": Wine's WinHTTP differs here, Windows' does not (README)")
        return
    check(name, cond, detail)


def test_proxy(env, info, trap):
    a = Agent(env, info)
    ports = info["proxy_ports"]
    via = lambda mode: "http://127.0.0.1:%d" % ports[mode]
    trap_url = "http://127.0.0.1:%d" % trap.port
    service = "localhost:%d" % info["port"]
    base = "https://%s/api" % service

    # Through the proxy: enrollment, upload and heartbeat, with the
    # environment naming a trap and a bypass of everything.
    fresh = a.cfg("proxy-fresh", {"api_base_url": base, "enrollment_token": ENROLL, "proxy_url": via("ok")})
    since, hits, before = last_proxy_id(info), trap.hits, request_count(info)
    r = env.harness(a.cases([("sync", "sync", fresh, 3, {}), ("hb", "heartbeat", fresh, 0, {})]), trap_env(trap_url))
    check("proxy: -sync through the proxy", r["sync"]["code"] == 0 and r["sync"]["out"].startswith(
        "Inventário enviado: 3 softwares"), r["sync"])
    check("proxy: -heartbeat through the proxy", r["hb"]["code"] == 0 and r["hb"]["err"] == "", r["hb"])
    doc = json.loads(read(fresh))
    check("proxy: the file keeps proxy_url last", list(doc.keys()) == [
        "api_base_url", "device_id", "device_token", "proxy_url"] and doc["proxy_url"] == via("ok"), doc)
    rows = proxy_rows(info, since)
    check("proxy: three exchanges, each in its own tunnel", len(rows) == 3 and all(m == "ok" for m, *_ in rows),
          [(m, l, t) for m, l, _, t in rows])
    check("proxy: it saw only CONNECT host:port",
          rows and all(l == "CONNECT %s HTTP/1.1" % service for _, l, _, _ in rows), [l for _, l, _, _ in rows])
    heads = json.dumps([h for _, _, h, _ in rows])
    wine_differs(env, "proxy: no credential, path or program header in the CONNECT head",
          all(s not in heads.lower() for s in (ENROLL.lower(), "bearer", "authorization", ".php", "/api",
                                                 "content-type", "quenmora")), heads)
    check("proxy: the tunnel carried TLS from its first byte", rows and all(t == 1 for *_, t in rows), rows)
    check("proxy: the service got the three requests", request_count(info) - before == 3,
          request_count(info) - before)
    check("proxy: the environment's proxy never used", trap.hits == hits, trap.hits - hits)

    # The binary: -heartbeat through the proxy, and direct without one,
    # whatever the environment says.
    enrolled = {k: doc[k] for k in ("api_base_url", "device_id", "device_token")}
    since = last_proxy_id(info)
    with_proxy = a.cfg("proxy-binary", dict(enrolled, proxy_url=via("ok")))
    code, out, err = env.run(env.args.agent, ["-heartbeat", "-config", env.path(with_proxy)], trap_env(trap_url))
    check("proxy: binary -heartbeat through the proxy", code == 0 and err == "" and [
        l for _, l, _, _ in proxy_rows(info, since)] == ["CONNECT %s HTTP/1.1" % service], (code, err))
    since, hits = last_proxy_id(info), trap.hits
    direct = a.cfg("proxy-direct", dict(enrolled, api_base_url=a.base()))
    code, out, err = env.run(env.args.agent, ["-heartbeat", "-config", env.path(direct)], trap_env(via("ok")))
    r = env.harness(a.cases([("sync", "sync", direct, 3, {}), ("hb", "heartbeat", direct, 0, {})]),
                    trap_env(via("ok")))
    check("proxy: unset, binary and harness go direct although the environment names a proxy",
          code == 0 and r["sync"]["code"] == 0 and r["hb"]["code"] == 0 and proxy_rows(info, since) == [] and
          trap.hits == hits, (code, err, r, proxy_rows(info, since)))

    # A proxy that refuses the tunnel, or never answers: the run fails with
    # the proxy's status inside, and nothing is written or sent.
    cases, files = [], {}
    for mode in ("407", "403", "502"):
        files[mode] = a.cfg("proxy-" + mode, dict(enrolled, proxy_url=via(mode)))
        files[mode + "-enroll"] = a.cfg("proxy-%s-enroll" % mode, {
            "api_base_url": base, "enrollment_token": ENROLL, "device_id": "dev-proxy-" + mode,
            "proxy_url": via(mode)})
        cases += [(mode + "-sync", "sync", files[mode], 3, {}), (mode + "-hb", "heartbeat", files[mode], 0, {}),
                  (mode + "-enroll", "sync", files[mode + "-enroll"], 3, {})]
    texts = {k: read(p) for k, p in files.items()}
    since, before = last_proxy_id(info), request_count(info)
    r = env.harness(a.cases(cases), trap_env(trap_url))
    for mode in ("407", "403", "502"):
        want = "the proxy refused the tunnel: HTTP " + mode
        for name, prefix in ((mode + "-sync", ""), (mode + "-hb", ""), (mode + "-enroll", "registro inicial: ")):
            e = r[name]["err"]
            check("proxy: %s fails" % name, r[name]["code"] == 1 and e.startswith(
                "Quenmora Agent: %scomunicação com API falhou: " % prefix), e)
            wine_differs(env, "proxy: %s gives the proxy's status" % name, want in e, e)
    check("proxy: a refused tunnel writes nothing", all(read(files[k]) == t for k, t in texts.items()))
    check("proxy: a refused tunnel reaches no service", request_count(info) == before, request_count(info) - before)
    check("proxy: each refusing proxy was asked", sorted(m for m, *_ in proxy_rows(info, since)) ==
          sorted(["407", "403", "502"] * 3), proxy_rows(info, since))

    # Everything of the exchange holds inside the tunnel.
    port = info["port"]
    t = lambda mode: "https://localhost:%d/t/%s/%s/%s" % (port, mode, mode, mode)
    short, ample = 2000, 15000
    exchange = [
        ("silent-proxy", t("ok"), "silent", short),
        ("redirect", t("redirect"), "ok", ample),
        ("oversized", t("oversized"), "ok", ample),
        ("silent-before", t("silent-before"), "ok", short),
        ("tls11", "https://localhost:%d/api" % info["tls11_port"], "ok", ample),
        ("wrong-host", "https://localhost:%d/api" % info["wronghost_port"], "ok", ample),
        ("untrusted", "https://localhost:%d/api" % info["untrusted_port"], "ok", ample),
    ]
    res = env.harness([{"op": "post", "name": n, "base": b, "action": "integracao_heartbeat.php", "token": TOKEN,
                        "decode": "hb", "timeout_ms": ms, "body": '{"device_id":"x"}', "proxy": via(p)}
                       for n, b, p, ms in exchange], trap_env(trap_url))
    err = lambda n: res[n]["err"]
    for n in ("silent-proxy", "silent-before"):
        check("proxy: %s ends at the exchange's time limit" % n, err(n).startswith("comunicação com API falhou: ")
              and 1500 <= res[n]["ms"] <= 8000, res[n])
    check("proxy: redirect not followed", err("redirect") == "API retornou HTTP 302", err("redirect"))
    check("proxy: size limit", err("oversized") == "resposta da API muito grande", err("oversized"))
    for n in ("tls11", "wrong-host", "untrusted"):
        check("proxy: %s refused inside the tunnel" % n, err(n).startswith("comunicação com API falhou: ") and
              "proxy" not in err(n), err(n))

    # A malformed proxy_url stops the run before anything is sent.
    bad = {"https": "https://127.0.0.1:%d" % ports["ok"], "userinfo": "http://u:pw@127.0.0.1:%d" % ports["ok"],
           "path": "http://127.0.0.1:%d/x" % ports["ok"], "blank": " "}
    files = {k: a.cfg("proxy-bad-" + k, dict(enrolled, proxy_url=v)) for k, v in bad.items()}
    since, before = last_proxy_id(info), request_count(info)
    r = env.harness(a.cases([(k, "heartbeat", p, 0, {}) for k, p in files.items()]))
    for k in bad:
        check("proxy: %s proxy_url refused" % k, r[k]["code"] == 1 and r[k]["err"].startswith(
            "Quenmora Agent: proxy_url inválida: ") and "pw" not in r[k]["err"], r[k])
    check("proxy: a refused proxy_url sends nothing", request_count(info) == before and
          proxy_rows(info, since) == [], proxy_rows(info, since))
