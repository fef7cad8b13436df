#!/usr/bin/env python3
"""What the browser build costs to download, and which library the code comes from.

Runs inside the chroot of scripts/web_toolchain.sh (scripts/web_size.sh calls it):

    web_size.py BUILD_DIR LIBS_DIR NAMED_WASM [LINK_MAP]

BUILD_DIR is the web build folder (the page is BUILD_DIR/src/driftace.{html,js,wasm,data}); NAMED_WASM is the same program linked
with --profiling-funcs (function names kept, code otherwise the same), whose functions are
attributed to the archive that defines their symbol. Code inlined into a caller counts for the
caller. LINK_MAP (wasm-ld's --Map of that link) splits the data section the same way.
"""
import collections
import gzip
import os
import re
import subprocess
import sys


def gz_size(path):
    with open(path, "rb") as f:
        return len(gzip.compress(f.read(), compresslevel=9))


def defined_symbols(archive):
    out = subprocess.run(["llvm-nm-19", "--defined-only", "--no-sort", "--demangle", archive],
                         capture_output=True, text=True, check=False).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        m = re.match(r"^[0-9a-f]+ ([TtWw]) (.*)$", line)
        if m:
            names.add(m.group(2))
    return names


def function_sizes(wasm):
    """(name, body size) per function, from wasm-objdump's code section listing."""
    out = subprocess.run(["wasm-objdump", "-x", "-j", "Code", wasm],
                         capture_output=True, text=True, check=True).stdout
    sizes = []
    for m in re.finditer(r"- func\[\d+\] size=(\d+)(?: <(.*)>)?", out):
        sizes.append((m.group(2) or "", int(m.group(1))))
    return sizes


def leb(data, pos):
    result = shift = 0
    while True:
        b = data[pos]
        pos += 1
        result |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return result, pos


def function_bodies(wasm):
    """The bytes of each function body, in the code section's order."""
    with open(wasm, "rb") as f:
        data = f.read()
    pos = 8
    while pos < len(data):
        sid = data[pos]
        size, pos = leb(data, pos + 1)
        if sid == 10:
            count, p = leb(data, pos)
            bodies = []
            for _ in range(count):
                n, p = leb(data, p)
                bodies.append(data[p:p + n])
                p += n
            return bodies
        pos += size
    return []


def section_sizes(wasm):
    out = subprocess.run(["wasm-objdump", "-h", wasm], capture_output=True, text=True, check=True).stdout
    sizes = {}
    for m in re.finditer(r"^\s*(\w+) start=\S+ end=\S+ \(size=(0x[0-9a-f]+)\)", out, re.M):
        sizes[m.group(1)] = sizes.get(m.group(1), 0) + int(m.group(2), 16)
    return sizes


LIBRARY_NAMES = {
    "libz.a": "zlib", "libsqlite3.a": "SQLite", "libcrypto.a": "OpenSSL libcrypto",
    "libLinearMath.a": "Bullet", "libBulletCollision.a": "Bullet", "libBulletDynamics.a": "Bullet",
    "libSDL2.a": "SDL2", "libfreetype.a": "FreeType", "libSDL2_ttf.a": "SDL2_ttf",
    "libSDL2_mixer.a": "SDL2_mixer",
}


def data_by_origin(map_file):
    """Bytes of the data section by the archive whose object put them there (wasm-ld's map)."""
    sizes = collections.Counter()
    in_data = False
    with open(map_file) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 4:
                continue
            origin = parts[3]
            if origin == "DATA":
                in_data = True
                continue
            if origin.startswith("CUSTOM("):
                in_data = False
            if origin.startswith("."):  # an output section: .rodata, .data, .bss
                section = origin
                continue
            # Input lines name an object and its section; the lines under them name symbols.
            if not in_data or section == ".bss" or not ("):(" in origin or origin.startswith("<internal>")):
                continue
            m = re.search(r"([^/]+\.a)\(", origin)
            if m:
                archive = m.group(1)
                if archive in LIBRARY_NAMES:
                    label = LIBRARY_NAMES[archive]
                elif archive.startswith("libdriftace_"):
                    label = "DriftAce"
                elif archive.startswith("libc++"):
                    label = "C++ runtime (libc++)"
                else:
                    label = "C runtime and emscripten"
            elif origin.startswith("<internal>"):
                label = "merged constant strings (all)"
            else:
                label = "DriftAce"  # the program's own object (main.cpp)
            sizes[label] += int(parts[2], 16)
    return sizes


def main():
    build, libs, named = sys.argv[1:4]
    map_file = sys.argv[4] if len(sys.argv) > 4 else None
    owner = {}
    for archive, label in LIBRARY_NAMES.items():
        for name in defined_symbols(os.path.join(libs, "lib", archive)):
            owner.setdefault(name, label)
    for root, _, files in os.walk(os.path.join(build, "src")):
        for f in files:
            if f.endswith(".a"):
                for name in defined_symbols(os.path.join(root, f)):
                    owner.setdefault(name, "DriftAce")
    sysroot = "/usr/share/emscripten/cache/sysroot/lib/wasm32-emscripten"
    for f in sorted(os.listdir(sysroot)):
        if re.match(r"lib(c\+\+|c\+\+abi|c|dlmalloc|compiler_rt|GL-webgl2.*|html5|fetch)(-.*)?\.a$", f):
            label = "C++ runtime (libc++)" if f.startswith("libc++") else "C runtime and emscripten"
            for name in defined_symbols(os.path.join(sysroot, f)):
                owner.setdefault(name, label)

    code = collections.Counter()
    code_bytes = collections.defaultdict(list)
    bodies = function_bodies(named)
    for i, (name, size) in enumerate(function_sizes(named)):
        label = owner.get(name) or owner.get(re.sub(r"_\d+$", "", name))
        if not label:
            # Templates of the standard library instantiated by the program's own code; what
            # remains is emscripten's glue and runtime.
            label = "std:: templates (in DriftAce code)" if name.startswith("std::") else "other (runtime, glue)"
        code[label] += size
        if i < len(bodies):
            code_bytes[label].append(bodies[i])
    sections = section_sizes(named)
    total_code = sum(code.values())

    print("Download (gzip -9) of the shipped files:")
    total_gz = 0
    for f in ("driftace.html", "driftace.js", "driftace.wasm", "driftace.data"):
        p = os.path.join(build, "src", f)
        if os.path.exists(p):
            g = gz_size(p)
            total_gz += g
            print(f"  {f:16} {os.path.getsize(p) / 1e6:7.2f} MB  gzip {g / 1e6:6.2f} MB")
    print(f"  {'all':16} {'':10}  gzip {total_gz / 1e6:6.2f} MB")
    print()
    print(f"wasm code by origin (function bodies, {total_code / 1e6:.2f} MB; data section "
          f"{sections.get('Data', 0) / 1e6:.2f} MB), with each part's code compressed on its own:")
    for label, size in code.most_common():
        g = len(gzip.compress(b"".join(code_bytes[label]), compresslevel=9))
        print(f"  {label:34} {size / 1e3:8.0f} kB  {100 * size / total_code:5.1f} %   gzip {g / 1e3:6.0f} kB")
    if map_file:
        data = data_by_origin(map_file)
        total = sum(data.values())
        print()
        print(f"wasm data by origin (link map, {total / 1e6:.2f} MB):")
        for label, size in data.most_common():
            print(f"  {label:34} {size / 1e3:8.0f} kB  {100 * size / total:5.1f} %")


if __name__ == "__main__":
    main()
