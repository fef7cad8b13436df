#!/usr/bin/env bash
# The fault test of driftace-server past one machine. Builds, on this machine, the topology a maker
# runs when one machine is not enough, every host in a network namespace of its own on one bridge
# (10.23.0.0/24, nothing outside the namespaces):
#
#   dacl-mon 10.23.0.10   pg_auto_failover monitor
#   dacl-db1 10.23.0.11   PostgreSQL 15 data node (port 5431), primary at first
#   dacl-db2 10.23.0.12   PostgreSQL 15 data node (port 5432), synchronous hot standby at first
#   dacl-s1..s3 10.23.0.21-23   driftace-server (7444 message, 7445 score), one [[app]], one
#                               certificate, one database URL: postgresql://db1,db2/...?
#                               target_session_attrs=read-write
#   dacl-lb  10.23.0.5    HAProxy, TCP mode, both ports, checks GET /readyz on every server
#   dacl-cli 10.23.0.30   the load generator (bench/cluster_load) and psql
#
# Then it measures posts/s through HAProxy with one server and with three, and runs the load
# generator at a steady rate for about two minutes while it, in turn: kills -9 one server (and
# starts it again), kills the PostgreSQL primary (the monitor promotes the standby), cuts one server
# off from the database with nftables and heals it, and brings the old primary back as the new
# standby. At the end it checks in the database that every post answered 200 is stored exactly
# once and that every server's boards agree, and prints the figures.
#
# Two apps share the servers: the bulk of the load posts to one whose runs are not checked (game
# 6); beside it, runs the real headless game recorded (on seeds the cluster issued, one install
# each) go to one that requires checked runs (game 5), at a rate the verifiers keep up with. Each
# server runs its pool of driftace-verify; they share one seed key. Every such run answered 200
# must end up ranked, marked as checked, on every server's board.
#
#   scripts/cluster_test.sh [BUILD_DIR]     (default build/release: driftace-server, cluster_load)
#
# Needs root (namespaces, nftables); PostgreSQL runs as the system user driftace-pg. Skips with one
# line without root or without network namespaces. Everything it makes (namespaces with their
# veth pairs, bridge and nftables table, processes, the folder) goes when it ends, also on Ctrl+C
# or SIGTERM, and leftovers of an aborted run go at the start.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"

if [ "$(id -u)" -ne 0 ]; then
  echo "cluster test skipped: it needs root (network namespaces, nftables)"
  exit 0
fi
if ! ip netns add dacl-probe 2> /dev/null; then
  echo "cluster test skipped: this machine cannot make network namespaces"
  exit 0
fi
ip netns del dacl-probe

server_bin="$build/src/driftace-server"
load_bin="$build/bench/cluster_load"
game_bin="$build/src/driftace"
verify_bin="$build/src/driftace-verify"
pg_bin=/usr/lib/postgresql/15/bin
for needed in "$server_bin" "$load_bin" "$game_bin" "$verify_bin" "$pg_bin/postgres" /usr/bin/pg_autoctl /usr/sbin/haproxy /usr/sbin/nft; do
  if [ ! -x "$needed" ]; then
    echo "cluster test: $needed is missing (scripts/setup.sh installs the packages; build the release first)" >&2
    exit 1
  fi
done

net=10.23.0
hosts=(lb:5 mon:10 db1:11 db2:12 s1:21 s2:22 s3:23 cli:30)
namespaces=(dacl-net)
for h in "${hosts[@]}"; do namespaces+=("dacl-${h%%:*}"); done
folder_glob="/tmp/driftace-cluster-test."
started=$(date +%s)

# One run at a time: the namespace names and addresses are fixed. What runs in the background
# does not inherit the lock (9>&-), so nothing that outlives a run can hold up the next.
exec 9> /run/lock/driftace-cluster-test.lock
flock -w 900 9

teardown() {
  local ns pid
  # Processes first (every one lives in one of our namespaces), by the ids the namespaces list.
  for ns in "${namespaces[@]}"; do
    if ip netns list | grep -qw "$ns"; then
      for pid in $(ip netns pids "$ns" 2> /dev/null); do kill -9 "$pid" 2> /dev/null || true; done
    fi
  done
  for _ in $(seq 1 50); do
    local left=0
    for ns in "${namespaces[@]}"; do
      if ip netns list | grep -qw "$ns" && [ -n "$(ip netns pids "$ns" 2> /dev/null)" ]; then left=1; fi
    done
    [ "$left" -eq 0 ] && break
    sleep 0.1
  done
  for ns in "${namespaces[@]}"; do
    if ip netns list | grep -qw "$ns"; then
      ip netns exec "$ns" nft delete table inet dacl_cut 2> /dev/null || true
      ip -n "$ns" link del dacl-br 2> /dev/null || true
      ip netns del "$ns" 2> /dev/null || true
    fi
  done
  rm -rf "$folder_glob"*
}

teardown  # leftovers of an earlier run that was killed before its own teardown
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

dir="$(mktemp -d "${folder_glob}XXXXXX")"
chmod 0755 "$dir"
events="$dir/events.txt"
: > "$events"
mark() { echo "$(date +%s%3N) $*" >> "$events"; }
say() { printf '[%3ds] %s\n' "$(($(date +%s) - started))" "$*"; }
fail() {
  echo "cluster test FAILED: $*" >&2
  for log in "$dir"/*/run*.log "$dir"/s*/server*.log "$dir"/lb/haproxy.log; do
    [ -f "$log" ] && { echo "--- $log (last lines)" >&2; tail -n 15 "$log" >&2; }
  done
  exit 1
}
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit="$1"
  shift
  local until=$(($(date +%s) + limit))
  while ! "$@" > /dev/null 2>&1; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.2
  done
}

# --- the network: a bridge inside a namespace of its own, one veth pair per host
say "network: ${#hosts[@]} namespaces on bridge dacl-br, $net.0/24"
ip netns add dacl-net
ip -n dacl-net link set lo up
ip -n dacl-net link add dacl-br type bridge
ip -n dacl-net link set dacl-br up
for h in "${hosts[@]}"; do
  name=${h%%:*}
  ip netns add "dacl-$name"
  ip -n dacl-net link add "v-$name" type veth peer name eth0 netns "dacl-$name"
  ip -n dacl-net link set "v-$name" master dacl-br up
  ip -n "dacl-$name" addr add "$net.${h##*:}/24" dev eth0
  ip -n "dacl-$name" link set eth0 up
  ip -n "dacl-$name" link set lo up
done

# --- PostgreSQL: a monitor and two data nodes, run by driftace-pg
if ! id driftace-pg > /dev/null 2>&1; then
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin driftace-pg
fi
mkdir -p "$dir/sock"
for node in mon db1 db2; do mkdir -p "$dir/$node/run" "$dir/$node/config" "$dir/$node/share"; done
chown -R driftace-pg: "$dir/sock" "$dir/mon" "$dir/db1" "$dir/db2"
chmod 0700 "$dir/mon/run" "$dir/db1/run" "$dir/db2/run"
# The nodes share one socket folder (distinct ports), since the namespaces share the file system
# and Debian's default folder is not theirs; pg_autoctl keeps its files per node.
as_pg() {
  local node="$1"
  shift
  ip netns exec "dacl-$node" runuser -u driftace-pg -- env -i PATH="$pg_bin:/usr/bin:/bin" HOME="$dir/$node" \
    XDG_CONFIG_HOME="$dir/$node/config" XDG_DATA_HOME="$dir/$node/share" XDG_RUNTIME_DIR="$dir/$node/run" \
    PGHOST="$dir/sock" "$@"
}
start_node() {  # runs pg_autoctl's service of a node in the background
  local node="$1"
  as_pg "$node" pg_autoctl run --pgdata "$dir/$node/data" >> "$dir/$node/run.log" 2>&1 9>&- &
  disown $!  # killed on purpose later: no job report
}
monitor_sql() { as_pg mon psql -p 5430 -d pg_auto_failover -Atc "$1"; }
# "db1:primary/primary db2:secondary/secondary": reported and assigned state of each node.
node_states() {
  monitor_sql "SELECT string_agg(nodename || ':' || reportedstate || '/' || goalstate, ' ' ORDER BY nodename)
               FROM pgautofailover.node"
}
states_are() { [ "$(node_states)" = "$1" ]; }

monitor_url="postgres://autoctl_node@$net.10:5430/pg_auto_failover?sslmode=disable"
initdb_node() {
  as_pg "$1" initdb -D "$dir/$1/data" --auth=trust -U driftace-pg --encoding=UTF8 --locale=C.UTF-8 \
    > "$dir/$1/initdb.log" 2>&1
  echo "unix_socket_directories = '$dir/sock'" >> "$dir/$1/data/postgresql.conf"
  # A node that rejoins may need a base backup of the other, which starts with a spread checkpoint:
  # at the default pace that sleeps between the writes of every dirty buffer that the load left,
  # minutes after a busy run. Done at once here, so the rejoin takes seconds.
  echo "checkpoint_completion_target = 0.05" >> "$dir/$1/data/postgresql.conf"
}

say "PostgreSQL: monitor"
initdb_node mon
# Failure detection in seconds rather than the defaults' half minute, so that the whole schedule
# fits in two minutes. The order of the defaults is kept: a node is unhealthy after 3 s without
# answering, and the standby takes over 5 s after that (primary_demote_timeout), later than an
# isolated primary demotes itself (its keeper's network_partition_timeout, 3 s below).
cat >> "$dir/mon/data/postgresql.conf" << EOF
pgautofailover.health_check_period = 1000
pgautofailover.health_check_timeout = 1000
pgautofailover.health_check_max_retries = 1
pgautofailover.health_check_retry_delay = 500
pgautofailover.node_considered_unhealthy_timeout = 3000
pgautofailover.primary_demote_timeout = 5000
pgautofailover.startup_grace_period = 3000
EOF
as_pg mon pg_autoctl create monitor --pgdata "$dir/mon/data" --pgport 5430 --hostname "$net.10" \
  --auth trust --no-ssl > "$dir/mon/create.log" 2>&1 || fail "pg_autoctl create monitor (see $dir/mon/create.log)"
start_node mon
wait_for 30 monitor_sql "SELECT 1" || fail "the monitor did not start"

say "PostgreSQL: data node db1"
initdb_node db1
# Trust inside the namespaces: nothing outside them can reach this network, and the data is the
# test's own. The servers connect as driftace; the nodes rewind from each other as the replicator.
cat >> "$dir/db1/data/pg_hba.conf" << EOF
host driftace driftace $net.0/24 trust
host postgres pgautofailover_replicator $net.0/24 trust
EOF
create_node() {  # node, address, port
  as_pg "$1" pg_autoctl create postgres --pgdata "$dir/$1/data" --pgport "$3" --hostname "$2" --name "$1" \
    --auth trust --no-ssl --pg-hba-lan --dbname driftace --monitor "$monitor_url" > "$dir/$1/create.log" 2>&1 ||
    fail "pg_autoctl create postgres $1 (see $dir/$1/create.log)"
  # An isolated primary demotes itself after 3 s, before the monitor lets the standby take over.
  as_pg "$1" pg_autoctl config set --pgdata "$dir/$1/data" timeout.network_partition_timeout 3 > /dev/null
  as_pg "$1" pg_autoctl config set --pgdata "$dir/$1/data" timeout.prepare_promotion_walreceiver 2 > /dev/null
}
create_node db1 "$net.11" 5431
start_node db1
wait_for 60 states_are "db1:single/single" || fail "db1 did not come up: $(node_states)"
wait_for 30 as_pg db1 psql -p 5431 -d driftace -c "SELECT 1" || fail "db1 does not answer"
as_pg db1 psql -p 5431 -d driftace -q -c "CREATE ROLE driftace LOGIN" -c "ALTER DATABASE driftace OWNER TO driftace" \
  -c "ALTER SCHEMA public OWNER TO driftace" || fail "could not make the driftace role"

say "PostgreSQL: data node db2 (hot standby of db1)"
create_node db2 "$net.12" 5432
start_node db2
wait_for 90 states_are "db1:primary/primary db2:secondary/secondary" || fail "db2 did not join: $(node_states)"
sync_names="$(as_pg db1 psql -p 5431 -d driftace -Atc "SHOW synchronous_standby_names")"
[ -n "$sync_names" ] || fail "db1 does not replicate synchronously"
say "PostgreSQL: db1 primary, db2 synchronous standby ($sync_names)"

# --- TLS: one certificate for the balancer's name, on every server
tls="$dir/tls"
mkdir -p "$tls"
name=scores.driftace.test
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tls/ca.key" -out "$tls/ca.pem" \
  -days 2 -subj "/CN=DriftAce cluster test CA" 2> /dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tls/server.key" -out "$tls/server.csr" \
  -subj "/CN=$name" 2> /dev/null
printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$name" > "$tls/ext.cnf"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/ext.cnf" -out "$tls/server.pem" 2> /dev/null
rm -f "$tls/ca.key"
chmod 0600 "$tls/server.key"

# --- three servers, one settings file
api_key=clusterkey0001
secret="cluster-secret-$RANDOM$RANDOM"
checked_key=clusterkey0002
checked_secret="cluster-checked-$RANDOM$RANDOM"
(umask 077 && head -c 36 /dev/urandom | base64 | tr -d '\n' > "$dir/seed.key")
cat > "$dir/server.toml" << EOF
[server]
message_port = 7444
score_port = 7445
cert_file = "$tls/server.pem"
key_file = "$tls/server.key"
threads = 4
board_max_age_ms = 1000
# HAProxy in TCP mode hides the players' addresses: every post comes from the balancer's.
post_rate_per_ip = 0
max_connections_per_ip = 0
# Every server signs and checks seeds with the same key.
seed_key_file = "$dir/seed.key"
verifier = "$verify_bin"
verify_workers = 2

[[app]]
api_key = "$api_key"
secret = "$secret"
pass_phrase = "Cluster#Phrase"
salt = "Salt1234"
init_vector = "ClusterInitVe#16"
shared_key = "ClusterSharedKy0"
games = [6]
modes = [1, 2, 3]
verify = "off"

[[app]]
api_key = "$checked_key"
secret = "$checked_secret"
pass_phrase = "Checked#Phrase"
salt = "Salt5678"
init_vector = "CheckedInitV#16x"
shared_key = "CheckedSharedK01"
games = [5]
modes = [1, 2, 3]
verify = "require"
EOF
chmod 0600 "$dir/server.toml"
storage_url="postgresql://driftace@$net.11:5431,$net.12:5432/driftace?target_session_attrs=read-write"
storage_url+="&connect_timeout=2&tcp_user_timeout=3000&sslmode=disable"
start_server() {  # s1, s2 or s3
  local n="${1#s}"
  mkdir -p "$dir/$1"
  ip netns exec "dacl-$1" env DRIFTACE_SERVER_HOST="$net.2$n" DRIFTACE_SERVER_STORAGE="$storage_url" \
    "$server_bin" --settings "$dir/server.toml" --data-dir "$dir/$1/data" \
    > "$dir/$1/server.out" 2>> "$dir/$1/server.log" 9>&- &
  disown $!
}
server_ready() {  # via the balancer's view is below; this one asks the server itself
  ip netns exec dacl-cli bash -c "exec 3<>/dev/tcp/$net.2${1#s}/7444" 2> /dev/null
}

# --- HAProxy in front of both ports
mkdir -p "$dir/lb"
{
  cat << EOF
global
  maxconn 4000
  stats socket $dir/lb/admin.sock mode 600 level admin
defaults
  mode tcp
  timeout connect 2s
  timeout client 60s
  timeout server 60s
  timeout check 2s
  retries 2
  option redispatch
EOF
  for port in 7444 7445; do
    cat << EOF
frontend f$port
  bind $net.5:$port
  default_backend b$port
backend b$port
  balance leastconn
  option httpchk
  http-check send meth GET uri /readyz ver HTTP/1.1 hdr Host $name
  http-check expect status 200
  default-server check check-ssl verify required ca-file $tls/ca.pem verifyhost $name check-sni $name inter 500ms fall 2 rise 2 on-marked-down shutdown-sessions
EOF
    for s in 1 2 3; do echo "  server s$s $net.2$s:$port"; done
  done
} > "$dir/lb/haproxy.cfg"
haproxy -c -q -f "$dir/lb/haproxy.cfg" || fail "haproxy.cfg does not check"
ip netns exec dacl-lb haproxy -db -f "$dir/lb/haproxy.cfg" > "$dir/lb/haproxy.log" 2>&1 9>&- &
disown $!
wait_for 10 test -S "$dir/lb/admin.sock" || fail "HAProxy did not start"
haproxy_cmd() {
  python3 - "$dir/lb/admin.sock" "$1" << 'EOF'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
out = b""
while chunk := s.recv(65536):
    out += chunk
print(out.decode(), end="")
EOF
}
# "UP" or "DOWN" (or "MAINT") of server $1 in backend $2, as HAProxy sees it.
lb_status() { haproxy_cmd "show stat" | awk -F, -v b="b$2" -v s="$1" '$1 == b && $2 == s { print $18 }'; }
lb_is() { [ "$(lb_status "$1" 7444)" = "$2" ] && [ "$(lb_status "$1" 7445)" = "$2" ]; }

load() {  # cluster_load posts with the test's values; further options after
  ip netns exec dacl-cli env DRIFTACE_LOAD_SECRET="$secret" DRIFTACE_LOAD_CHECKED_SECRET="$checked_secret" \
    "$load_bin" posts --host "$net.5" --port 7444 --ca "$tls/ca.pem" --server-name "$name" --api-key "$api_key" \
    --game 6 "$@"
}
db_sql() { as_pg db1 psql "postgresql://driftace@$net.11:5431,$net.12:5432/driftace?target_session_attrs=read-write" -Atc "$1"; }

# --- posts/s with one server, then with three
say "servers: s1 alone"
start_server s1
wait_for 30 lb_is s1 UP || fail "s1 did not become ready behind HAProxy"
load --rate 0 --seconds 8 --connections 32 --threads 2 > "$dir/one.txt" || fail "load with one server"
one="$(awk '/^posts\/s/ { print $2 }' "$dir/one.txt")"
say "one server:    $one posts/s"
start_server s2
start_server s3
wait_for 30 lb_is s2 UP || fail "s2 did not become ready"
wait_for 30 lb_is s3 UP || fail "s3 did not become ready"
load --rate 0 --seconds 8 --connections 32 --threads 2 > "$dir/three.txt" || fail "load with three servers"
three="$(awk '/^posts\/s/ { print $2 }' "$dir/three.txt")"
say "three servers: $three posts/s"
db_sql "TRUNCATE scores, best_scores, tracking_records" || fail "could not empty the tables"

# --- recorded runs: seeds from the cluster, each played by the real headless game
checked_runs=60
say "recorded runs: $checked_runs seeds from the cluster, each played by the headless game with --record"
seeds_at=$(date +%s)
ip netns exec dacl-cli "$load_bin" seeds --host "$net.5" --port 7445 --ca "$tls/ca.pem" --server-name "$name" \
  --api-key "$checked_key" --count "$checked_runs" > "$dir/seeds.txt" || fail "the cluster issued no seeds"
mkdir -p "$dir/game"
play_seed() {  # install seed ticket: one headless run on that seed, its record appended to the line
  local folder
  folder="$(mktemp -d "$dir/game/run.XXXXXX")"
  DRIFTACE_SERVERS_MESSAGE=https://127.0.0.1:9 DRIFTACE_SERVERS_SCORE=https://127.0.0.1:9 \
    "$game_bin" --headless --data-dir "$folder" --seed "$2" --autopilot 6 --frames 1500 --record "$folder/run.txt" \
    > "$folder/run.log" 2>&1 || return 1
  echo "$1 $2 $3 $(head -n 1 "$folder/run.txt")"
}
export -f play_seed
export dir game_bin
xargs -P 4 -L 1 bash -c 'play_seed "$@"' _ < "$dir/seeds.txt" > "$dir/checked.txt" || fail "a recorded run failed"
[ "$(grep -c . "$dir/checked.txt")" -eq "$checked_runs" ] || fail "not every seed gave a recorded run"
# A run may not take longer than the time since its seed was issued: the posts come no sooner.
while [ $(($(date +%s) - seeds_at)) -lt 20 ]; do sleep 1; done

# --- the fault schedule under a steady load
rate=150
seconds=120
say "faults: $rate posts/s for $seconds s (3 scores : 1 session record)"
load --rate "$rate" --seconds "$seconds" --connections 32 --threads 2 --journal "$dir/journal.csv" \
  --events "$events" --checked "$dir/checked.txt" --checked-api-key "$checked_key" --checked-rate 0.6 \
  > "$dir/faults.txt" 2> "$dir/faults.err" 9>&- &
load_pid=$!
at() {  # waits until second $1 of the load
  local now=$(($(date +%s) - load_started))
  [ "$now" -lt "$1" ] && sleep $(($1 - now))
  return 0
}
load_started=$(date +%s)
mark "steady load, all up"

at 10
say "kill -9 server s2"
mark "kill -9 server s2"
for pid in $(ip netns pids dacl-s2); do kill -9 "$pid"; done
wait_for 10 lb_is s2 DOWN || fail "HAProxy did not take s2 out"
at 18
say "start s2 again"
mark "s2 started again"
start_server s2
wait_for 30 lb_is s2 UP || fail "s2 did not come back behind HAProxy"

at 28
say "kill the PostgreSQL primary (db1: keeper and postgres, kill -9)"
mark "kill the primary db1"
failover_start=$(date +%s%3N)
for pid in $(ip netns pids dacl-db1); do kill -9 "$pid"; done
wait_for 60 states_are "db1:primary/demoted db2:wait_primary/wait_primary" ||
  fail "db2 was not promoted: $(node_states)"
say "db2 promoted after $((($(date +%s%3N) - failover_start) / 100))00 ms (wait_primary: no standby yet)"
for s in s1 s2 s3; do wait_for 30 lb_is "$s" UP || fail "$s did not come back after the failover"; done

at 52
say "cut s3 off from the database (nftables in dacl-s3)"
mark "cut s3 from the database"
ip netns exec dacl-s3 nft -f - << EOF
table inet dacl_cut {
  chain out {
    type filter hook output priority 0; policy accept;
    ip daddr { $net.11, $net.12 } drop
  }
}
EOF
wait_for 20 lb_is s3 DOWN || fail "HAProxy did not take the cut-off s3 out"
say "s3 is out of HAProxy"
at 66
say "heal s3"
mark "heal s3"
ip netns exec dacl-s3 nft delete table inet dacl_cut
wait_for 30 lb_is s3 UP || fail "HAProxy did not put s3 back"
say "s3 is back in HAProxy"

at 76
say "bring db1 back: it rejoins as the standby of db2"
mark "db1 back as standby"
start_node db1
# Bounded above by the whole test's timeout: a rejoin that falls back from pg_rewind to a base backup
# takes longer on a loaded machine.
wait_for 180 states_are "db1:secondary/secondary db2:primary/primary" || fail "db1 did not rejoin: $(node_states)"
sync_names="$(as_pg db2 psql -p 5432 -d driftace -Atc "SHOW synchronous_standby_names")"
[ -n "$sync_names" ] || fail "db2 does not replicate synchronously after db1 rejoined"
say "db1 is the synchronous standby of db2 again ($sync_names)"

wait "$load_pid" || fail "the load generator failed: $(cat "$dir/faults.err")"
say "load finished"
# The last recorded runs may still be in a verifier (or waiting to be taken up again after a fault).
none_pending() { [ "$(db_sql "SELECT COUNT(*) FROM run_checks WHERE state = 1")" = 0 ]; }
wait_for 120 none_pending ||
  fail "recorded runs still wait for their check: $(db_sql "SELECT reason, COUNT(*) FROM run_checks WHERE state = 1 GROUP BY reason")"
say "every recorded run is checked"

# --- checks, in the database
chmod a+r "$dir/journal.csv"
# The journal: kind, install uid, outcome. Every post made a row of its own install uid.
as_pg db2 psql -p 5432 -d driftace -q -v ON_ERROR_STOP=1 << EOF > "$dir/check.txt" || fail "the database check failed"
CREATE TEMP TABLE posted (kind TEXT, install_uid TEXT, outcome TEXT);
\copy posted FROM '$dir/journal.csv' WITH (FORMAT csv)
CREATE TEMP TABLE stored AS
  SELECT p.kind, p.install_uid, p.outcome,
         CASE WHEN p.kind IN ('score', 'checked') THEN (SELECT COUNT(*) FROM scores s WHERE s.install_uid = p.install_uid)
              ELSE (SELECT COUNT(*) FROM tracking_records t WHERE t.kind = 2 AND t.install_uid = p.install_uid)
         END AS copies
  FROM posted p;
\pset tuples_only on
\pset format unaligned
SELECT 'lost ' || COUNT(*) FILTER (WHERE outcome = 'accepted' AND copies = 0) FROM stored;
SELECT 'duplicated ' || COUNT(*) FILTER (WHERE copies > 1) FROM stored;
SELECT 'stored unanswered ' || COUNT(*) FILTER (WHERE outcome <> 'accepted' AND copies = 1) FROM stored;
SELECT 'rows ' || (SELECT COUNT(*) FROM scores) + (SELECT COUNT(*) FROM tracking_records);
SELECT 'checked accepted ' || COUNT(*) FILTER (WHERE kind = 'checked' AND outcome = 'accepted') FROM stored;
SELECT 'checked ranked ' || COUNT(*) FILTER (WHERE kind = 'checked' AND outcome = 'accepted' AND copies = 1) FROM stored;
SELECT 'not ranked ' || reason || ': ' || COUNT(*) FROM run_checks WHERE state <> 2 GROUP BY reason;
EOF
lost="$(awk '/^lost/ { print $2 }' "$dir/check.txt")"
checked_accepted="$(awk '/^checked accepted/ { print $3 }' "$dir/check.txt")"
checked_ranked="$(awk '/^checked ranked/ { print $3 }' "$dir/check.txt")"
duplicated="$(awk '/^duplicated/ { print $2 }' "$dir/check.txt")"

# Boards: after board_max_age_ms every server shows what the database holds.
sleep 1.2
ip netns exec dacl-cli "$load_bin" boards --ca "$tls/ca.pem" --server-name "$name" \
  --servers "$net.21:7445,$net.22:7445,$net.23:7445" --game 6 > "$dir/boards.txt" || boards_failed=1
ip netns exec dacl-cli "$load_bin" boards --ca "$tls/ca.pem" --server-name "$name" \
  --servers "$net.21:7445,$net.22:7445,$net.23:7445" --game 5 --modes 2 > "$dir/checked_boards.txt" || boards_failed=1
top_db="$(db_sql "SELECT MAX(value_major) FROM scores WHERE game = 6 AND mode = 1")"

echo
echo "== cluster fault test: 3 servers behind HAProxy, PostgreSQL primary + synchronous standby (pg_auto_failover)"
cat "$dir/faults.txt"
echo "lost                 $lost (answered 200, not stored)"
echo "duplicated           $duplicated (stored more than once)"
awk '/^stored unanswered/ { print "stored, unanswered   " $3 " (stored though no 200 reached the client)" }' "$dir/check.txt"
echo "posts/s through HAProxy: one server $one, three servers $three (as fast as answers come, 32 connections)"
cat "$dir/boards.txt"
echo "recorded runs        $checked_ranked of $checked_accepted answered 200 ranked, checked (game 5, verify require)"
grep "^not ranked" "$dir/check.txt" | sed 's/^/  /' || true
cat "$dir/checked_boards.txt"
echo "the servers' readiness changes and failed storage writes (each answered 503 and re-posted):"
for s in s1 s2 s3; do
  grep -h -e "PostgreSQL unreachable" -e "PostgreSQL reachable again" -e "outcome unknown" "$dir/$s/server.log" |
    sed -e "s/^[^ ]* driftace-server: [a-z]*: //" -e "s/^/  $s /" | head -n 8 || true
  echo "  $s $(grep -c "PostgreSQL write of" "$dir/$s/server.log" || true) failed batch writes"
done
echo "run time             $(($(date +%s) - started)) s"

[ "$lost" = 0 ] || fail "$lost posts answered 200 are not stored"
[ "$duplicated" = 0 ] || fail "$duplicated posts are stored more than once"
[ -z "${boards_failed:-}" ] || fail "the servers' boards disagree"
grep -F "t=a&g=6&m=1 " "$dir/boards.txt" | grep -q "first row: 1 [0-9a-f]* $top_db " || fail "the all-time board does not top at $top_db"
[ "$checked_accepted" -gt 0 ] && [ "$checked_ranked" = "$checked_accepted" ] ||
  fail "$checked_ranked of $checked_accepted recorded runs answered 200 ranked"
for type in a w; do
  grep -F "t=$type&g=5&m=2 " "$dir/checked_boards.txt" | grep -q "agree, $checked_ranked rows, $checked_ranked checked" ||
    fail "not every server's board of game 5 shows the $checked_ranked checked runs"
done
echo "cluster fault test passed"
