#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for tests and benchmarks: initdb in a fresh temporary folder,
# run by an unprivileged user, reachable only through a Unix socket inside that folder.
#
#   scripts/pg_cluster.sh [--durable] -- COMMAND [ARGS...]
#       starts a cluster, runs COMMAND with DRIFTACE_TEST_POSTGRES_URL set to its URL, then stops
#       the cluster and removes its folder whatever happens; exits with COMMAND's status.
#
#   source scripts/pg_cluster.sh; pg_cluster_start [--durable]; ...; pg_cluster_stop
#       the same from another script (pg_cluster_start installs no trap: the caller does).
#
# Test clusters run with fsync off (a test restarts servers, never the cluster, so nothing is
# lost that a test could notice); --durable keeps PostgreSQL's durable defaults for benchmarks.
# Run as root, the cluster belongs to the system user driftace-pg (made when missing), because
# PostgreSQL refuses to run as root; otherwise it belongs to the calling user.

pg_cluster_bin() {
  local dir
  for dir in /usr/lib/postgresql/*/bin; do
    [ -x "$dir/initdb" ] && { echo "$dir"; return 0; }
  done
  command -v initdb > /dev/null && { dirname "$(command -v initdb)"; return 0; }
  echo "pg_cluster: no PostgreSQL server binaries (install the postgresql package)" >&2
  return 1
}

# Runs a command as the cluster's owner.
pg_cluster_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u driftace-pg -- "$@"
  else
    "$@"
  fi
}

pg_cluster_start() {
  local durable=0
  if [ "${1:-}" = "--durable" ]; then durable=1; fi
  local bin
  bin="$(pg_cluster_bin)" || return 1
  if [ "$(id -u)" -eq 0 ] && ! id driftace-pg > /dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin driftace-pg
  fi
  PG_CLUSTER_DIR="$(mktemp -d "${TMPDIR:-/tmp}/driftace-pg.XXXXXX")"
  export PG_CLUSTER_DIR
  if [ "$(id -u)" -eq 0 ]; then chown driftace-pg: "$PG_CLUSTER_DIR"; fi
  chmod 0700 "$PG_CLUSTER_DIR"
  # Trust is safe here: the only way in is the socket inside this 0700 folder.
  if ! pg_cluster_as_owner "$bin/initdb" -D "$PG_CLUSTER_DIR/data" -U driftace --auth=trust \
      --encoding=UTF8 --locale=C.UTF-8 > "$PG_CLUSTER_DIR/initdb.log" 2>&1; then
    cat "$PG_CLUSTER_DIR/initdb.log" >&2
    return 1
  fi
  local options="-c listen_addresses='' -c unix_socket_directories='$PG_CLUSTER_DIR'"
  options+=" -c max_connections=500 -c shared_buffers=128MB"
  if [ "$durable" -eq 0 ]; then
    options+=" -c fsync=off -c full_page_writes=off"
  fi
  if ! pg_cluster_as_owner "$bin/pg_ctl" -D "$PG_CLUSTER_DIR/data" -l "$PG_CLUSTER_DIR/postgres.log" \
      -o "$options" -w -t 60 start > /dev/null; then
    cat "$PG_CLUSTER_DIR/postgres.log" >&2
    return 1
  fi
  pg_cluster_as_owner "$bin/createdb" -h "$PG_CLUSTER_DIR" -U driftace driftace || return 1
  DRIFTACE_TEST_POSTGRES_URL="postgresql:///driftace?host=$PG_CLUSTER_DIR&user=driftace"
  export DRIFTACE_TEST_POSTGRES_URL
  echo "PostgreSQL test cluster: $DRIFTACE_TEST_POSTGRES_URL" >&2
}

pg_cluster_stop() {
  [ -n "${PG_CLUSTER_DIR:-}" ] && [ -d "$PG_CLUSTER_DIR" ] || return 0
  local bin
  bin="$(pg_cluster_bin)" || return 1
  if [ -f "$PG_CLUSTER_DIR/data/postmaster.pid" ]; then
    pg_cluster_as_owner "$bin/pg_ctl" -D "$PG_CLUSTER_DIR/data" -m fast -w stop > /dev/null 2>&1 ||
      pg_cluster_as_owner "$bin/pg_ctl" -D "$PG_CLUSTER_DIR/data" -m immediate -w stop > /dev/null 2>&1 || true
  fi
  rm -rf "$PG_CLUSTER_DIR"
  unset PG_CLUSTER_DIR DRIFTACE_TEST_POSTGRES_URL
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  durable=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case "$1" in
      --durable) durable=(--durable) ;;
      *) echo "usage: $0 [--durable] -- COMMAND [ARGS...]" >&2; exit 2 ;;
    esac
    shift
  done
  [ "${1:-}" = "--" ] && shift
  if [ $# -eq 0 ]; then echo "usage: $0 [--durable] -- COMMAND [ARGS...]" >&2; exit 2; fi
  trap pg_cluster_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  pg_cluster_start "${durable[@]}"
  status=0
  "$@" || status=$?
  exit "$status"
fi
