#!/usr/bin/env bash
# Processor confinement, measured (figures, not assertions):
#
#   plugin: the sample V5 plugin spins the processor between its heartbeats
#           (-k); the agent puts it in its own control group with a quota of
#           CPU percent of one processor. Reports the plugin's share of one
#           processor over the measured seconds against the quota.
#   agent:  the plugin sends 1 KiB user data as fast as asked, which keeps
#           the agent busy relaying; the agent's own budget (20 % of one
#           processor) makes its loop sleep. Reports the agent's share and
#           how often the budget was hit, against the limit. No groups.
#
#   agent/cgroup/bench/confine_bench.sh plugin|agent [seconds=20] [cpu%=30|rate=20000] [build-dir=build]
#
# The groups go below the script's own groups ("parent=self/<unique>") and
# are removed at the end. Loopback only, a temporary base directory; only
# the server and agent pids this script started are signalled (the agent
# stops its plugin).
set -euo pipefail

MODE=${1:-plugin}
SECS=${2:-20}
ARG=${3:-}
BUILD=${4:-build}
ADDR=127.0.104.200
BASE=$(mktemp -d)
TOP=sa-bench-$$
SRV_PID=
AGENT_PID=
cleanup() {
  for p in $AGENT_PID $SRV_PID; do kill "$p" 2>/dev/null || true; done
  for p in $AGENT_PID $SRV_PID; do
    for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  # The test groups, deepest first, in every hierarchy they were made in.
  find /sys/fs/cgroup -depth -type d -name "$TOP" 2>/dev/null | while read -r d; do
    find "$d" -depth -type d -exec rmdir {} \; 2>/dev/null || true
  done
  [ -n "${KEEP_BASE:-}" ] || rm -rf "$BASE"
}
trap cleanup EXIT
[ -z "${KEEP_BASE:-}" ] || echo "base: $BASE"

mkdir -p "$BASE/log" "$BASE/plugins/tmp" "$BASE/zuzazevu"
cp "$BUILD/agent/brisca-agent" "$BASE/brisca-agent"
cp "$BUILD/tools/sample_plugins/sample-v5-plugin" "$BASE/plugins/sap1001"
echo "$ADDR" >"$BASE/zuzazevu/test_fix_conn_set.cnf"
printf 'ulLogLevel\t\t8\n' >"$BASE/zuzazevu/brisca-agent-v5.cnf"
MD5=$(md5sum "$BASE/plugins/sap1001" | cut -d' ' -f1)
cat >"$BASE/conf.json" <<CONF
{"global_cnf_ver": 1, "hb_interval": 5, "idc_id": 1, "conn_set_id": 1, "mana_zone_id": 1,
 "plugins": [{"id": 1001, "version": 1, "md5": "$MD5", "cpu_limit": 1000, "mem_limit": 1000}],
 "schedule": []}
CONF
if [ "$MODE" = plugin ]; then
  CPU=${ARG:-30}
  printf 'plugin=sap1001\nparent=self/%s\ncpu=%s\n' "$TOP" "$CPU" \
    >"$BASE/zuzazevu/cgroup_ctl_setting.cfg"
  OPTS="-r 0 -b 1 -k"
else
  RATE=${ARG:-20000}
  printf 'switch=0\n' >"$BASE/zuzazevu/cgroup_ctl_setting.cfg"
  OPTS="-r $RATE -z 1024 -q -b 1"
fi

"$BUILD/tools/conn_server/tulip-conn-server" -l "$ADDR" --conf "$BASE/conf.json" --quiet \
  >"$BASE/server.out" 2>&1 &
SRV_PID=$!
for _ in $(seq 100); do grep -q '"listening"' "$BASE/server.out" && break; sleep 0.1; done
SAMPLE_PLUGIN_OPTS_1001="$OPTS" SAMPLE_PLUGIN_LOG="$BASE" "$BASE/brisca-agent" -n >/dev/null 2>&1 &
AGENT_PID=$!
LOG="$BASE/log/brisca-agent-v5.log"
for _ in $(seq 300); do
  grep -q "plugin id\[1001\] become normal" "$LOG" 2>/dev/null && break
  sleep 0.1
done
grep -q "become normal" "$LOG" || { echo "plugin never became normal"; exit 1; }
PLUGIN_PID=$(sed -n 's/^plugin 1001 pid \([0-9]*\) connected.*/\1/p' "$BASE/sap1001.out" | tail -n 1)

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
HZ=$(getconf CLK_TCK)
sleep 2  # past the first heartbeats and the attachment
WHO=$AGENT_PID
[ "$MODE" = plugin ] && WHO=$PLUGIN_PID
# The share in 3 s windows (the budget's own window) and over the whole run.
C0=$(ticks "$WHO"); T0=$(date +%s%N)
SERIES=""
CP=$C0; TP=$T0
for _ in $(seq $(( (SECS + 2) / 3 ))); do
  sleep 3
  CN=$(ticks "$WHO"); TN=$(date +%s%N)
  SERIES="$SERIES $(awk -v c="$((CN - CP))" -v ns="$((TN - TP))" -v hz="$HZ" \
    'BEGIN { printf "%.0f", 100 * c / hz / (ns / 1e9) }')"
  CP=$CN; TP=$TN
done
SHARE=$(awk -v c="$((CP - C0))" -v ns="$((TP - T0))" -v hz="$HZ" \
  'BEGIN { printf "%.1f", 100 * c / hz / (ns / 1e9) }')
if [ "$MODE" = plugin ]; then
  GROUP=$(grep -E "^[0-9]+:(cpu|cpu,cpuacct|):" "/proc/$PLUGIN_PID/cgroup" | head -n 1 | cut -d: -f3)
  echo "plugin burning a processor: ${SHARE}% of one processor, quota ${CPU}% (group ${GROUP});" \
       "per 3 s:${SERIES}"
else
  echo "agent relaying ${RATE} pkg/s asked: ${SHARE}% of one processor, budget 20%;" \
       "per 3 s:${SERIES}"
fi
