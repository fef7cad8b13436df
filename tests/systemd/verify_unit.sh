#!/usr/bin/env bash
# Checks the server's systemd unit with systemd-analyze verify: the unit as configured for the
# install prefix, with its ExecStart pointing at the binary just built and its ExecReload at the
# source tree's reload script (verify wants the programs to exist). Any line the
# checker prints about the unit fails the test, warnings included.
set -euo pipefail
unit="$1"
binary="$2"
reload="$3"
if ! command -v systemd-analyze > /dev/null; then
  echo "systemd-analyze is not installed" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
grep -q "^ExecStart=/[^ ]*/driftace-server " "$unit" || { echo "no absolute ExecStart in $unit" >&2; exit 1; }
sed -e "s|^ExecStart=[^ ]*|ExecStart=$binary|" -e "s|^ExecReload=+[^ ]*|ExecReload=+$reload|" "$unit" > "$work/driftace-server.service"
status=0
output="$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$work/driftace-server.service" 2>&1)" || status=$?
relevant="$(printf '%s\n' "$output" | grep -F "driftace-server" || true)"
if [ "$status" -ne 0 ] || [ -n "$relevant" ]; then
  printf '%s\n' "$output" >&2
  exit 1
fi
echo "driftace-server.service: verified"
