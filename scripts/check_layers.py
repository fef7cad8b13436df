#!/usr/bin/env python3
"""Fails when a quoted #include runs against the layer order.

Each source folder under src/ is a layer and may include its own headers and those of the layers
it is allowed to use (below it); tests/<area> may use what their area's layer may, bench and fuzz
what the program may. A
folder under src/ that the table does not know is an error too, so a new layer has to be placed.
Usage: check_layers.py [REPOSITORY_ROOT]
"""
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
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')


def allowed(layer):
    seen, todo = set(), [layer]
    while todo:
        current = todo.pop()
        if current not in seen:
            seen.add(current)
            todo.extend(LOWER[current])
    return seen


def check(path, may_use, extra, rel):
    errors = []
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        folder = match.group(1)
        if folder in LOWER and folder not in may_use:
            errors.append(f"{rel}:{number}: includes {folder}/, which this layer may not use")
        elif folder not in LOWER and folder not in extra:
            errors.append(f"{rel}:{number}: includes {folder}/, which is no layer")
    return errors


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    sources = ("*.h", "*.cpp")
    errors = []
    for folder in sorted(p for p in (root / "src").iterdir() if p.is_dir()):
        if folder.name not in LOWER:
            errors.append(f"src/{folder.name}: a folder the layer order does not place (scripts/check_layers.py)")
            continue
        for pattern in sources:
            for path in sorted(folder.rglob(pattern)):
                errors += check(path, allowed(folder.name), set(), path.relative_to(root))
    tests = root / "tests"
    for area in sorted(p for p in tests.iterdir() if p.is_dir()) if tests.is_dir() else []:
        reach = TEST_REACH.get(area.name, area.name)
        # Areas without C++ (a browser test, a unit file check) include nothing to place.
        if not any(path.suffix in (".h", ".cpp") for path in area.rglob("*") if "node_modules" not in path.parts):
            continue
        if reach not in LOWER:
            errors.append(f"tests/{area.name}: a test area the layer order does not place")
            continue
        # Tests include their shared fixtures ("support/", "game/game_harness.h") from tests/.
        for pattern in sources:
            for path in sorted(area.rglob(pattern)):
                errors += check(path, allowed(reach) | {"support"}, {"support"}, path.relative_to(root))
    # The benchmarks and the fuzz targets stand above the program's library and the verifier's.
    for tool in ("bench", "fuzz"):
        folder = root / tool
        for pattern in sources:
            for path in sorted(folder.rglob(pattern)) if folder.is_dir() else []:
                errors += check(path, allowed("app") | allowed("verify"), set(), path.relative_to(root))
    for error in errors:
        print(error)
    if errors:
        print(f"{len(errors)} include(s) against the layer order")
        return 1
    print("layer order holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
