#!/usr/bin/env python3
"""Checks the claims of ARCHITECTURE.md that the code can answer:
- every file or folder it names exists, and every name it places in a file is in that file;
- the layers that src/CMakeLists.txt links are the ones scripts/check_layers.py allows;
- no header under src/ includes a library's header (library types stay out of our headers);
- formatting the tree with .clang-format rewrites under 1 % of its lines (skipped without
  clang-format-14).
Usage: architecture_test.py REPOSITORY_ROOT
"""
import concurrent.futures
import difflib
import glob
import importlib.util
import pathlib
import re
import shutil
import subprocess
import sys

PATH_ROOTS = ("src/", "tests/", "bench/", "fuzz/", "scripts/", "dist/", "debian/", "cmake/", "config/", "web/")
LIBRARY_HEADER = re.compile(
    r"^\s*#\s*include\s*<(SDL|bullet/|bt[A-Z]|curl/|openssl/|sqlite3|GL/|boost/|libpq|toml\+\+|nlohmann/|zlib|fribidi|fontconfig)")
FORMAT_SHARE = 0.01


def named_paths(text):
    for token in re.findall(r"`([^`\s]+)`", text):
        token = token.rstrip(".,:;")
        if token.startswith(PATH_ROOTS) and "<" not in token and "…" not in token:
            yield token


def placed_names(text):
    """(name, file) for "`Name` (`path`)" and "`Name` in `path`"."""
    for name, path in re.findall(r"`([A-Za-z_][A-Za-z0-9_:]*)(?:\([^`]*\))?`\s*(?:\(|in\s)\s*`([^`]+)`", text):
        # Code names only (types and functions are CamelCase); snake_case names here are tests'.
        if path.startswith(PATH_ROOTS) and (name != name.lower() or "::" in name):
            yield name.split("::")[-1], path


def check_claims(root, text):
    errors = []
    for token in sorted(set(named_paths(text))):
        if "*" in token:
            if not glob.glob(str(root / token), recursive=True):
                errors.append(f"ARCHITECTURE.md names {token}, which matches no file")
        elif not (root / token).exists():
            errors.append(f"ARCHITECTURE.md names {token}, which does not exist")
    for name, path in sorted(set(placed_names(text))):
        file = root / path
        if file.is_file() and not re.search(rf"\b{re.escape(name)}\b", file.read_text(errors="replace")):
            errors.append(f"ARCHITECTURE.md places {name} in {path}, which does not hold it")
    return errors


def check_layer_links(root):
    spec = importlib.util.spec_from_file_location("check_layers", root / "scripts" / "check_layers.py")
    layers = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(layers)
    cmake = (root / "src" / "CMakeLists.txt").read_text()
    errors = []
    linked = {}
    for layer, args in re.findall(r"^\s*driftace_layer\((\w+)([^)]*)\)", cmake, re.M):
        uses = re.search(r"USES((?:\s+\w+)+?)(?:\s+LIBS|\s*$)", args)
        linked.setdefault(layer, set()).update(uses.group(1).split() if uses else [])
    for layer, uses in linked.items():
        if layer not in layers.LOWER:
            errors.append(f"src/CMakeLists.txt makes layer {layer}, which scripts/check_layers.py does not place")
        elif uses != set(layers.LOWER[layer]):
            errors.append(f"src/CMakeLists.txt links {layer} to {sorted(uses)}, the layer check allows {sorted(layers.LOWER[layer])}")
    return errors


def check_library_headers(root):
    errors = []
    for header in sorted((root / "src").rglob("*.h")):
        for number, line in enumerate(header.read_text(errors="replace").splitlines(), 1):
            if LIBRARY_HEADER.match(line):
                errors.append(f"{header.relative_to(root)}:{number}: a library's header in one of ours: {line.strip()}")
    return errors


def check_formatting(root):
    tool = shutil.which("clang-format-14")
    if not tool:
        print("clang-format-14 not found: formatting not checked")
        return []
    files = []
    for pattern in ("src/**/*.h", "src/**/*.cpp", "tests/**/*.h", "tests/**/*.cpp", "bench/**/*.cpp", "fuzz/**/*.h",
                    "fuzz/**/*.cpp"):
        files += [path for path in root.glob(pattern) if "node_modules" not in path.parts]

    def rewritten(path):
        lines = path.read_text(errors="replace").splitlines()
        formatted = subprocess.run([tool, f"--assume-filename={path}", str(path)], capture_output=True, text=True,
                                   cwd=root, check=True).stdout.splitlines()
        changed = sum(1 for line in difflib.ndiff(lines, formatted) if line.startswith("- "))
        return len(lines), changed

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        counts = list(pool.map(rewritten, sorted(set(files))))
    total = sum(lines for lines, _ in counts)
    changed = sum(changed for _, changed in counts)
    print(f"formatting rewrites {changed} of {total} lines")
    if total and changed > FORMAT_SHARE * total:
        return [f"formatting the tree rewrites {changed} of {total} lines, more than ARCHITECTURE.md's 1 %"]
    return []


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    text = (root / "ARCHITECTURE.md").read_text()
    errors = check_claims(root, text) + check_layer_links(root) + check_library_headers(root) + check_formatting(root)
    for error in errors:
        print(error)
    if errors:
        return 1
    print("ARCHITECTURE.md holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
