#!/bin/sh
# The demo: builds the daemon, the test connection server and the sample V5
# plugin, lays out a base directory under the build tree and runs the server
# and the agent side by side on loopback, in the foreground. The agent's base
# directory is the directory of its executable, so it never touches an
# installation under /usr/local/sa; the override address file names the test
# server, so no other address is tried. Ctrl-C stops both.
#
# What you see: the server's line per packet (201 key exchange, 401 agent id,
# 501 server list, 402 configuration, then 801 heartbeats and the plugin's 301
# data), and the agent's state moves from its log.
#
# Options (environment): SA_BUILD_DIR (build), SA_DEMO_ADDR (127.0.0.1),
# SA_DEMO_PLUGIN=0 to run without the sample plugin, SAMPLE_PLUGIN_OPTS for
# the plugin's own options. Arguments go to the agent.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

JOBS=$(nproc 2>/dev/null || echo 2)
BUILD=${SA_BUILD_DIR:-build}
ADDR=${SA_DEMO_ADDR:-127.0.0.1}
PLUGIN=${SA_DEMO_PLUGIN:-1}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$JOBS" --target brisca-agent tulip-conn-server sample-v5-plugin

BASE="$PWD/$BUILD/agent-base"
mkdir -p "$BASE/log" "$BASE/plugins/tmp" "$BASE/zuzazevu"
cp "$BUILD/agent/brisca-agent" "$BASE/brisca-agent"
echo "$ADDR" >"$BASE/zuzazevu/test_fix_conn_set.cnf"
# The machine's control groups are left alone (agent/cgroup/bench measures them).
echo "switch=0" >"$BASE/zuzazevu/cgroup_ctl_setting.cfg"

# The server's remote configuration: a short heartbeat interval and, with the
# plugin, the sample V5 plugin as plugin 1001 under its own digest.
CONF="$BASE/demo_remote_conf.json"
PLUGINS=""
if [ "$PLUGIN" = 1 ]; then
    cp "$BUILD/tools/sample_plugins/sample-v5-plugin" "$BASE/plugins/sap1001"
    MD5=$(md5sum "$BASE/plugins/sap1001" | cut -d' ' -f1)
    PLUGINS="{\"id\": 1001, \"version\": 1, \"md5\": \"$MD5\", \"cpu_limit\": 20, \"mem_limit\": 200}"
    echo "plugin 1001: $BASE/plugins/sap1001 md5 $MD5"
fi
cat >"$CONF" <<EOF
{"global_cnf_ver": 1, "hb_interval": 5, "idc_id": 1, "conn_set_id": 1, "mana_zone_id": 1,
 "plugins": [$PLUGINS], "schedule": []}
EOF

echo "base directory: $BASE (logs in $BASE/log); server $ADDR:9988"
SERVER_LOG="$BASE/log/conn-server.jsonl"
AGENT_LOG="$BASE/log/brisca-agent-v5.log"
: >"$SERVER_LOG"
[ -f "$AGENT_LOG" ] && mv "$AGENT_LOG" "$AGENT_LOG.prev"
: >"$AGENT_LOG"
"$BUILD/tools/conn_server/tulip-conn-server" -l "$ADDR" --conf "$CONF" >"$SERVER_LOG" &
server=$!
# The agent checks its server once at start and exits when nothing listens,
# so it starts only once the server says it listens (at most 10 s).
tries=0
until grep -q '"event":"listening"' "$SERVER_LOG"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
        echo "the test server did not start listening on $ADDR:9988" >&2
        kill -TERM "$server" 2>/dev/null || true
        exit 1
    fi
    sleep 0.1
done
# The sample plugin sends one 1 KiB user-data package a second.
SAMPLE_PLUGIN_OPTS=${SAMPLE_PLUGIN_OPTS:--r 1 -z 1024} "$BASE/brisca-agent" -n "$@" &
agent=$!

# Both views end by themselves when the agent has gone.
tail --pid="$agent" -n +1 -F "$SERVER_LOG" 2>/dev/null |
    sed -u -n 's/^{"t":[0-9.]*,"conn":\([0-9]*\),.*"cmd":\([0-9]*\),.*"answer":"\([a-z-]*\)".*/server: link \1 got cmd \2, answered \3/p' &
tail --pid="$agent" -n +1 -F "$AGENT_LOG" 2>/dev/null |
    grep --line-buffered -E 'turn from|first hb|connect ok|plugin' &

stop() {
    kill -TERM "$agent" 2>/dev/null || true
    wait "$agent" 2>/dev/null || true
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
}
trap 'stop; exit 0' INT TERM
wait "$agent" || true
stop
