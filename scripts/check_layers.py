#!/usr/bin/env python3
"""Fails when an #include runs against the layer order.

Each source folder under src/ is a layer and may include its own headers and those of the layers
it is allowed to use (below it); tests/<area> may use what their area's layer may, bench and fuzz
what the program may. A folder under src/ that the table does not know is an error too, so a new
layer has to be placed.

Every include, quoted or angle, is resolved the way the compiler would find it (the including
file's folder first for quoted ones, then the include roots) and followed through links to the real
file, and it is that file's layer that counts, not the first word of the path. A `..` in a
project's include and a link that leads out of its layer's folder are refused outright: either
would let a file reach past the folders the build gives its layer.
Usage: check_layers.py [REPOSITORY_ROOT]
"""
import os
import pathlib
import re
import sys

# Bottom-up. The engine (platform) and the wire formats (wire) know nothing of ours; the server
# speaks the wire formats and keeps its own storage, and never sees the engine.
LOWER = {
    "platform": [],
    "wire": [],
    "tracking": ["platform", "wire"],
    "scores": ["tracking"],
    "game": ["scores"],
    "screens": ["game"],
    "scene": ["screens"],
    "app": ["scene"],
    "verify": ["scene"],
    "server": ["wire"],
}
# Test areas whose fixtures build the whole game, and what else the tests may reach.
# "web" builds the other areas' tests for the browser and "browser" drives the page from node:
# neither has C++ of its own beyond what the program may use.
TEST_REACH = {"game": "app", "scene": "app", "screens": "scene", "support": "platform", "web": "app", "browser": "app"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = (".h", ".cpp")


def allowed(layer):
    seen, todo = set(), [layer]
    while todo:
        current = todo.pop()
        if current not in seen:
            seen.add(current)
            todo.extend(LOWER[current])
    return seen


class Tree:
    """The repository's folders and where a real path belongs in them."""

    def __init__(self, root):
        self.root = root.resolve()
        self.src = self.root / "src"
        self.tests = self.root / "tests"

    def rel(self, path):
        try:
            return path.relative_to(self.root)
        except ValueError:
            return path

    def owner(self, real):
        """("src", layer) or ("tests", area) for a real path inside the tree, else None."""
        for kind, base in (("src", self.src), ("tests", self.tests)):
            try:
                parts = real.relative_to(base).parts
            except ValueError:
                continue
            return (kind, parts[0]) if len(parts) > 1 else (kind, "")
        for tool in ("bench", "fuzz"):
            try:
                real.relative_to(self.root / tool)
                return (tool, "")
            except ValueError:
                continue
        return None


def resolve(tree, path, quoted, name, roots):
    """The real file an include names, as the compiler would search for it, or None."""
    candidates = ([path.parent] if quoted else []) + roots
    for folder in candidates:
        candidate = folder / name
        if candidate.is_file():
            return pathlib.Path(os.path.realpath(candidate))
    return None


def check(tree, path, may_use, roots, extra_areas):
    """Errors for one file: may_use are the layers it may reach, roots the include roots searched
    after its own folder, extra_areas the test areas (shared fixtures) it may include."""
    errors = []
    rel = tree.rel(path)
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        quoted, name = match.group(1) == '"', match.group(2)
        segments = name.replace("\\", "/").split("/")
        first = segments[0]
        project = quoted or first in LOWER or first in extra_areas
        if ".." in segments and project:
            errors.append(f"{rel}:{number}: includes {name}, and a project include may not climb with ..")
            continue
        real = resolve(tree, path, quoted, name, roots)
        if real is None:
            if project:
                errors.append(f"{rel}:{number}: includes {name}, which is no file of the project")
            continue  # a system header
        where = tree.owner(real)
        if where is None:
            errors.append(f"{rel}:{number}: includes {name}, which leads out of the project to {real}")
        elif where[0] == "src":
            layer = where[1]
            if layer not in may_use:
                errors.append(f"{rel}:{number}: includes {name}, a file of {layer}/, which this layer may not use")
        elif where[0] == "tests":
            area = where[1]
            own = path.resolve().is_relative_to(tree.tests / area)
            if not own and area not in extra_areas and not (area in LOWER and area in may_use):
                errors.append(f"{rel}:{number}: includes {name}, a file of tests/{area}/, which this area may not use")
        elif not path.resolve().is_relative_to(tree.root / where[0]):
            errors.append(f"{rel}:{number}: includes {name}, a file of {where[0]}/, which this file may not use")
    return errors


def walk(tree, folder, home):
    """The sources under folder, and an error for each link in it that leads out of home."""
    files, errors = [], []
    for current, dirs, names in os.walk(folder, followlinks=False):
        current = pathlib.Path(current)
        for entry in sorted(dirs) + sorted(names):
            path = current / entry
            if path.is_symlink():
                real = pathlib.Path(os.path.realpath(path))
                if not real.is_relative_to(home):
                    errors.append(f"{tree.rel(path)}: a link out of {tree.rel(home)}/ (to {tree.rel(real)})")
                    continue
            if entry in names and path.suffix in SOURCES:
                files.append(path)
        dirs.sort()
    return sorted(files), errors


def main():
    tree = Tree(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent))
    errors = []
    for folder in sorted(p for p in tree.src.iterdir() if p.is_dir()):
        if folder.name not in LOWER:
            errors.append(f"src/{folder.name}: a folder the layer order does not place (scripts/check_layers.py)")
            continue
        files, link_errors = walk(tree, folder, folder.resolve())
        errors += link_errors
        for path in files:
            errors += check(tree, path, allowed(folder.name), [tree.src], set())
    areas = sorted(p for p in tree.tests.iterdir() if p.is_dir()) if tree.tests.is_dir() else []
    for area in areas:
        files, link_errors = walk(tree, area, area.resolve())
        errors += link_errors
        files = [path for path in files if "node_modules" not in path.parts]
        # Areas without C++ (a browser test, a unit file check) include nothing to place.
        if not files:
            continue
        reach = TEST_REACH.get(area.name, area.name)
        if reach not in LOWER:
            errors.append(f"tests/{area.name}: a test area the layer order does not place")
            continue
        # Tests include their shared fixtures ("support/", "game/game_harness.h") from tests/.
        for path in files:
            errors += check(tree, path, allowed(reach), [tree.tests, tree.src], {"support"})
    # The benchmarks and the fuzz targets stand above the program's library and the verifier's.
    for tool in ("bench", "fuzz"):
        folder = tree.root / tool
        if not folder.is_dir():
            continue
        files, link_errors = walk(tree, folder, folder.resolve())
        errors += link_errors
        for path in files:
            errors += check(tree, path, allowed("app") | allowed("verify"), [tree.src], set())
    for error in errors:
        print(error)
    if errors:
        print(f"{len(errors)} include(s) or link(s) against the layer order")
        return 1
    print("layer order holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
