#!/usr/bin/env python3
"""Plants each known way around the layer order in a copy of the tree and expects
scripts/check_layers.py to refuse it; the clean copy must pass. With --compiler and --include-root
it also preprocesses the same includes against the engine layer's public include folder, where a
climb to a higher layer must be a compile error and the layer's own header must still be found.
Usage: plants_test.py REPOSITORY_ROOT [--compiler CXX --include-root BUILD/include]
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

# name -> (the include line, links to make in src/platform/ as {link: target})
PLANTS = {
    "climb from the file's folder": ('#include "../app/options.h"', {}),
    "climb inside a layer's path": ('#include "platform/../app/options.h"', {}),
    "file link into a higher layer": ('#include "platform/planted_options.h"', {"planted_options.h": "../app/options.h"}),
    "folder link into a higher layer": ('#include "platform/planted_app/options.h"', {"planted_app": "../app"}),
    "angle include of a higher layer": ("#include <app/options.h>", {}),
}
CHECK = "scripts/check_layers.py"


def copy_tree(root, into):
    ignore = shutil.ignore_patterns("node_modules", "build", ".git")
    for part in ("src", "tests", "bench", "fuzz"):
        if (root / part).is_dir():
            shutil.copytree(root / part, into / part, symlinks=True, ignore=ignore)
    (into / "scripts").mkdir()
    shutil.copy2(root / CHECK, into / CHECK)


def run_check(tree):
    result = subprocess.run([sys.executable, str(tree / CHECK), str(tree)], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def plant(tree, line, links):
    platform = tree / "src" / "platform"
    (platform / "planted.cpp").write_text(f"{line}\n")
    for link, target in links.items():
        os.symlink(target, platform / link)


def unplant(tree, links):
    platform = tree / "src" / "platform"
    (platform / "planted.cpp").unlink()
    for link in links:
        (platform / link).unlink()


def preprocess(compiler, include_root, line, work):
    source = work / "probe.cpp"
    source.write_text(f"{line}\n")
    result = subprocess.run([compiler, "-std=c++20", "-E", "-o", os.devnull, f"-I{include_root / 'platform'}", str(source)],
                            capture_output=True, text=True)
    return result.returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root", type=pathlib.Path)
    parser.add_argument("--compiler")
    parser.add_argument("--include-root", type=pathlib.Path)
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory(prefix="layer_plants_") as temp:
        tree = pathlib.Path(temp) / "tree"
        copy_tree(args.root.resolve(), tree)
        code, output = run_check(tree)
        if code != 0:
            failures.append(f"the clean tree fails the check:\n{output}")
        for name, (line, links) in PLANTS.items():
            plant(tree, line, links)
            code, output = run_check(tree)
            if code == 0 or "planted" not in output:
                failures.append(f"{name} ({line}) passes the check:\n{output}")
            else:
                print(f"refused: {name}: {output.splitlines()[0]}")
            unplant(tree, links)
        if args.compiler:
            work = pathlib.Path(temp)
            if not preprocess(args.compiler, args.include_root, '#include "platform/log.h"', work):
                failures.append("the engine layer's own header is not found in its include folder")
            for line in ('#include "app/options.h"', '#include "platform/../app/options.h"', "#include <app/options.h>"):
                if preprocess(args.compiler, args.include_root, line, work):
                    failures.append(f"{line} compiles in the engine layer")
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
