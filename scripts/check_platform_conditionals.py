#!/usr/bin/env python3
"""Fails on a preprocessor conditional on a platform macro (__EMSCRIPTEN__, __linux__, _WIN32, ...)
outside the engine's own folders. A backend is chosen once, by the build's file selection in
src/platform/; everything above calls the engine's types and never asks which platform it is on.

Read are the C++ sources of src/, tests/, bench/ and fuzz/; src/platform/ and tests/platform/ (the
engine and its own tests) may branch. Comments are dropped and continued lines joined first, so
`#if /* ... */ defined(__linux__)` and a condition split over lines count too.
Usage: check_platform_conditionals.py [REPOSITORY_ROOT]
"""
import pathlib
import re
import sys

PARTS = ("src", "tests", "bench", "fuzz")
ALLOWED = ("src/platform/", "tests/platform/")
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
PLATFORM_MACROS = (
    "__EMSCRIPTEN__", "EMSCRIPTEN", "__wasm__", "__wasm32__", "__wasm64__",
    "__linux__", "__linux", "linux", "__gnu_linux__", "__unix__", "__unix", "unix",
    "__APPLE__", "__MACH__", "TARGET_OS_IPHONE", "TARGET_OS_MAC",
    "_WIN32", "_WIN64", "WIN32", "__CYGWIN__", "__MINGW32__", "__MINGW64__",
    "__ANDROID__", "__FreeBSD__", "__NetBSD__", "__OpenBSD__", "__DragonFly__", "__sun", "__HAIKU__",
)
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef)\b(.*)$")
MACRO = re.compile(r"\b(" + "|".join(re.escape(m) for m in PLATFORM_MACROS) + r")\b")


def logical_lines(text):
    """The file's lines with comments blanked and backslash continuations joined, numbered by
    the line each starts on."""
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    start, parts = 1, []
    for number, line in enumerate(text.split("\n"), 1):
        if not parts:
            start = number
        if line.endswith("\\"):
            parts.append(line[:-1])
            continue
        parts.append(line)
        yield start, " ".join(parts)
        parts = []
    if parts:
        yield start, " ".join(parts)


def findings(root):
    for part in PARTS:
        base = root / part
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file() or "node_modules" in path.parts:
                continue
            relative = path.relative_to(root).as_posix()
            if relative.startswith(ALLOWED):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in logical_lines(text):
                match = CONDITIONAL.match(line)
                if match and (macro := MACRO.search(match.group(2))):
                    yield f"{relative}:{number}: #{match.group(1)} on platform macro {macro.group(1)}"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = list(findings(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} platform conditional(s) outside {', '.join(ALLOWED)}: "
              "give the engine a type with one file per backend instead", file=sys.stderr)
        return 1
    print("no platform conditionals outside the engine's folders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
