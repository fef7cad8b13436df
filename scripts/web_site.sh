#!/usr/bin/env bash
# Builds the browser game (scripts/web_build.sh) and lays out its files as a site in DIR
# (default build/web/site): index.html, the program's driftace.<hash>.js, .wasm and .data (named
# by the hash of their content, so that browsers may keep them for good), sw.js (the offline
# copy), manifest.webmanifest and icons/. Each file also compressed beside it, as .gz and, where
# node is at hand, .br (driftace-server's web_root sends them to browsers that accept them).
# Exit status 3, after one line, where the browser build cannot be made on this machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
site="${1:-$root/build/web/site}"
status=0
"$root/scripts/web_build.sh" driftace || status=$?
[ "$status" -eq 0 ] || exit "$status"
out="$root/build/web/src"
mkdir -p "$site/icons"
# Files of an older build go; the site's own settings (driftace.toml) stay.
rm -f "$site"/driftace.*.js* "$site"/driftace.*.wasm* "$site"/driftace.*.data* \
  "$site"/driftace.js* "$site"/driftace.wasm* "$site"/driftace.data*
python3 - "$out" "$site" "$root/web" "$root/dist/icons" <<'PY'
import hashlib, json, pathlib, shutil, sys
out, site, web, icons = (pathlib.Path(a) for a in sys.argv[1:])
files = {}
for name in ("driftace.js", "driftace.wasm", "driftace.data"):
    body = (out / name).read_bytes()
    stem, ext = name.rsplit(".", 1)
    hashed = f"{stem}.{hashlib.sha256(body).hexdigest()[:16]}.{ext}"
    (site / hashed).write_bytes(body)
    files[name] = {"url": hashed, "size": len(body)}
page = (out / "driftace.html").read_text()
marker = "/*DRIFTACE_FILES*/null"
if marker not in page:
    sys.exit("web_site.sh: the page has no place for its file names")
page = page.replace(marker, json.dumps(files, separators=(",", ":")))
(site / "index.html").write_text(page)
for icon in icons.iterdir():
    shutil.copyfile(icon, site / "icons" / icon.name)
shutil.copyfile(web / "manifest.webmanifest", site / "manifest.webmanifest")
kept = [f["url"] for f in files.values()] + ["manifest.webmanifest"] + sorted(f"icons/{i.name}" for i in icons.iterdir())
version = hashlib.sha256(page.encode() + json.dumps(kept).encode()).hexdigest()[:16]
worker = (web / "sw.js").read_text()
worker = worker.replace("/*DRIFTACE_VERSION*/'dev'", json.dumps(version)).replace("/*DRIFTACE_KEPT*/[]", json.dumps(kept))
(site / "sw.js").write_text(worker)
PY
cd "$site"
compressible=(index.html sw.js manifest.webmanifest driftace.*.js driftace.*.wasm driftace.*.data icons/*.svg)
gzip -9 -n -f -k "${compressible[@]}"
if command -v node > /dev/null; then
  node -e '
    const fs = require("fs"), zlib = require("zlib");
    for (const f of process.argv.slice(1)) {
      const body = fs.readFileSync(f);
      fs.writeFileSync(f + ".br", zlib.brotliCompressSync(body, { params: {
        [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: body.length } }));
    }' "${compressible[@]}"
fi
