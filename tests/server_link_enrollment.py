"""The configuration's states through enrollment, upload and heartbeat:
what each run sends, what it stores, and what it refuses."""
import json
import os

from local_service import ENROLL, ENROLL_OTHER, db_rows, device, request_count
from server_link_harness import Agent, check, config_members, read, sha, write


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
    # Stored exactly as received, surrounding white space included (every
    # later run reads it trimmed); trimmed only where the record as
    # received would be past the file's bound.
    for name, path, runs, padding in (
            ("padded", padded, ("padded-sync",), ("  \t", " \t")),
            ("newline", newline, ("newline-sync", "newline-hb"), ("", "\r\n")),
            ("followed by 70,000 spaces", spaced, ("spaced-sync", "spaced-hb"), ("", ""))):
        text, keys, doc = config_members(path)
        token = doc.get("device_token", "")
        stripped = token.strip()
        check("state: %s device token accepted and stored as received" % name,
              all(r[n]["code"] == 0 for n in runs) and len(stripped) >= 43 and
              token == padding[0] + stripped + padding[1] and len(text) < 1000, ([r[n] for n in runs], text[:300]))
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
