#!/usr/bin/env python3
"""Checks agent.exe as it is shipped.

Usage: agent_exe_test.py --agent AGENT.exe [--wine-run WINE_RUN --prefix PREFIX
       --probe EXE_PROBE.exe --planted PLANTED.dll] pe|version|fortify|planting

pe        headers, imports, sections and manifest, read from the file itself
          (and the hardening calls from the symbols kept in AGENT.exe.debug)
version   the version resource read back by Windows (exe_probe under Wine)
          against the version that agent.exe -version prints
fortify   checked memory calls stop an overflow (exe_probe under Wine)
planting  look-alikes of every DLL the exe loads, beside it and in its
          current folder, are never loaded by -version, -heartbeat or -sync,
          though a plain LoadLibraryW from there takes them
Prints one line per check and exits non-zero on failure.
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

# Load-time imports allowed: KERNEL32 and msvcrt, KnownDLLs that Windows
# maps from System32 whatever lies beside the exe, and all that runs before
# wmain needs. Everything else is loaded at first use, after wmain has
# limited loading to System32.
ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll"}
DELAYED = ["WINHTTP.dll", "bcrypt.dll", "ADVAPI32.dll"]

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT = 0x0020, 0x0040, 0x0100
DIR_IMPORT, DIR_RESOURCE, DIR_RELOC, DIR_DEBUG = 1, 2, 5, 6
RT_VERSION, RT_MANIFEST = 16, 24

# Windows 7, 8, 8.1, and 10 and 11 (one entry).
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
failures = 0


def check(name, ok, detail=""):
    global failures
    if ok:
        print(f"ok   {name}")
    else:
        failures += 1
        print(f"FAIL {name}\n  {detail!r}")


class PE:
    """The parts of a PE32+ file these checks read."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise SystemExit(f"{path}: not a PE file")
        (_, nsections, self.timestamp, self.symtab, self.nsyms, opt_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", d, pe + 4)
        opt = pe + 24
        if struct.unpack_from("<H", d, opt)[0] != 0x20B:
            raise SystemExit(f"{path}: not PE32+")
        self.entry = struct.unpack_from("<I", d, opt + 16)[0]
        self.dll_characteristics = struct.unpack_from("<H", d, opt + 70)[0]
        ndirs = struct.unpack_from("<I", d, opt + 108)[0]
        self.dirs = [struct.unpack_from("<II", d, opt + 112 + 8 * i) for i in range(ndirs)]
        self.sections = []
        for i in range(nsections):
            s = opt + opt_size + 40 * i
            name = d[s:s + 8].rstrip(b"\0").decode("ascii", "replace")
            vsize, va, rawsize, raw = struct.unpack_from("<IIII", d, s + 8)
            if name.startswith("/"):  # long name, in the string table
                name = self.cstr(self.strtab() + int(name[1:]))
            self.sections.append((name, va, max(vsize, rawsize), raw))

    def strtab(self):
        return self.symtab + 18 * self.nsyms

    def cstr(self, off):
        return self.data[off:self.data.index(b"\0", off)].decode("ascii", "replace")

    def offset(self, rva):
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} in no section")

    def imports(self):
        rva, _ = self.dirs[DIR_IMPORT]
        names, off = [], self.offset(rva)
        while True:
            desc = struct.unpack_from("<IIIII", self.data, off)
            if desc == (0, 0, 0, 0, 0):
                return names
            names.append(self.cstr(self.offset(desc[3])))
            off += 20

    def resource(self, rtype, rid=None):
        """The first resource of a type (and id), or None."""
        if self.dirs[DIR_RESOURCE][1] == 0:
            return None
        base = self.offset(self.dirs[DIR_RESOURCE][0])

        def entries(off):
            named, ids = struct.unpack_from("<HH", self.data, off + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, off + 16 + 8 * i)

        def first_leaf(off):
            for _, target in entries(off):
                if target & 0x80000000:
                    return first_leaf(base + (target & 0x7FFFFFFF))
                rva, size = struct.unpack_from("<II", self.data, base + target)
                return self.data[self.offset(rva):self.offset(rva) + size]
            return None

        for key, target in entries(base):
            if key == rtype:
                sub = base + (target & 0x7FFFFFFF)
                if rid is None:
                    return first_leaf(sub)
                for k, t in entries(sub):
                    if k == rid:
                        return first_leaf(base + (t & 0x7FFFFFFF))
        return None

    def symbols(self):
        """Symbol names and their RVAs (None for a symbol in no section)."""
        names, d = {}, self.data
        i = 0
        while i < self.nsyms:
            e = self.symtab + 18 * i
            if d[e:e + 4] == b"\0\0\0\0":
                name = self.cstr(self.strtab() + struct.unpack_from("<I", d, e + 4)[0])
            else:
                name = d[e:e + 8].rstrip(b"\0").decode("ascii", "replace")
            value, section = struct.unpack_from("<Ih", d, e + 8)
            names[name] = self.sections[section - 1][1] + value if 0 < section <= len(self.sections) else None
            i += 1 + d[e + 17]  # auxiliary records
        return names


def test_pe(a):
    exe = PE(a.agent)
    imports = exe.imports()
    check("load-time imports are KnownDLLs only", {n.lower() for n in imports} <= ALLOWED_IMPORTS, imports)
    for dll in DELAYED:
        check(f"{dll} is not a load-time import", dll.lower() not in {n.lower() for n in imports}, imports)
        check(f"{dll} is named for delay loading", dll.encode("ascii") + b"\0" in exe.data)

    flags = exe.dll_characteristics
    for name, bit in [("ASLR", DYNAMIC_BASE), ("high-entropy ASLR", HIGH_ENTROPY_VA), ("NX", NX_COMPAT)]:
        check(f"{name} flag set", flags & bit, hex(flags))
    check("relocations kept for ASLR",
          not exe.characteristics & IMAGE_FILE_RELOCS_STRIPPED and exe.dirs[DIR_RELOC][1] > 0,
          (hex(exe.characteristics), exe.dirs[DIR_RELOC]))

    names = [s[0] for s in exe.sections]
    check("no debug sections", not [n for n in names if n.startswith((".debug", ".zdebug"))], names)
    check("no symbol table, no debug directory", (exe.symtab, exe.nsyms, exe.dirs[DIR_DEBUG][1]) == (0, 0, 0),
          (exe.symtab, exe.nsyms, exe.dirs[DIR_DEBUG]))
    check("no link time in the header", exe.timestamp == 0, exe.timestamp)

    syms = PE(a.agent + ".debug").symbols()
    for name, want in [("stack protector", "__stack_chk_fail"), ("stack protector guard", "__stack_chk_guard"),
                       ("delay-load helper", "__delayLoadHelper2")]:
        check(f"{name} linked in ({want})", want in syms)
    # The guard is set at the entry point, before the C runtime, without
    # CryptoAPI (GCC's runtime would load rsaenh.dll for it before wmain).
    check("entry point sets the stack guard (qmStart)", syms.get("qmStart") == exe.entry,
          (hex(exe.entry), syms.get("qmStart")))
    check("no CryptoAPI call anywhere", b"CryptAcquireContext" not in exe.data and b"CryptReleaseContext" not in exe.data)

    check("version resource present", exe.resource(RT_VERSION) is not None)
    manifest = exe.resource(RT_MANIFEST, 1)
    check("manifest present", manifest is not None)
    if manifest is None:
        return
    root = ET.fromstring(manifest)
    local = lambda el: el.tag.rsplit("}", 1)[-1]
    found = {}
    for el in root.iter():
        found.setdefault(local(el), []).append(el)
    levels = [(e.get("level"), e.get("uiAccess")) for e in found.get("requestedExecutionLevel", [])]
    check("manifest: asInvoker", levels == [("asInvoker", "false")], levels)
    oses = {e.get("Id") for e in found.get("supportedOS", [])}
    check("manifest: Windows 7 to 11", oses == SUPPORTED_OS, oses)
    check("manifest: longPathAware",
          [e.text for e in found.get("longPathAware", [])] == ["true"], found.get("longPathAware"))
    for setting in ["activeCodePage", "dpiAware", "dpiAwareness", "heapType"]:
        check(f"manifest: no {setting}", setting not in found)


def wine(a, args, cwd=None, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run([a.wine_run, a.prefix] + args, capture_output=True, cwd=cwd, env=e, timeout=120)
    err = "\n".join(l for l in p.stderr.decode("utf-8", "replace").splitlines()
                    if not l.startswith("wine:") and "fixme:" not in l)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n"), err


def windows_path(p):
    return "Z:" + os.path.abspath(p).replace("/", "\\")


def test_version(a):
    code, out, err = wine(a, [a.agent, "-version"])
    words = out.split()
    check("agent.exe -version", code == 0 and len(words) == 4 and words[:2] == ["Quenmora", "Agent"], (code, out))
    version = words[2] if len(words) == 4 else "?"

    code, out, err = wine(a, [a.probe, "version", windows_path(a.agent)])
    got = dict(l.split("=", 1) for l in out.splitlines() if "=" in l)
    check("version resource read back", code == 0, (code, out, err))
    want = {
        "FixedFileVersion": version + ".0",
        "FixedProductVersion": version + ".0",
        "FileType": "1",  # VFT_APP
        "Translation": "040904b0",
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": "Quenmora Agent",
        "InternalName": "agent.exe",
        "OriginalFilename": "agent.exe",
    }
    for key, value in want.items():
        check(f"version resource: {key}", got.get(key) == value, (got.get(key), value))
    check("version resource: FileDescription", got.get("FileDescription", "").startswith("Quenmora Agent"), got)


def test_fortify(a):
    """Whether a call is fortified depends on the code, so the flags are
    shown on exe_probe, built with those of every Windows program here: a
    memcpy past its 8-byte buffer must stop before it completes (with the
    stack protector alone it completes, and the run fails only on return)."""
    env = {"WINEDLLOVERRIDES": "mscoree,mshtml=;winedbg.exe=d"}  # a crash ends the run, no debugger
    for text, fits in [("short", True), ("0123456789abcdefghij", False)]:
        code, out, err = wine(a, [a.probe, "copy", text], env=env)
        if fits:
            check("fortified memcpy: a copy that fits", (code, out) == (0, f"copied={text}\n"), (code, out, err))
        else:
            check("fortified memcpy: an overflowing copy stops before it is done",
                  code != 0 and "copied=" not in out, (code, out, err))


# Named by the look-alikes whatever the runs below show: the DLLs that
# CryptoAPI, WinHTTP and TLS load on Windows, beside those Wine loads.
ALWAYS_PLANTED = {"winhttp.dll", "bcrypt.dll", "crypt32.dll", "cryptsp.dll", "rsaenh.dll", "cryptbase.dll"}
# What the process loads before wmain: the exe and its load-time imports
# (KnownDLLs on Windows, never looked for beside the exe).
AT_START = {"agent.exe", "ntdll.dll", "kernelbase.dll", "kernel32.dll", "msvcrt.dll"}


def loaded_dlls(err, exe):
    """The DLLs that the process running exe loaded, in order, as full
    paths, from Wine's +pid,+loaddll trace (other processes of the prefix
    trace too)."""
    pid, out = None, []
    for line in err.splitlines():
        if ":trace:loaddll:build_module Loaded L\"" not in line:
            continue
        path = line.split('L"', 1)[1].split('"', 1)[0].replace("\\\\", "\\")
        if pid is None and path.lower() == exe.lower():
            pid = line.split(":", 1)[0]
        if pid is not None and line.split(":", 1)[0] == pid:
            out.append(path)
    return out


def test_planting(a):
    """Look-alikes of every DLL agent.exe loads, beside it and in its
    current folder, preferred to the system's as Windows would (Wine's
    default prefers its own): none is loaded by -version, -heartbeat or
    -sync, each run as far as the service. Which DLLs each command loads is
    read from Wine's trace of a run without look-alikes, and printed."""
    # On the prefix's C: drive, where the folders above are plain folders.
    folder = os.path.join(a.prefix, "drive_c", f"qm-planting-{os.getpid()}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    service = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "inventory_service.py"),
                                "--dir", os.path.join(folder, "service"), "--max-seconds", "300"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        port = json.loads(service.stdout.readline())["port"]
        agent = os.path.join(folder, "agent.exe")
        shutil.copy(a.agent, agent)
        win_folder = "C:\\" + os.path.basename(folder)
        win_agent = win_folder + "\\agent.exe"
        # Its certificate is not trusted here: every exchange fails at the
        # TLS handshake, once the DLLs for TLS are loaded.
        with open(os.path.join(folder, "config.json"), "w") as f:
            f.write('{"api_base_url": "https://127.0.0.1:%d/api", "device_id": "d", "device_token": "t"}\n' % port)
        registry = '[{"name":"Git","version":"2.43","publisher":"Git","source":"registry"}]'
        commands = {
            "-version": ([win_agent, "-version"], {}),
            "-heartbeat": ([win_agent, "-heartbeat", "-config", win_folder + "\\config.json"], {}),
            "-sync": ([win_agent, "-sync", "-config", win_folder + "\\config.json"],
                      {"FAKE_PS_REGISTRY_STDOUT": registry, "FAKE_PS_ANCHORS_STDOUT": "[]"}),
        }
        reached = {
            "-version": lambda code, out, err: code == 0 and out.startswith("Quenmora Agent "),
            "-heartbeat": lambda code, out, err: code == 1 and "integracao_heartbeat.php" in err,
            "-sync": lambda code, out, err: code == 1 and "integracao_inventario.php" in err,
        }

        def markers():
            return sorted(f for f in os.listdir(folder) if f.endswith(".loaded"))

        def run(name, overrides):
            args, env = commands[name]
            env = dict(env, WINEDEBUG="+pid,+loaddll", WINEDLLOVERRIDES=overrides)
            code, out, err = wine(a, args, folder, env)
            dlls = loaded_dlls(err, win_agent)
            lines = [l for l in err.splitlines() if l.startswith("Quenmora Agent:")]
            return code, out, "\n".join(lines), dlls

        # The DLLs each command loads, nothing planted.
        loads = {}
        for name in commands:
            code, out, err, dlls = run(name, "mscoree,mshtml=")
            check(f"{name} without look-alikes runs as far as it should", reached[name](code, out, err),
                  (code, out, err))
            loads[name] = [d.rsplit("\\", 1)[-1].lower() for d in dlls]
            print(f"     {name} loads: {' '.join(loads[name])}")
        check("-version loads nothing past its load-time imports", set(loads["-version"]) <= AT_START,
              loads["-version"])
        planted = sorted((ALWAYS_PLANTED | set(loads["-heartbeat"]) | set(loads["-sync"])) - AT_START)

        # Control: a plain LoadLibraryW from the same folder takes a look-alike.
        shutil.copy(a.probe, os.path.join(folder, "exe_probe.exe"))
        shutil.copy(a.planted, os.path.join(folder, "winhttp.dll"))
        code, out, err = wine(a, [os.path.join(folder, "exe_probe.exe"), "load", "winhttp.dll"], folder,
                              {"WINEDLLOVERRIDES": "mscoree,mshtml=;winhttp=n,b"})
        check("control: a plain LoadLibraryW takes the look-alike beside the program",
              code == 0 and out.strip().lower() == f"loaded={win_folder}\\winhttp.dll".lower()
              and markers() == ["winhttp.dll.loaded"], (code, out, err, markers()))
        for m in markers():
            os.remove(os.path.join(folder, m))
        os.remove(os.path.join(folder, "exe_probe.exe"))

        for dll in planted:
            shutil.copy(a.planted, os.path.join(folder, dll))
        overrides = "mscoree,mshtml=;" + ",".join(d[:-4] for d in planted) + "=n,b"
        print(f"     planted: {' '.join(planted)}")
        for name in commands:
            code, out, err, dlls = run(name, overrides)
            check(f"{name} with look-alikes beside it runs as far as it should", reached[name](code, out, err),
                  (code, out, err))
            beside = [d for d in dlls if d.lower().startswith(win_folder.lower() + "\\") and d != win_agent]
            check(f"{name}: no look-alike loaded", beside == [] and markers() == [], (beside, markers()))
    finally:
        service.stdin.close()
        service.wait(timeout=30)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", required=True)
    ap.add_argument("--wine-run")
    ap.add_argument("--prefix")
    ap.add_argument("--probe")
    ap.add_argument("--planted")
    ap.add_argument("what", choices=["pe", "version", "fortify", "planting"])
    a = ap.parse_args()
    for name in ["agent", "wine_run", "prefix", "probe", "planted"]:  # the runs change folder
        if getattr(a, name):
            setattr(a, name, os.path.abspath(getattr(a, name)))
    {"pe": test_pe, "version": test_version, "fortify": test_fortify, "planting": test_planting}[a.what](a)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
