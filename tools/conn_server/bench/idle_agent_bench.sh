#!/bin/sh
# The agent against the local test server, idle but heartbeating every second:
# time from process start to the first heartbeat, then resident memory and
# processor share over a while. A measurement, not a test.
# Usage: idle_agent_bench.sh [seconds=60] [build-dir=build] [address=127.0.13.1]
set -eu
cd "$(dirname "$0")/../../.."
SECS=${1:-60}
BUILD=${2:-build}
ADDR=${3:-127.0.13.1}
for t in agent/brisca-agent tools/conn_server/tulip-conn-server; do
    [ -x "$BUILD/$t" ] || { echo "build $BUILD/$t first" >&2; exit 1; }
done

DIR=$(mktemp -d /tmp/sa_idle_bench.XXXXXX)
BASE="$DIR/base"
mkdir -p "$BASE/log" "$BASE/plugins/tmp" "$BASE/zuzazevu"
cp "$BUILD/agent/brisca-agent" "$BASE/"
echo "$ADDR" >"$BASE/zuzazevu/test_fix_conn_set.cnf"
# The machine's control groups are left alone (agent/cgroup/bench measures them).
echo "switch=0" >"$BASE/zuzazevu/cgroup_ctl_setting.cfg"
cat >"$DIR/conf.json" <<EOF
{"global_cnf_ver": 1, "hb_interval": 1, "idc_id": 1, "conn_set_id": 1, "mana_zone_id": 1,
 "plugins": [], "schedule": []}
EOF

"$BUILD/tools/conn_server/tulip-conn-server" -l "$ADDR" --conf "$DIR/conf.json" >"$DIR/server.jsonl" &
server=$!
cleanup() {
    [ -n "${agent:-}" ] && kill -TERM "$agent" 2>/dev/null && wait "$agent" 2>/dev/null
    kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$DIR"
}
trap cleanup EXIT INT TERM
# The server is up once it has said so.
i=0
until grep -q '"listening"' "$DIR/server.jsonl" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "server did not start" >&2; exit 1; }
    sleep 0.05
done

T0=$(date +%s.%N)
"$BASE/brisca-agent" -n >/dev/null 2>&1 &
agent=$!
i=0
until grep -q '"cmd":801' "$DIR/server.jsonl"; do
    i=$((i + 1)); [ $i -lt 400 ] || { echo "no heartbeat in 20 s" >&2; exit 1; }
    sleep 0.05
done
T1=$(grep -m1 '"cmd":801' "$DIR/server.jsonl" | sed 's/^{"t":\([0-9.]*\),.*/\1/')

ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$agent/stat"; }
HB0=$(grep -c '"cmd":801' "$DIR/server.jsonl")
C0=$(ticks)
sleep "$SECS"
C1=$(ticks)
HB1=$(grep -c '"cmd":801' "$DIR/server.jsonl")
RSS=$(awk '/^VmRSS:/ { print $2 }' "/proc/$agent/status")
HWM=$(awk '/^VmHWM:/ { print $2 }' "/proc/$agent/status")
ANON=$(awk '/^RssAnon:/ { print $2 }' "/proc/$agent/status")
FILE=$(awk '/^RssFile:/ { print $2 }' "/proc/$agent/status")
HZ=$(getconf CLK_TCK)
awk -v t0="$T0" -v t1="$T1" -v c0="$C0" -v c1="$C1" -v hz="$HZ" -v s="$SECS" \
    -v rss="$RSS" -v hwm="$HWM" -v anon="$ANON" -v file="$FILE" -v hb=$((HB1 - HB0)) 'BEGIN {
    printf "start to first heartbeat: %.3f s (goal < 0.5 s)\n", t1 - t0
    printf "heartbeating agent over %d s (%d heartbeats): resident %d KiB (peak %d KiB), cpu %.3f%% of one core (goals: < 9216 KiB, < 0.5%%)\n", s, hb, rss, hwm, 100 * (c1 - c0) / hz / s
    printf "of that: own anonymous %d KiB (goal < 2048 KiB), file pages %d KiB\n", anon, file
}'
# Where the resident memory lies: the largest mappings.
awk '/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anon]" }
     /^Rss:/ && $2 >= 64 { printf "  %6d KiB  %s\n", $2, name }' "/proc/$agent/smaps" |
    sort -rn | head -8
