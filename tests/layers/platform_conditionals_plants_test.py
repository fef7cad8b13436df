#!/usr/bin/env python3
"""Plants platform conditionals in a copy of the tree and expects
scripts/check_platform_conditionals.py to refuse each one outside the engine's folders and to let
the engine's own and the harmless look-alikes pass; the clean copy must pass.
Usage: platform_conditionals_plants_test.py REPOSITORY_ROOT
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

CHECK = "scripts/check_platform_conditionals.py"
# (where, text, refused)
PLANTS = [
    ("src/app/planted.cpp", "#ifdef __EMSCRIPTEN__\nint x;\n#endif\n", True),
    ("src/game/planted.h", "#pragma once\n#  if defined(__linux__) && 1\n#  endif\n", True),
    ("src/scene/planted.cpp", "#if 0\n#elif !defined(_WIN32)\n#endif\n", True),
    ("src/wire/planted.cpp", "#if defined(FOO) || \\\n    defined(__APPLE__)\n#endif\n", True),
    ("src/app/planted_comment.cpp", "#if /* a */ defined(__ANDROID__)\n#endif\n", True),
    ("tests/app/planted_test.cpp", "#ifndef __EMSCRIPTEN__\n#endif\n", True),
    ("bench/planted.cpp", "#ifdef __unix__\n#endif\n", True),
    ("src/platform/planted.cpp", "#ifdef __EMSCRIPTEN__\n#endif\n", False),
    ("src/platform/render/planted.cpp", "#if defined(__linux__)\n#endif\n", False),
    ("tests/platform/planted_test.cpp", "#ifdef __EMSCRIPTEN__\n#endif\n", False),
    ("src/app/planted_mention.cpp", "// unlike __EMSCRIPTEN__ builds\nconst char* k = \"__linux__\";\n", False),
    ("src/app/planted_other.cpp", "#ifdef DRIFTACE_FONTCONFIG\n#endif\n#if linuxish\n#endif\n", False),
    ("src/app/planted_comment_after.cpp", "#ifdef NDEBUG  // not on __EMSCRIPTEN__\n#endif\n", False),
]


def run_check(tree):
    result = subprocess.run([sys.executable, str(tree / CHECK), str(tree)], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    failures = []
    with tempfile.TemporaryDirectory() as work:
        tree = pathlib.Path(work)
        for part in ("src", "tests", "bench", "fuzz"):
            if (root / part).is_dir():
                shutil.copytree(root / part, tree / part, symlinks=True,
                                ignore=shutil.ignore_patterns("node_modules", "build", ".git"))
        (tree / "scripts").mkdir()
        shutil.copy2(root / CHECK, tree / CHECK)
        code, output = run_check(tree)
        if code != 0:
            failures.append(f"the clean copy fails:\n{output}")
        for where, text, refused in PLANTS:
            path = tree / where
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
            code, output = run_check(tree)
            path.unlink()
            if refused and (code == 0 or where not in output):
                failures.append(f"{where} not refused:\n{text}{output}")
            if not refused and code != 0:
                failures.append(f"{where} refused though allowed:\n{text}{output}")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"{len(PLANTS)} plants judged as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
