#!/bin/sh
# Draining the data cache after an outage: the test server refuses the first
# N data packages of the sample V5 plugin (they go to the cache), then
# behaves; measured are the time from the first accepted package until every
# package has arrived, the replay pace, and the agent's processor share over
# that time. A measurement, not a test.
#
# The default fills the default 12 MiB cache: a user-data package of 1 KiB
# content is kept in 1134 bytes (head, record fields, content), so 11096 of
# them fit. More refused packages than fit are lost (and counted), and the
# bench would wait for them in vain.
# Usage: outage_drain_bench.sh [refused=11096] [build-dir=build] [address=127.0.14.9]
set -eu
cd "$(dirname "$0")/../../.."
N=${1:-11096}
BUILD=${2:-build}
ADDR=${3:-127.0.14.9}
for t in agent/brisca-agent tools/conn_server/tulip-conn-server tools/sample_plugins/sample-v5-plugin; do
    [ -x "$BUILD/$t" ] || { echo "build $BUILD/$t first" >&2; exit 1; }
done
TOTAL=$((N + 100))

DIR=$(mktemp -d /tmp/sa_drain_bench.XXXXXX)
BASE="$DIR/base"
mkdir -p "$BASE/log" "$BASE/plugins/tmp" "$BASE/zuzazevu"
cp "$BUILD/agent/brisca-agent" "$BASE/"
cp "$BUILD/tools/sample_plugins/sample-v5-plugin" "$BASE/plugins/sap1001"
MD5=$(md5sum "$BASE/plugins/sap1001" | cut -d' ' -f1)
echo "$ADDR" >"$BASE/zuzazevu/test_fix_conn_set.cnf"
# The machine's control groups are left alone (agent/cgroup/bench measures them).
echo "switch=0" >"$BASE/zuzazevu/cgroup_ctl_setting.cfg"
cat >"$DIR/conf.json" <<EOF
{"global_cnf_ver": 1, "hb_interval": 5, "idc_id": 1, "conn_set_id": 1, "mana_zone_id": 1,
 "plugins": [{"id": 1001, "version": 1, "md5": "$MD5", "cpu_limit": 90, "mem_limit": 200}],
 "schedule": []}
EOF

"$BUILD/tools/conn_server/tulip-conn-server" -l "$ADDR" --conf "$DIR/conf.json" \
    --error 301=15010 --misbehave-limit "$N" >"$DIR/server.jsonl" &
server=$!
cleanup() {
    [ -n "${agent:-}" ] && kill -TERM "$agent" 2>/dev/null && wait "$agent" 2>/dev/null
    kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$DIR"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
i=0
until grep -q '"listening"' "$DIR/server.jsonl" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "server did not start" >&2; exit 1; }
    sleep 0.05
done

# 1 KiB packages as fast as the plugin's pacing allows.
SAMPLE_PLUGIN_OPTS="-r 1000 -z 1024 -n $TOTAL" "$BASE/brisca-agent" -n >/dev/null 2>&1 &
agent=$!
ok() { grep '"cmd":301' "$DIR/server.jsonl" | grep -c '"answer":"ok"' || true; }
ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$agent/stat"; }
# Refusing N packages takes a while: a minute, plus 50 ms per package.
i=0
until [ "$(ok)" -gt 0 ]; do
    i=$((i + 1)); [ $i -lt $((1200 + N)) ] || { echo "nothing accepted in $((60 + N / 20)) s" >&2; exit 1; }
    sleep 0.05
done
C0=$(ticks)
i=0
until [ "$(ok)" -ge "$TOTAL" ]; do
    i=$((i + 1)); [ $i -lt 12000 ] || { echo "not drained in 600 s: $(ok) of $TOTAL" >&2; exit 1; }
    sleep 0.05
done
C1=$(ticks)
HZ=$(getconf CLK_TCK)
grep '"cmd":301' "$DIR/server.jsonl" | grep '"answer":"ok"' |
    sed 's/^{"t":\([0-9.]*\),.*/\1/' | awk -v n="$N" -v total="$TOTAL" -v c0="$C0" -v c1="$C1" -v hz="$HZ" '
    NR == 1 { t0 = $1 } { t1 = $1 }
    END {
        d = t1 - t0
        printf "drained %d cached packages (%d delivered in all) in %.2f s: %.0f packages/s (pace 10 per 40 ms = 250/s); agent cpu %.1f%% of one core\n", n, total, d, total / d, 100 * (c1 - c0) / hz / d
    }'
