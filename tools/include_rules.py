#!/usr/bin/env python3
"""The include rules of the code, checked on the sources of a checkout.

Each folder of the code is a room; a room includes only itself and the rooms
it may use, which all come before it in ROOMS. The platform layer is the only
door to the operating system and uses nothing but the base, so that no code
above it leaks into it. Tests, tools, benchmarks and fuzz targets stand
outside the rooms and may include any of them.

Also prints every C++ file longer than 400 lines (such a file asks to be
split; the figure is reported, not enforced).

Usage: include_rules.py [CHECKOUT]   (exit status 1 on a broken rule)
"""
import os
import re
import subprocess
import sys

# The rooms from the bottom up, and which rooms below each one it may use.
ROOMS = [
    ("internal/base", []),
    ("internal/platform", ["internal/base"]),
    # Who may replace a program or a folder, decided from the platform's facts.
    ("internal/trust", ["internal/platform", "internal/base"]),
    ("internal/powershell", ["internal/platform", "internal/base"]),
    ("internal/config", ["internal/trust", "internal/platform", "internal/base"]),
    ("internal/inventory", ["internal/powershell", "internal/trust", "internal/platform", "internal/base"]),
    ("internal/components",
     ["internal/inventory", "internal/powershell", "internal/trust", "internal/platform", "internal/base"]),
    ("internal/collection",
     ["internal/components", "internal/inventory", "internal/powershell", "internal/platform",
      "internal/base"]),
    ("internal/service", ["internal/config", "internal/inventory", "internal/platform", "internal/base"]),
    ("installer",
     ["internal/service", "internal/collection", "internal/config", "internal/inventory", "internal/trust",
      "internal/platform", "internal/base"]),
    ("cmd",
     ["internal/service", "internal/collection", "internal/config", "internal/inventory",
      "internal/platform", "internal/base"]),
]

# Files allowed to break the rules, each with the includes it may make.
EXCEPTIONS = {}


MAX_LINES = 400
SOURCE_SUFFIXES = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def room_of(path):
    for room, _ in ROOMS:
        if path == room or path.startswith(room + "/"):
            return room
    return None


def check_order():
    """The declared rooms form layers: each uses only rooms declared before it."""
    seen, faults = set(), []
    for room, uses in ROOMS:
        for used in uses:
            if used not in seen:
                faults.append(f"{room} may use {used}, which is not below it")
        seen.add(room)
    return faults


def tracked_sources(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", "*.cpp", "*.h", "*.inc"],
                         check=True, stdout=subprocess.PIPE).stdout.decode()
    return sorted(p for p in out.split("\0") if p and os.path.exists(os.path.join(root, p)))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check_order()
    allowed = {room: set(uses) | {room} for room, uses in ROOMS}
    arrows = {}
    long_files = []
    for path in tracked_sources(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        if path.endswith(SOURCE_SUFFIXES) and text.count("\n") > MAX_LINES:
            long_files.append((text.count("\n"), path))
        room = room_of(path)
        if room is None:
            continue
        for included in INCLUDE.findall(text):
            if "/" not in included:
                included = os.path.normpath(os.path.join(os.path.dirname(path), included))
            target = room_of(included)
            if target is None:
                if included.split("/")[0] in ("internal", "installer", "cmd", "tests", "tools"):
                    faults.append(f"{path}: includes {included}, which belongs to no room")
                continue
            if target != room:
                arrows.setdefault((room, target), set()).add(path)
            if target not in allowed[room] and target not in EXCEPTIONS.get(path, ()):
                faults.append(f"{path}: {room} may not include {included} ({target})")
    print("Includes between rooms (room -> room it includes: files):")
    for (src, dst), files in sorted(arrows.items()):
        print(f"  {src} -> {dst}: {len(files)}")
    for lines, path in sorted(long_files, reverse=True):
        print(f"note: {path} has {lines} lines (more than {MAX_LINES})")
    for fault in faults:
        print(f"error: {fault}")
    if faults:
        return 1
    print("include rules: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
