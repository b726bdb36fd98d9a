#!/usr/bin/env bash
# Fleet benchmark of tulip-conn-server: one server instance against
# tulip-agent-sim agents that each run the full bring-up (key exchange
# included) and then heartbeat every second. Measures the server's CPU and
# memory while it carries them, restarts it, and measures how fast every agent
# is back in the normal state.
#
#   tools/conn_server/bench/fleet_bench.sh [agents] [hold-seconds] [build-dir]
#
# Only the two processes it starts are ever signalled, by their pids. Both
# listen and connect on loopback only, and the simulator ends by itself.
set -euo pipefail

AGENTS=${1:-10000}
HOLD=${2:-20}
BUILD=${3:-build}
BIN="$BUILD/tools/conn_server"
ADDR=127.0.12.200
WORK=$(mktemp -d)
SRV_PID=
SIM_PID=
cleanup() {
  for p in $SIM_PID $SRV_PID; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

start_server() {
  "$BIN/tulip-conn-server" -l "$ADDR" --quiet --max-conns $((AGENTS + 100)) >>"$WORK/server.out" 2>&1 &
  SRV_PID=$!
}

# Waits (at most $2 seconds) until the simulator's last stats line shows
# every agent normal; prints the elapsed milliseconds.
wait_all_normal() {
  local since=$1 limit=$2 t0 now
  t0=$(date +%s%N)
  while :; do
    if tail -n 1 "$WORK/sim.out" | grep -q "\"normal\":$AGENTS,"; then
      if [ "$(wc -l <"$WORK/sim.out")" -gt "$since" ]; then break; fi
    fi
    now=$(date +%s%N)
    if [ $(((now - t0) / 1000000000)) -ge "$limit" ]; then
      echo "not all agents normal after ${limit}s" >&2
      tail -n 2 "$WORK/sim.out" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo $((($(date +%s%N) - t0) / 1000000))
}

# CPU ticks (user + system) and resident kilobytes of a pid.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

measure() {
  local label=$1 t0 t1 s0 s1 hz
  hz=$(getconf CLK_TCK)
  t0=$(ticks "$SRV_PID"); s0=$(ticks "$SIM_PID")
  sleep "$HOLD"
  t1=$(ticks "$SRV_PID"); s1=$(ticks "$SIM_PID")
  echo "$label: server CPU $(awk -v d=$((t1 - t0)) -v h="$hz" -v s="$HOLD" 'BEGIN {printf "%.1f", 100 * d / h / s}')% of one core," \
       "server RSS $(rss_kb "$SRV_PID") KiB; simulator CPU $(awk -v d=$((s1 - s0)) -v h="$hz" -v s="$HOLD" 'BEGIN {printf "%.1f", 100 * d / h / s}')%," \
       "simulator RSS $(rss_kb "$SIM_PID") KiB"
}

start_server
sleep 0.5
"$BIN/tulip-agent-sim" -s "$ADDR:9988" --source-base 127.13.0.1 -n "$AGENTS" --hb-interval 1 \
  --ramp-ms 3000 --reconnect-ms 500 --duration $((4 * HOLD + 240)) --stats 1 >"$WORK/sim.out" 2>&1 &
SIM_PID=$!

ms=$(wait_all_normal 0 120)
echo "agents: $AGENTS; first bring-up of all (3 s ramp): ${ms} ms"
measure "steady, heartbeat every 1 s"

kill "$SRV_PID"; wait "$SRV_PID" || true
lines=$(wc -l <"$WORK/sim.out")
start_server
ms=$(wait_all_normal "$lines" 120)
echo "restart: all $AGENTS agents normal again ${ms} ms after the new server started" \
     "($(awk -v n="$AGENTS" -v m="$ms" 'BEGIN {printf "%.0f", n * 1000 / m}') bring-ups/s," \
     "reconnect delay 0.5-1 s included)"
measure "after the restart"
tail -n 1 "$WORK/sim.out"
