#!/usr/bin/env python3
"""Divides internal/agent/ into rooms named after the agent's parts, and
tests/agent/ into one folder (and one test program) per room; moves the
actions DLL's entry points from internal/platform/windows/ to installer/.

Run it from a clean checkout (or give the checkout's path):

    python3 tools/restructure.py [--dry-run] [CHECKOUT]

It moves files with `git mv` and rewrites, in every tracked text file, each
path of a moved file (includes, CMake lists, README, scripts); it rewrites
the agent's test program of tests/CMakeLists.txt into one program per room,
drops the old layout from tools/include_rules.py, adds the rooms' table to
README's map and runs clang-format on the C++ files it changed. Files the
mapping table does not name are placed by the prefix rules below, and each
decision is printed; a file no rule places stops the run before anything
moves. Nothing is committed: review `git status`, build, test, commit.
Python 3 standard library only.
"""
import os
import re
import shutil
import subprocess
import sys

OLD_SRC = "internal/agent"
OLD_TESTS = "tests/agent"

# Rooms of the code: folder name -> (what it holds, for README).
ROOMS = {
    "powershell": "running a script, its output, CLIXML and the error trap of component scripts",
    "config": "the configuration file, its folder and file checks, and its lock",
    "inventory": "the records, the registry and osquery collectors (and the trust in `osqueryi.exe`), "
                 "de-duplication, the document, OS metadata, the upload's selection by origin",
    "components": "component discovery: rules, patterns, anchors, probing, trust, entries and the "
                  "collection under its deadline",
    "collection": "the collection pipeline: platform collector, components, merge, de-duplication, "
                  "OS metadata, time",
    "service": "the service's address rules, the HTTPS exchange, enrollment, upload and heartbeat",
}

# Sources of internal/agent/ by stem (the name without its extension):
# stem -> (room, new stem). Stems not named here go by PREFIX_RULES.
SOURCES = {
    "clixml": ("powershell", "clixml"),
    "powershell": ("powershell", "powershell"),
    # The trap is a PowerShell fragment and its marker's matcher.
    "component_errors": ("powershell", "component_errors"),
    # The last line of every script, which prints its JSON in ASCII.
    "script_ascii_json": ("powershell", "script_ascii_json"),
    # The registry script's run and its JSON make Software records.
    "powershell_json": ("inventory", "powershell_json"),
    "program_trust": ("inventory", "program_trust"),
    "origin_share": ("inventory", "origin_share"),
    "os_metadata": ("inventory", "os_metadata"),
    "os_metadata_windows": ("inventory", "os_metadata_windows"),
    "osquery_origins": ("inventory", "osquery_origins"),
    # The pipeline uses the components, which use the records: it sits above both.
    "inventory": ("collection", "collection"),
}

# (pattern on the stem, room), first match wins.
PREFIX_RULES = [
    (r"^components?(_|$)", "components"),
    (r"^config(_|$)", "config"),
    (r"^(inventory_|os_metadata|origin_share|program_trust)", "inventory"),
    (r"^(powershell|clixml)", "powershell"),
    (r"^(sync|endpoint|address|exchange|enroll|upload|heartbeat|service)", "service"),
    (r"^(collection|collect)", "collection"),
]

# Helpers of tests/agent/ (not tests themselves) by file name: room, or ""
# for tests/ itself (shared by several rooms). Helpers not named here go
# where their includers are.
TEST_HELPERS = {
    "constrained_language.h": "",
    "script_engine.h": "",
    "scratch_tree.h": "",
    "software_entry.h": "",
    "os_metadata_output.h": "inventory",
    "full_language_anchors_script.h": "components",
}

# Other single moves: old path -> new path.
MOVES = {
    "internal/platform/windows/installer_entry_windows.cpp": "installer/installer_entry_windows.cpp",
}

# The test that runs the file tests against links the host made, under Wine.
HOST_LINKS_SUITE = "HostMadeLinks"


SELF = ("tools/restructure.py", "tools/restructure_notes.md")


class Fault(Exception):
    pass


def git(root, *args, capture=True):
    r = subprocess.run(["git", "-C", root, *args], stdout=subprocess.PIPE if capture else None,
                       stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise Fault(f"git {' '.join(args)}: {r.stderr.decode().strip()}")
    return r.stdout.decode() if capture else ""


def tracked(root):
    return [p for p in git(root, "ls-files", "-z").split("\0") if p]


def stem_ext(name):
    stem, dot, ext = name.partition(".")
    return stem, (dot + ext) if dot else ""


def place_source(stem):
    if stem in SOURCES:
        return SOURCES[stem], "table"
    for pattern, room in PREFIX_RULES:
        if re.search(pattern, stem):
            return (room, stem), f"prefix rule {pattern}"
    return None, None


def plan_sources(files):
    """internal/agent/* -> new paths; stem map old stem -> (room, new stem)."""
    moves, stems, unplaced = {}, {}, []
    for path in sorted(files):
        name = path[len(OLD_SRC) + 1:]
        if "/" in name:
            unplaced.append(path)
            continue
        stem, ext = stem_ext(name)
        placed, why = place_source(stem)
        if placed is None:
            unplaced.append(path)
            continue
        room, new_stem = placed
        stems[stem] = placed
        moves[path] = f"internal/{room}/{new_stem}{ext}"
        print(f"  {path} -> {moves[path]}  ({why})")
    return moves, stems, unplaced


def includers(root, files, name):
    out = []
    needle = f'{OLD_TESTS}/{name}"'
    for path in files:
        if path.endswith((".cpp", ".h")) and needle in read(root, path):
            out.append(path)
    return out


def plan_tests(root, files, stems, all_files):
    """tests/agent/* -> new paths; test file -> room."""
    moves, rooms, unplaced, helpers = {}, {}, [], []
    for path in sorted(files):
        name = path[len(OLD_TESTS) + 1:]
        stem, ext = stem_ext(name)
        m = re.match(r"^(.*?)(_engine)?_test$", stem)
        if m and ext == ".cpp":
            source = m.group(1)
            if source in stems:
                room, new_source = stems[source]
                why = f"tests {OLD_SRC}/{source}"
            else:
                placed, why = place_source(source)
                if placed is None:
                    unplaced.append(path)
                    continue
                room, new_source = placed
            new = f"tests/{room}/{new_source}{m.group(2) or ''}_test{ext}"
            moves[path], rooms[path] = new, room
            print(f"  {path} -> {new}  ({why})")
        else:
            helpers.append((path, name))
    # Helpers: by the table, else beside their includers, else in tests/.
    for path, name in helpers:
        if name in TEST_HELPERS:
            room, why = TEST_HELPERS[name], "table"
        else:
            users = {rooms.get(p) or ("" if p.startswith(OLD_TESTS + "/") else "other")
                     for p in includers(root, all_files, name)}
            if not users:
                unplaced.append(path)
                continue
            room = users.pop() if len(users) == 1 and "other" not in users else ""
            why = "included from " + (f"tests/{room}/ only" if room else "several folders")
        new = f"tests/{room}/{name}" if room else f"tests/{name}"
        moves[path] = new
        print(f"  {path} -> {new}  ({why})")
    return moves, rooms, unplaced


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="surrogateescape") as f:
        return f.read()


def write(root, path, text):
    with open(os.path.join(root, path), "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)


def is_text(root, path):
    if path.startswith("fuzz/corpus/"):
        return False
    with open(os.path.join(root, path), "rb") as f:
        return b"\0" not in f.read(8192)


def path_rewriter(moves, stems):
    """Rewrites full paths of moved files, and README's `internal/agent/x.*`."""
    exact = sorted(moves.items(), key=lambda kv: -len(kv[0]))
    full = re.compile("|".join(re.escape(old) for old, _ in exact) + r"(?![\w.])") if exact else None

    def glob(m):
        stem = m.group(1)
        if stem in stems:
            room, new_stem = stems[stem]
            return f"internal/{room}/{new_stem}.*"
        return m.group(0)

    def rewrite(text):
        if full:
            text = full.sub(lambda m: moves[m.group(0)], text)
        return re.sub(re.escape(OLD_SRC) + r"/(\w+)\.\*", glob, text)

    return rewrite


def cmake_statements(text, names):
    """Spans of statements `name(...)` with balanced parentheses."""
    spans = []
    for m in re.finditer(r"^[ \t]*(" + "|".join(names) + r")\(", text, re.M):
        depth, i = 0, m.end() - 1
        while i < len(text):
            if text[i] == "(":
                depth += 1
            elif text[i] == ")":
                depth -= 1
                if depth == 0:
                    break
            i += 1
        spans.append((m.start(), i + 1))
    return spans


def file_list(text, pattern):
    m = re.search(pattern, text, re.S)
    if not m:
        return None, None
    return m, m.group(1).split()


def rewrite_tests_cmake(root, test_rooms, host_links_room):
    path = "tests/CMakeLists.txt"
    text = read(root, path)
    common_m, common = file_list(text, r"set\(QM_AGENT_TESTS\n(.*?)\)\n")
    extra_m, extra = file_list(text, r"[ \t]*list\(APPEND QM_AGENT_TESTS\n(.*?)\)\n")
    program_m = re.search(r"qm_test\(agent_test \$\{QM_AGENT_TESTS\} \$\{QM_AGENT_TEST_OPTIONS\}\)\n"
                          r"qm_uses_fake\(agent_test\)\n", text)
    if not (common_m and extra_m and program_m):
        raise Fault(f"{path}: the agent_test program is not where it was (QM_AGENT_TESTS lists, qm_test)")
    by_room = {}
    listed = [(n, "common") for n in common] + [(n, "extra") for n in extra]
    for name, kind in listed:
        old = f"tests/{name}"
        if old not in test_rooms:
            raise Fault(f"{path}: {name} is listed but not a test of {OLD_TESTS}/ in git")
        room, new = test_rooms[old]
        by_room.setdefault(room, {"common": [], "extra": []})[kind].append(new[len("tests/"):])
    missing = set(test_rooms) - {f"tests/{n}" for n, _ in listed}
    if missing:
        raise Fault(f"{path}: tests not in the agent_test lists: {sorted(missing)}")
    programs = [r for r in ROOMS if r in by_room]

    # The lists: one program per room, each with what agent_test had.
    out = []
    for room in programs:
        var = f"QM_{room.upper()}_TESTS"
        out.append(f"set({var}\n" + "".join(f"  {f}\n" for f in sorted(by_room[room]["common"])) + ")\n")
    out.append("if(NOT WIN32)\n  # The fixed matchers against RE2 itself (the agent carries no regex\n"
               "  # engine), and the scripts run by a real PowerShell.\n")
    for room in programs:
        if by_room[room]["extra"]:
            var = f"QM_{room.upper()}_TESTS"
            out.append(f"  list(APPEND {var}\n" + "".join(f"    {f}\n" for f in by_room[room]["extra"]) + "  )\n")
    out.append("endif()\n")
    text_before = text[:common_m.start()]
    # Keep the options block (between the common list and the program) minus the appends.
    middle = text[common_m.end():program_m.start()]
    middle = middle.replace(extra_m.group(0), "")
    middle = re.sub(r"\n  # The fixed matchers against RE2 itself \(the agent carries no regex\n"
                    r"  # engine\), and the scripts run by a real PowerShell\.\n", "\n", middle)
    middle = middle.replace("QM_AGENT_TEST_OPTIONS", "QM_ROOM_TEST_OPTIONS")
    prog = [f"set(QM_ROOM_TESTS {' '.join(r + '_test' for r in programs)})\n"]
    for room in programs:
        prog.append(f"qm_test({room}_test ${{QM_{room.upper()}_TESTS}} ${{QM_ROOM_TEST_OPTIONS}})\n"
                    f"qm_uses_fake({room}_test)\n")
    text = text_before + "".join(out) + middle + "".join(prog) + text[program_m.end():]
    text = text.replace("# One test program per folder of tests/.",
                        "# One test program per folder of tests/; the agent's rooms each have one.")

    # Whatever else agent_test got, each room's program gets.
    for start, end in reversed(cmake_statements(
            text, ["target_link_libraries", "target_compile_definitions", "add_dependencies",
                   "target_include_directories", "target_compile_options", "set_tests_properties"])):
        stmt = text[start:end]
        if not re.match(r"\s*\w+\(agent_test\b", stmt):
            continue
        indent = re.match(r"[ \t]*", stmt).group(0)
        body = re.sub(r"\(agent_test\b", "(${program}", stmt.strip(), count=1)
        body = body.replace("\n", "\n  ")
        text = text[:start] + (f"{indent}foreach(program IN LISTS QM_ROOM_TESTS)\n{indent}  {body}\n"
                               f"{indent}endforeach()") + text[end:]
    text = re.sub(r"\n[ \t]*endforeach\(\)\n[ \t]*foreach\(program IN LISTS QM_ROOM_TESTS\)", "", text)
    if host_links_room:
        text = text.replace("agent_test_host_links", f"{host_links_room}_test_host_links")
        text = text.replace("$<TARGET_FILE:agent_test>", f"$<TARGET_FILE:{host_links_room}_test>")
    left = re.findall(r".*\bagent_test\b.*", text)
    if left:
        raise Fault(f"{path}: agent_test still named after the rewrite: {left}")
    write(root, path, text)
    return programs


def drop_old_layout(root):
    path = "tools/include_rules.py"
    if not os.path.exists(os.path.join(root, path)):
        print(f"warning: {path} missing; the include rules are not checked")
        return
    text = read(root, path)
    new = re.sub(r"[ \t]*# old-layout-begin\n.*?# old-layout-end\n", "", text, flags=re.S)
    write(root, path, new)


def readme_rooms_table(programs):
    rows = ["| Room | What it holds | What it may use |", "|---|---|---|"]
    rules = [
        ("internal/base/", "what any program could use", "nothing"),
        ("internal/platform/", "the only door to the operating system", "`base`"),
    ]
    for room in ROOMS:
        rules.append((f"internal/{room}/", ROOMS[room], None))
    rules += [
        ("installer/", "the package, its actions' portable code and the actions DLL's entry points",
         "`service`, `collection`, `config`, `inventory`, `platform`, `base`"),
        ("cmd/agent/", "the driver", "`service`, `collection`, `config`, `inventory`, `platform`, `base`"),
    ]
    may = {
        "powershell": "`platform`, `base`",
        "config": "`platform`, `base`",
        "inventory": "`powershell`, `platform`, `base`",
        "components": "`inventory`, `powershell`, `platform`, `base`",
        "collection": "`components`, `inventory`, `powershell`, `platform`, `base`",
        "service": "`config`, `inventory`, `platform`, `base`",
    }
    for folder, holds, use in rules:
        if use is None:
            use = may[folder.split("/")[1]]
        rows.append(f"| `{folder}` | {holds} | {use} |")
    return ("Each folder of the code is a room; a room includes only the rooms it may\n"
            "use (`tools/include_rules.py` checks it among the tests):\n\n" + "\n".join(rows) + "\n\n")


def group_map_rows(text):
    """Puts the map's rows of the agent's rooms together, room by room."""
    lines = text.split("\n")
    order = list(ROOMS)
    rows = [i for i, l in enumerate(lines) if re.match(r"\| `internal/(\w+)/", l)
            and re.match(r"\| `internal/(\w+)/", l).group(1) in order]
    if not rows:
        return text
    first, last = rows[0], rows[-1]
    block = lines[first:last + 1]
    if not all(l.startswith("|") for l in block):
        print("warning: README: the map's rows of the rooms are not one table; left in their order")
        return text
    mine = [l for l in block if re.match(r"\| `internal/(\w+)/", l) and
            re.match(r"\| `internal/(\w+)/", l).group(1) in order]
    others = [l for l in block if l not in mine]
    mine.sort(key=lambda l: order.index(re.match(r"\| `internal/(\w+)/", l).group(1)))
    return "\n".join(lines[:first] + mine + others + lines[last + 1:])


def rewrite_readme(root, programs):
    path = "README.md"
    if not os.path.exists(os.path.join(root, path)):
        return
    text = group_map_rows(read(root, path))
    anchor = "### Map of the code\n\n"
    if anchor in text and "| Room |" not in text:
        text = text.replace(anchor, anchor + readme_rooms_table(programs), 1)
    else:
        print("warning: README: no '### Map of the code' heading; add the rooms' table by hand")
    folders = ", ".join(f"`{r}/`" for r in programs)
    for old, new in [
        ("(`base/`, `agent/`, `platform/`, `driver/`, `tools/`; `agent/*_engine_test.cpp`",
         f"(`base/`, `platform/`, {folders}, `driver/`, `installer/`, `tools/`; `*/*_engine_test.cpp`"),
        ("`agent_test`, ", "".join(f"`{r}_test`, " for r in programs)),
        ("; `windows/installer_entry_windows.cpp` holds the actions DLL's entry points)", ")"),
        ("`scheduled_tasks` (the two task definitions and their schedule) |",
         "`scheduled_tasks` (the two task definitions and their schedule), and "
         "`installer_entry_windows.cpp`, the actions DLL's entry points (Windows) |"),
    ]:
        if old in text:
            text = text.replace(old, new)
        else:
            print(f"warning: README: {old!r} not found; fix that sentence by hand")
    write(root, path, text)


def main(argv):
    dry = "--dry-run" in argv
    args = [a for a in argv if not a.startswith("--")]
    root = os.path.abspath(args[0] if args else ".")
    root = git(root, "rev-parse", "--show-toplevel").strip()
    if git(root, "status", "--porcelain", "--untracked-files=no").strip() and not dry:
        raise Fault("the checkout has uncommitted changes; commit or stash them first")
    files = tracked(root)
    src = [p for p in files if p.startswith(OLD_SRC + "/")]
    tests = [p for p in files if p.startswith(OLD_TESTS + "/")]
    if not src:
        raise Fault(f"no {OLD_SRC}/ in {root}: already restructured?")

    print(f"Sources of {OLD_SRC}/:")
    src_moves, stems, unplaced = plan_sources(src)
    print(f"Tests of {OLD_TESTS}/:")
    test_moves, test_room, unplaced_tests = plan_tests(root, tests, stems, files)
    unplaced += unplaced_tests
    print("Other moves:")
    moves = dict(src_moves)
    moves.update(test_moves)
    for old, new in MOVES.items():
        if old in files:
            moves[old] = new
            print(f"  {old} -> {new}  (table)")
        else:
            print(f"  {old}: not in this checkout, left alone")
    if unplaced:
        for p in unplaced:
            print(f"error: no rule places {p}; add it to SOURCES or TEST_HELPERS in {sys.argv[0]}")
        raise Fault(f"{len(unplaced)} file(s) not placed; nothing was moved")
    clash = {new for new in moves.values() if new in files and new not in moves}
    if clash:
        raise Fault(f"targets already exist: {sorted(clash)}")

    # The HostMadeLinks cases must all sit in one program.
    host_rooms = {test_room[p] for p in test_room if re.search(r"\bTEST(_F)?\(" + HOST_LINKS_SUITE + r"\b",
                                                                 read(root, p))}
    if len(host_rooms) > 1:
        raise Fault(f"{HOST_LINKS_SUITE} cases are spread over {sorted(host_rooms)}; "
                    "tests/wine_host_links.py runs one program")
    host_room = host_rooms.pop() if host_rooms else None
    print(f"{HOST_LINKS_SUITE} cases run from: {host_room}_test")
    if dry:
        print("dry run: nothing changed")
        return 0

    for old, new in sorted(moves.items()):
        os.makedirs(os.path.join(root, os.path.dirname(new)), exist_ok=True)
        git(root, "mv", old, new)

    rewrite = path_rewriter(moves, stems)
    changed_cpp = []
    for path in tracked(root):
        if path in SELF or not os.path.exists(os.path.join(root, path)) or not is_text(root, path):
            continue
        text = read(root, path)
        new = rewrite(text)
        if new != text:
            write(root, path, new)
            print(f"  rewrote paths in {path}")
            if path.endswith((".cpp", ".h")):
                changed_cpp.append(path)

    rooms_of_tests = {old: (test_room[old], moves[old]) for old in test_room}
    programs = rewrite_tests_cmake(root, rooms_of_tests, host_room)
    print(f"  tests/CMakeLists.txt: agent_test became {', '.join(r + '_test' for r in programs)}")
    drop_old_layout(root)
    rewrite_readme(root, programs)

    fmt = shutil.which("clang-format") or "/usr/bin/clang-format"
    if changed_cpp and os.path.exists(fmt):
        subprocess.run([fmt, "-i", *[os.path.join(root, p) for p in changed_cpp]], check=True)
        print(f"  clang-format: {len(changed_cpp)} files (includes sorted again)")

    # Anything that still names the old folders is for a person to read.
    for path in tracked(root):
        if os.path.exists(os.path.join(root, path)) and is_text(root, path):
            for n, line in enumerate(read(root, path).splitlines(), 1):
                if re.search(r"\b(internal/agent|tests/agent)\b|platform/windows/installer_entry", line) and \
                        path not in SELF:
                    print(f"check by hand: {path}:{n}: {line.strip()[:120]}")
    git(root, "add", "-u")
    print("done: review `git status`, build both presets, run the tests, commit")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Fault as e:
        print(f"restructure: {e}", file=sys.stderr)
        sys.exit(1)
