#!/bin/sh
# Runs at boot inside the package test's Debian 12 container (a oneshot unit), as an operator
# would: the server package installed disabled, enabled with its key and certificate as systemd
# credentials, upgraded (it must stay up, with a new process), reloaded with a renewed
# certificate (served without a restart), removed (stopped) and purged. Writes its lines to
# /root/check.log and "ok" or "failed" to /root/check.result, then powers the container off.
exec > /root/check.log 2>&1
set -u
result=failed
finish() {
  if [ "$result" != ok ]; then
    echo "== what the server's unit shows"
    systemctl show -p LoadCredential -p ActiveState -p MainPID driftace-server || true
    ls -laR /run/driftace-server /run/private 2> /dev/null | head -20 || true
    journalctl -u driftace-server --no-pager -n 40 || true
  fi
  echo "$result" > /root/check.result
  systemctl poweroff --no-block
}
trap finish EXIT
set -e
step() { echo "== $*"; }
wait_for() {  # wait_for WHAT COMMAND...: up to 20 s
  what="$1"; shift
  for _ in $(seq 100); do "$@" > /dev/null 2>&1 && return 0; sleep 0.2; done
  echo "timed out waiting for: $what"
  return 1
}
healthz() { curl -sS --max-time 3 --cacert "$1" https://127.0.0.1:17445/healthz; }

cd /root/debs
step "install leaves the unit disabled and stopped"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./driftace-server_*_amd64.deb
[ "$(systemctl is-enabled driftace-server)" = disabled ]
! systemctl is-active --quiet driftace-server

step "enable with the key and certificate as credentials (root-only files)"
mkdir -p /etc/driftace
cp /root/setup/server.toml /etc/driftace/server.toml
mkdir -p /etc/driftace/tls /etc/systemd/system/driftace-server.service.d
install -m 0600 /root/setup/first.crt /etc/driftace/tls/server.crt
install -m 0600 /root/setup/first.key /etc/driftace/tls/server.key
install -m 0600 /root/setup/app1.secret /etc/driftace/app1.secret
cat > /etc/systemd/system/driftace-server.service.d/credentials.conf <<UNIT
[Service]
LoadCredential=tls.crt:/etc/driftace/tls/server.crt
LoadCredential=tls.key:/etc/driftace/tls/server.key
LoadCredential=app1.secret:/etc/driftace/app1.secret
UNIT
systemctl daemon-reload
systemctl enable --now driftace-server
wait_for "the first certificate" healthz /root/setup/first-ca.pem
first_pid="$(systemctl show -P MainPID driftace-server)"
echo "serving, pid $first_pid"

step "an upgrade restarts it and it stays up"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./upgrade/driftace-server_*_amd64.deb
systemctl is-active --quiet driftace-server
second_pid="$(systemctl show -P MainPID driftace-server)"
[ "$second_pid" != "$first_pid" ] && [ "$second_pid" != 0 ]
wait_for "the server after the upgrade" healthz /root/setup/first-ca.pem
echo "upgraded: pid $first_pid -> $second_pid, $(dpkg-query -W -f='${Version}' driftace-server)"

step "reload serves a renewed certificate given as a credential"
install -m 0600 /root/setup/second.crt /etc/driftace/tls/server.crt
install -m 0600 /root/setup/second.key /etc/driftace/tls/server.key
systemctl reload driftace-server
wait_for "the renewed certificate" healthz /root/setup/second-ca.pem
! healthz /root/setup/first-ca.pem 2> /dev/null
[ "$(systemctl show -P MainPID driftace-server)" = "$second_pid" ]
journalctl -u driftace-server --no-pager | grep -q "certificate and key read again"

step "removal stops it"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq driftace-server
! systemctl is-active --quiet driftace-server
! pidof driftace-server
! healthz /root/setup/second-ca.pem 2> /dev/null

step "purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq driftace-server
! dpkg-query -W -f='${Status}' driftace-server 2> /dev/null | grep -q installed
[ ! -e /lib/systemd/system/driftace-server.service ]
echo "all steps passed"
result=ok
