#!/usr/bin/env bash
# Relay benchmark of the whole path: the sample V5 plugin sends 1 KiB user
# data packages as fast as asked, the daemon relays them (encrypted and
# compressed as its link is set up) to the test connection server, and the
# server's answers go back to the plugin. Reports the packages per second the
# server received, the bytes each took on the wire, the agent's CPU per
# package (read from /proc) and resident memory, and the floor measured in the
# same run by relay_floor (the same bytes through raw sockets, LZ4 and the
# cipher alone, once the agent and the server are stopped), with the agent's
# CPU per package as a multiple of it and both sides' time outside the kernel.
# On a virtual machine the kernel's share of both moves with the load (a busy
# machine makes loopback sends cheaper), so the time outside the kernel is
# the steadier comparison.
#
#   agent/plugin/bench/relay_bench.sh [rate-per-second] [seconds] [build-dir]
#
# The answers' round trip (from the plugin's send to the answer's arrival,
# from the plugin's lines of the measured seconds) is the latency to watch at
# low rates. RELAY_ADDR picks the loopback address the server listens on.
# The agent's own processor budget (self_cpu_limit, 20 % by default) is off
# so that the relay itself is measured; RELAY_CPU_LIMIT=20 measures the agent
# as shipped.
# RELAY_PERF=file also records a perf call-graph profile of the agent over
# the measured seconds (read it with perf report -i file); RELAY_STRACE=file
# counts the agent's system calls instead (RELAY_SYSCALLS=1: only their number,
# context switches and page faults, per package); RELAY_MALLOCS=1 counts its calls
# of malloc (after "perf probe -x <libc> --add malloc", as root).
#
# Everything runs on loopback in a temporary base directory (the agent's base
# is its executable's directory). Only the server and agent pids this script
# started are signalled; the agent closes its own plugin.
set -euo pipefail

RATE=${1:-5000}
SECS=${2:-10}
BUILD=${3:-build}
ADDR=${RELAY_ADDR:-127.0.47.200}  # a loopback address of the caller's block
BASE=$(mktemp -d)
SRV_PID=
AGENT_PID=
cleanup() {
  for p in $AGENT_PID $SRV_PID; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${RELAY_KEEP:-}" ] && cp -r "$BASE/log" "$RELAY_KEEP"; rm -rf "$BASE"
}
trap cleanup EXIT

mkdir -p "$BASE/log" "$BASE/plugins/tmp" "$BASE/zuzazevu"
cp "$BUILD/agent/brisca-agent" "$BASE/brisca-agent"
cp "$BUILD/tools/sample_plugins/sample-v5-plugin" "$BASE/plugins/sap1001"
echo "$ADDR" >"$BASE/zuzazevu/test_fix_conn_set.cnf"
# The machine's control groups are left alone (agent/cgroup/bench measures them).
echo "switch=0" >"$BASE/zuzazevu/cgroup_ctl_setting.cfg"
printf 'self_cpu_limit\t\t%s\n' "${RELAY_CPU_LIMIT:-0}" >"$BASE/zuzazevu/brisca-agent-v5.cnf"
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

stat_of() { grep '"event":"stats"' "$BASE/server.out" | tail -n 1 | sed "s/.*\"$1\":\([0-9]*\).*/\1/"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
sys_ticks() { awk '{print $15}' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

sleep 2  # let the rate settle after the bring-up
P0=$(stat_of packets); B0=$(stat_of bytes); C0=$(cpu_ticks "$AGENT_PID"); K0=$(sys_ticks "$AGENT_PID"); T0=$(date +%s%N)
if [ -n "${RELAY_PERF:-}" ]; then
  # Where the agent's time goes: a call-graph profile of the agent alone.
  perf record --call-graph dwarf,16384 -F 999 -o "$RELAY_PERF" -p "$AGENT_PID" -- sleep "$SECS" >/dev/null 2>&1
elif [ -n "${RELAY_MALLOCS:-}" ]; then
  perf stat -x, -e probe_libc:malloc -o "$BASE/mallocs.txt" -p "$AGENT_PID" -- sleep "$SECS" \
    >/dev/null 2>&1
elif [ -n "${RELAY_SYSCALLS:-}" ]; then
  perf stat -x, -e raw_syscalls:sys_enter,context-switches,page-faults \
    -e syscalls:sys_enter_epoll_wait,syscalls:sys_enter_recvfrom,syscalls:sys_enter_sendto \
    -e syscalls:sys_enter_getrandom -o "$BASE/syscalls.txt" \
    -p "$AGENT_PID" -- sleep "$SECS" >/dev/null 2>&1
elif [ -n "${RELAY_STRACE:-}" ]; then
  timeout "$SECS" strace -c -o "$RELAY_STRACE" -p "$AGENT_PID" >/dev/null 2>&1 || true
else
  sleep "$SECS"
fi
sleep 1.1  # the server prints its counters each second
P1=$(stat_of packets); B1=$(stat_of bytes); C1=$(cpu_ticks "$AGENT_PID"); K1=$(sys_ticks "$AGENT_PID"); T1=$(date +%s%N)
RSS=$(rss_kib "$AGENT_PID")
# Where the resident memory lies while relaying: anonymous and file pages,
# then each mapping of 64 KiB or more (anonymous ones by their size, so the
# buffer-pair pool and the package blocks can be told apart).
awk '/^(RssAnon|RssFile|VmHWM):/ { printf "agent %s %d KiB\n", $1, $2 }' "/proc/$AGENT_PID/status" \
  >"$BASE/smaps.txt"
awk '/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "" }
     /^Size:/ && name == "" { name = sprintf("[anon %d KiB]", $2) }
     /^Rss:/ && $2 >= 64 { printf "  %6d KiB  %s\n", $2, name }' "/proc/$AGENT_PID/smaps" |
  sort -rn | head -12 >>"$BASE/smaps.txt"
HZ=$(getconf CLK_TCK)
awk -v p="$((P1 - P0))" -v b="$((B1 - B0))" -v c="$((C1 - C0))" -v k="$((K1 - K0))" \
    -v ns="$((T1 - T0))" -v hz="$HZ" -v rate="$RATE" -v rss="$RSS" 'BEGIN {
  s = ns / 1e9; pps = p / s; if (p == 0) p = 1;
  printf "asked %d pkg/s of 1 KiB: server got %.0f pkg/s (%.0f bytes each on the wire); " \
         "agent CPU %.1f%% = %.2f us per package (%.2f in the kernel); agent RSS %.1f MiB\n",
         rate, pps, b / p, 100 * c / hz / s, 1e6 * c / hz / p, 1e6 * k / hz / p, rss / 1024 }' \
  | tee "$BASE/agent.txt"
cat "$BASE/smaps.txt"
grep '^rtt ' "$BASE/sap1001.out" | tail -n "$SECS" | awk -F'[ =]' '{ n += $3; s += $3 * $5; if ($7 > m) m = $7 }
  END { if (n) printf "answer round trip: mean %.0f us, max %d us over %d answers\n", s / n, m, n }'
if [ -n "${RELAY_SYSCALLS:-}" ]; then
  awk -F, -v p="$((P1 - P0))" '/sys_enter|context-switches|page-faults/ && $1 != "" {
    printf "agent %s: %.3f per package\n", $3, $1 / p }' "$BASE/syscalls.txt"
fi
if [ -n "${RELAY_MALLOCS:-}" ]; then
  M=$(awk -F, '/probe_libc:malloc/ {print $1}' "$BASE/mallocs.txt")
  awk -v m="$M" -v p="$((P1 - P0))" 'BEGIN { printf "agent malloc calls: %d, %.4f per package\n", m, m / p }'
fi

kill "$AGENT_PID"
for _ in $(seq 100); do kill -0 "$AGENT_PID" 2>/dev/null || break; sleep 0.1; done
AGENT_PID=
for _ in $(seq 50); do grep -q "agent closed" "$BASE/sap1001.out" 2>/dev/null && break; sleep 0.1; done
grep -h "agent closed" "$BASE/sap1001.out" 2>/dev/null || true
kill "$SRV_PID"
wait "$SRV_PID" 2>/dev/null || true
SRV_PID=

# The floor, in the same run once the agent, its plugin and the server are
# gone (each side measured with only its own peers running): the same bytes
# (the agent's wire size per package) at the same rate through raw sockets,
# LZ4 and the cipher in one thread (relay_floor.cpp). This machine's costs
# vary from run to run, so the floor is the median of three.
WIRE=$(sed 's/.*(\([0-9]*\) bytes each.*/\1/' "$BASE/agent.txt")
GOT=$(sed 's/.*server got \([0-9]*\) pkg.*/\1/' "$BASE/agent.txt")
for i in 1 2 3; do
  "$BUILD/agent/plugin/relay_floor" $((GOT * 4)) 1024 "$WIRE" "$GOT"
done | sort -t' ' -k2 -n | tee "$BASE/floors.txt" | sed -n 2p | tee "$BASE/floor.txt"
AGENT_US=$(sed 's/.*= \([0-9.]*\) us per package.*/\1/' "$BASE/agent.txt")
AGENT_K=$(sed 's/.*package (\([0-9.]*\) in the kernel.*/\1/' "$BASE/agent.txt")
FLOOR_US=$(sed 's/^floor \([0-9.]*\) us.*/\1/' "$BASE/floor.txt")
FLOOR_K=$(sed 's/^floor [0-9.]* us per package (\([0-9.]*\) in the kernel.*/\1/' "$BASE/floor.txt")
awk -v a="$AGENT_US" -v ak="$AGENT_K" -v f="$FLOOR_US" -v fk="$FLOOR_K" 'BEGIN {
  printf "agent CPU per package = %.2f x the floor (median of 3); outside the kernel %.2f us " \
         "against %.2f us\n", a / f, a - ak, f - fk }'

