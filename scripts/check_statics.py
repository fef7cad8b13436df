#!/usr/bin/env python3
"""Fails on mutable state that outlives a game: a variable of static storage in src/ (a static
data member, a variable at namespace scope, a function-local static) that is neither const nor
constexpr, unless ARCHITECTURE.md's list of process-wide state names it.

The code is read by clang's own parser (clang-query over the build's compile_commands.json), so
macros, inline members in headers and locals in lambdas are seen as the compiler sees them. A
pointer to const (`static const char* p`) is itself mutable and counts.

The list is the bullets of ARCHITECTURE.md's "Process-wide state" section that start with
`` `src/<file>` `<name>` ``; an entry that no longer matches anything is an error too, so the list
stays true.

Usage: check_statics.py BUILD_DIR [--root DIR] [--files FILE...]
  BUILD_DIR holds compile_commands.json; --root is the tree whose src/ is read (default: this
  repository); --files limits the run to those sources (the test's plants) and skips the check
  that every listed entry is still found.
"""
import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

QUERY = """set output diag
enable output dump
match varDecl(hasGlobalStorage(), isDefinition(), unless(hasType(isConstQualified())), unless(isConstexpr()), isExpansionInFileMatching("^({src}/src|{build}/include)/"))
"""

DIAG = re.compile(r'^(/\S+?):(\d+):(\d+): note: "root" binds here')
DUMP = re.compile(r"^VarDecl 0x[0-9a-f]+ (?:parent 0x[0-9a-f]+ )?(?:prev 0x[0-9a-f]+ )?<.*?> (?:col|line):[\d:]+(?: used| referenced)* (\w+) ")
ENTRY = re.compile(r"^- `(src/[^`]+)` `([^`]+)`")


def clang_query():
    for name in ("clang-query-14", "clang-query"):
        if shutil.which(name):
            return name
    sys.exit("check_statics: clang-query not found (Debian: clang-tools-14)")


def source_path(path, root, build):
    """The src/... path of a reported file: headers are reached through the build's per-layer
    include folders, whose links lead back into src/."""
    p = pathlib.Path(path)
    try:
        rel = p.relative_to(build / "include")
        return "src/" + "/".join(rel.parts[1:])
    except ValueError:
        pass
    try:
        return str(p.relative_to(root))
    except ValueError:
        return str(p.resolve().relative_to(root.resolve()))  # a link of the build's include folders


def run_batch(tool, build, query_file, files):
    # The build's flags are GCC's; clang is told to let the warning options it does not know be.
    out = subprocess.run([tool, "-p", str(build), "-f", str(query_file), "--extra-arg=-Wno-unknown-warning-option",
                          *files], capture_output=True, text=True)
    # A file clang could not read is a file whose state went unseen: that fails the check.
    errors = [line for line in out.stderr.splitlines() if "error:" in line]
    return out.stdout, errors


def found_in(text, root, build):
    found = set()
    pending = None
    for line in text.splitlines():
        m = DIAG.match(line)
        if m:
            pending = (source_path(m.group(1), root, build), int(m.group(2)))
            continue
        m = DUMP.match(line)
        if m and pending:
            found.add((pending[0], m.group(1), pending[1]))
            pending = None
    return found


def listed(architecture):
    entries = set()
    in_section = False
    for line in architecture.read_text().splitlines():
        if line.startswith("## "):
            in_section = line.strip() == "## Process-wide state"
        elif in_section:
            m = ENTRY.match(line)
            if m:
                entries.add((m.group(1), m.group(2)))
    return entries


def main():
    here = pathlib.Path(__file__).resolve().parent.parent
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--root", default=str(here))
    ap.add_argument("--files", nargs="*")
    args = ap.parse_args()
    root = pathlib.Path(args.root).resolve()
    build = pathlib.Path(args.build).resolve()
    tool = clang_query()

    if args.files:
        files = [str(pathlib.Path(f).resolve()) for f in args.files]
    else:
        db = json.loads((build / "compile_commands.json").read_text())
        # A unity build compiles src/ through its own batch files, which include the sources.
        files = sorted({e["file"] for e in db
                        if e["file"].startswith(str(root / "src") + os.sep)
                        or (re.search(r"/unity_\d+_cxx\.cxx$", e["file"]) and "/src/" in e["file"])})
        if not files:
            sys.exit("check_statics: no sources of src/ in the compile database")
    query_file = build / "check_statics.query"
    query_file.write_text(QUERY.replace("{src}", str(root)).replace("{build}", str(build)))
    batches = [files[i:i + 12] for i in range(0, len(files), 12)]
    found = set()
    unread = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get("CHECK_STATICS_JOBS", "4"))) as pool:
        for text, errors in pool.map(lambda b: run_batch(tool, build, query_file, b), batches):
            found |= found_in(text, root, build)
            unread += errors
    for line in unread:
        print(f"clang could not read the code: {line}")

    allowed = listed(here / "ARCHITECTURE.md")
    bad = sorted(f for f in found if (f[0], f[1]) not in allowed)
    for path, name, line in bad:
        print(f"{path}:{line}: mutable static state '{name}': move it into the game's state "
              f"or name it in ARCHITECTURE.md's process-wide state")
    stale = []
    if not args.files:
        seen = {(f[0], f[1]) for f in found}
        stale = sorted(allowed - seen)
        for path, name in stale:
            print(f"ARCHITECTURE.md lists {path} `{name}`, which the code no longer has")
    print(f"check_statics: {len(found)} mutable static variables, {len(bad)} not listed, {len(stale)} stale entries")
    return 1 if bad or stale or unread else 0


if __name__ == "__main__":
    sys.exit(main())
