#!/usr/bin/env python3
"""A setting is read through its field, so a misspelt key does not compile: the same read of
graphics.max_fps compiles as spelt and fails as `max_fsp`, and a read by dotted text is gone.
Usage: misspelt_setting_test.py CXX PLATFORM_INCLUDE_DIR
"""
import pathlib
import subprocess
import sys
import tempfile

PROBE = """#include "platform/settings.h"
long long Read(const engine::Settings& settings) {{ return {read}; }}
"""
CASES = [
    ("settings.values().graphics.max_fps", True),
    ("settings.values().graphics.max_fsp", False),
    ('settings.GetInt("graphics.max_fps")', False),
]


def compiles(compiler, include, read, work):
    source = work / "probe.cpp"
    source.write_text(PROBE.format(read=read))
    result = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", f"-I{include}", str(source)],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stderr


def main():
    compiler, include = sys.argv[1], sys.argv[2]
    failures = 0
    with tempfile.TemporaryDirectory() as temp:
        for read, expected in CASES:
            ok, errors = compiles(compiler, include, read, pathlib.Path(temp))
            if ok != expected:
                failures += 1
                print(f"FAIL: {read} {'compiles' if ok else 'does not compile'}\n{errors}")
            else:
                print(f"{read}: {'compiles' if ok else 'a compile error'}, as it should")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
