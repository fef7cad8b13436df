#!/usr/bin/env python3
"""Plants each kind of state that outlives a game (a namespace-scope variable, a function-local
static, a static data member, a mutable pointer to const) in a copy of one engine source and
expects scripts/check_statics.py to name each of them and fail, and to leave constants alone;
the same file unplanted must pass.
Usage: statics_plants_test.py REPOSITORY_ROOT BUILD_DIR
"""
import json
import pathlib
import re
import subprocess
import sys
import tempfile

SOURCE = "src/platform/fixed_ticks.cpp"
PLANTS = """
namespace engine {
int g_planted_counter = 0;
int PlantedNext() {
    static int planted_calls = 0;
    return ++planted_calls;
}
struct PlantedHolder {
    static inline int planted_member = 0;
};
static const char* planted_text = "x";
constexpr int kPlantedConstant = 1;
const char* const kPlantedConstText = "y";
int PlantedUse() { return planted_text[0] + kPlantedConstant + kPlantedConstText[0] + PlantedHolder::planted_member; }
}  // namespace engine
"""
EXPECTED = {"g_planted_counter", "planted_calls", "planted_member", "planted_text"}


def run_check(root, copy, build, text):
    target = copy / SOURCE
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(text)
    db = json.loads((build / "compile_commands.json").read_text())
    # The source's own command; in a unity build, that of the engine library's first batch file
    # (every file of a library is compiled with the same flags).
    entry = next((e for e in db if e["file"] == str(root / SOURCE)), None) or next(
        e for e in db if "driftace_platform.dir/Unity/" in e["file"])
    entry = dict(entry)
    compiled = entry["file"]
    for key in ("command", "file"):
        if key in entry:
            entry[key] = entry[key].replace(compiled, str(target))
    if "arguments" in entry:
        entry["arguments"] = [a.replace(compiled, str(target)) for a in entry["arguments"]]
    own_build = copy / "build"
    own_build.mkdir(exist_ok=True)
    (own_build / "compile_commands.json").write_text(json.dumps([entry]))
    out = subprocess.run([sys.executable, str(root / "scripts/check_statics.py"), str(own_build), "--root", str(copy),
                          "--files", str(target)], capture_output=True, text=True)
    return out.returncode, out.stdout + out.stderr


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    build = pathlib.Path(sys.argv[2]).resolve()
    original = (root / SOURCE).read_text()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        copy = pathlib.Path(tmp)
        code, out = run_check(root, copy, build, original)
        if code != 0:
            failures.append("the unplanted copy fails:\n" + out)
        code, out = run_check(root, copy, build, original + PLANTS)
        named = set(re.findall(r"mutable static state '(\w+)'", out))
        if code == 0:
            failures.append("the planted copy passes:\n" + out)
        if named != EXPECTED:
            failures.append(f"named {sorted(named)}, expected {sorted(EXPECTED)}:\n{out}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
