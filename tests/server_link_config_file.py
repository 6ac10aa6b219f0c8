"""The configuration's folder and file as hosts and other users leave them:
read-only folders, links and foreign owners, documents the decoder
refuses, and two runs at once on one file."""
import json
import os
import subprocess

from local_service import ENROLL, db_rows, device, release_held
from server_link_harness import check, read, sha, wait_until, write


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
