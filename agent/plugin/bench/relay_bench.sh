#!/usr/bin/env bash
# Relay benchmark of the whole path: the sample V5 plugin sends 1 KiB user
# data packages as fast as asked, the daemon relays them (encrypted and
# compressed as its link is set up) to the test connection server, and the
# server's answers go back to the plugin. Reports the packages per second the
# server received and the agent's CPU per package, read from /proc.
#
#   agent/plugin/bench/relay_bench.sh [rate-per-second] [seconds] [build-dir]
#
# Everything runs on loopback in a temporary base directory (the agent's base
# is its executable's directory). Only the server and agent pids this script
# started are signalled; the agent closes its own plugin.
set -euo pipefail

RATE=${1:-5000}
SECS=${2:-10}
BUILD=${3:-build}
ADDR=127.0.47.200
BASE=$(mktemp -d)
SRV_PID=
AGENT_PID=
cleanup() {
  for p in $AGENT_PID $SRV_PID; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$BASE"
}
trap cleanup EXIT

mkdir -p "$BASE/log" "$BASE/plugins/tmp" "$BASE/zuzazevu"
cp "$BUILD/agent/brisca-agent" "$BASE/brisca-agent"
cp "$BUILD/tools/sample_plugins/sample-v5-plugin" "$BASE/plugins/sap1001"
echo "$ADDR" >"$BASE/zuzazevu/test_fix_conn_set.cnf"
MD5=$(md5sum "$BASE/plugins/sap1001" | cut -d' ' -f1)
cat >"$BASE/conf.json" <<CONF
{"global_cnf_ver": 1, "hb_interval": 5, "idc_id": 1, "conn_set_id": 1, "mana_zone_id": 1,
 "plugins": [{"id": 1001, "version": 1, "md5": "$MD5", "cpu_limit": 100, "mem_limit": 500}],
 "schedule": []}
CONF

"$BUILD/tools/conn_server/tulip-conn-server" -l "$ADDR" --conf "$BASE/conf.json" --quiet \
  --stats 1 >"$BASE/server.out" 2>&1 &
SRV_PID=$!
for _ in $(seq 100); do grep -q '"listening"' "$BASE/server.out" && break; sleep 0.1; done
SAMPLE_PLUGIN_OPTS_1001="-r $RATE -z 1024 -q -b 1" SAMPLE_PLUGIN_LOG="$BASE" \
  "$BASE/brisca-agent" -n >/dev/null 2>&1 &
AGENT_PID=$!

for _ in $(seq 300); do
  grep -q "plugin id\[1001\] become normal" "$BASE/log/brisca-agent-v5.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "become normal" "$BASE/log/brisca-agent-v5.log" || { echo "plugin never became normal"; exit 1; }

packets() { grep '"event":"stats"' "$BASE/server.out" | tail -n 1 | sed 's/.*"packets":\([0-9]*\).*/\1/'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

sleep 2  # let the rate settle after the bring-up
P0=$(packets); C0=$(cpu_ticks "$AGENT_PID"); T0=$(date +%s%N)
sleep "$SECS"
P1=$(packets); C1=$(cpu_ticks "$AGENT_PID"); T1=$(date +%s%N)
HZ=$(getconf CLK_TCK)
awk -v p="$((P1 - P0))" -v c="$((C1 - C0))" -v ns="$((T1 - T0))" -v hz="$HZ" -v rate="$RATE" 'BEGIN {
  s = ns / 1e9; pps = p / s;
  printf "asked %d pkg/s of 1 KiB: server got %.0f pkg/s; agent CPU %.1f%% = %.1f us per package\n",
         rate, pps, 100 * c / hz / s, (p > 0 ? 1e6 * c / hz / p : 0) }'

kill "$AGENT_PID"
for _ in $(seq 100); do kill -0 "$AGENT_PID" 2>/dev/null || break; sleep 0.1; done
AGENT_PID=
grep -h "agent closed" "$BASE/sap1001.out" 2>/dev/null || true
