#!/bin/sh
# Installs what is missing, builds the daemon, lays out a base directory under
# the build tree and runs the agent in the foreground (-n). The agent's base
# directory is the directory of its executable, so it never touches an
# installation under /usr/local/sa. Stop it with Ctrl-C or SIGTERM.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

JOBS=$(nproc 2>/dev/null || echo 2)
BUILD=${SA_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$JOBS" --target brisca-agent

BASE="$PWD/$BUILD/agent-base"
mkdir -p "$BASE/log" "$BASE/plugins/tmp" "$BASE/zuzazevu"
cp "$BUILD/agent/brisca-agent" "$BASE/brisca-agent"
if [ "${SA_DEMO_PLUGIN:-0}" = 1 ]; then
    # The sample V5 plugin as plugin 1001; the server's plugin list must name
    # it with this digest for the agent to start it.
    cmake --build "$BUILD" -j "$JOBS" --target sample-v5-plugin
    cp "$BUILD/tools/sample_plugins/sample-v5-plugin" "$BASE/plugins/sap1001"
    echo "plugin 1001: $BASE/plugins/sap1001 md5 $(md5sum "$BASE/plugins/sap1001" | cut -d' ' -f1)"
fi
echo "base directory: $BASE (logs in $BASE/log)"
trap 'kill -TERM "$pid" 2>/dev/null' INT TERM
"$BASE/brisca-agent" -n "$@" &
pid=$!
wait "$pid"
