#!/bin/sh
# The package's whole life in a throwaway root, without chroot and without
# touching the host's dpkg database or /usr/local/sa (dpkg --root with
# chrootless maintainer scripts, which then act on $DPKG_ROOT only):
# install, start the agent (through the installed watchdog) against the test
# connection server on 127.0.105.200, `brisca-ctl status` normal; upgrade to
# a newer build: the operator's settings are kept and the agent is normal
# again; remove: settings and logs stay, programs go; purge: nothing is left.
# Exit 77 (skipped) where dpkg or cpack is missing.
# Usage: install_in_root.sh BUILD_DIR
set -eu
command -v dpkg >/dev/null 2>&1 && command -v cpack >/dev/null 2>&1 || exit 77
build=$(cd "$1" && pwd)
ip=127.0.105.200
tmp=$(mktemp -d)
root=$tmp/root
base=$root/usr/local/sa/agent
ctl=$tmp/brisca-ctl # outlives the package's own
server_pid=""

fail() {
    echo "FAIL: $*"
    [ -f "$base/log/watchdog.log" ] && tail -5 "$base/log/watchdog.log"
    exit 1
}
# Only what this script started: the server by its pid, and an agent left in
# the throwaway root by the pid holding that root's lock.
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    if [ -d "$base" ]; then
        : >"$base/watchdog.disabled"
        pid=$("$ctl" -b "$base" status --json 2>/dev/null |
            sed -n 's/^  "pid": \([0-9][0-9]*\),$/\1/p')
        case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
            "$base"/*) kill -KILL "$pid" ;;
        esac
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

dpkg_root() {
    force=--force-script-chrootless,depends
    [ "$(id -u)" -eq 0 ] || force=$force,not-root
    dpkg --root="$root" --log="$tmp/dpkg.log" "$force" "$@" >>"$tmp/dpkg.out" 2>&1 ||
        { cat "$tmp/dpkg.out"; fail "dpkg $*"; }
}
status() {
    "$ctl" -b "$base" --shm-key 0x5a7e01c8 status >/dev/null 2>&1 && rc=0 || rc=$?
    return "$rc"
}
wait_status() { # wanted exit code, seconds
    i=0
    while [ "$i" -lt $(($2 * 10)) ]; do
        status && rc=0 || rc=$?
        [ "$rc" -eq "$1" ] && return 0
        sleep 0.1
        i=$((i + 1))
    done
    fail "brisca-ctl status did not reach $1 in $2 s (last $rc)"
}
start_agent() {
    SA_WD_INIT=direct "$base/watchdog.sh" || fail "watchdog"
    wait_status 0 30
}

for v in 5.8.9 5.8.10; do
    cpack --config "$build/CPackConfig.cmake" -B "$tmp/$v" -R "$v" \
        >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack $v"; }
done
cp "$build/tools/ctl/brisca-ctl" "$ctl"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"

"$build/tools/conn_server/tulip-conn-server" -l "$ip" --quiet >"$tmp/server.out" 2>&1 &
server_pid=$!

# Install, then the operator points it at the test server and sets the log
# level in the local settings (a conffile, which the agent itself also
# rewrites once its server has given it an id).
dpkg_root -i "$tmp"/5.8.9/brisca-agent_5.8.9_*.deb
[ "$(stat -c %a "$base/zuzazevu")" = 700 ] || fail "zuzazevu mode"
[ "$(stat -c %a "$base/plugins/tmp")" = 700 ] || fail "plugins/tmp mode"
echo "$ip" >"$base/zuzazevu/test_fix_conn_set.cnf"
# A test's agent leaves the machine's control groups alone.
echo "switch=0" >"$base/zuzazevu/cgroup_ctl_setting.cfg"
printf 'ulLogLevel\t\t1\n' >>"$base/zuzazevu/brisca-agent-v5.cnf"
start_agent
grep -q "^ulLogLevel" "$base/zuzazevu/brisca-agent-v5.cnf" || fail "log level setting lost"
echo "installed: agent normal"

# Upgrade: prerm stops the agent, the settings survive as they were, the new
# build runs.
cp "$base/zuzazevu/brisca-agent-v5.cnf" "$tmp/settings"
dpkg_root -i "$tmp"/5.8.10/brisca-agent_5.8.10_*.deb
dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Version}' brisca-agent | grep -qx 5.8.10 ||
    fail "version after the upgrade"
cmp -s "$tmp/settings" "$base/zuzazevu/brisca-agent-v5.cnf" || fail "settings not kept"
[ ! -e "$base/zuzazevu/brisca-agent-v5.cnf.dpkg-new" ] || fail "upgrade asked about settings"
start_agent
echo "upgraded: settings kept, agent normal"

# Remove: the agent is stopped, programs go, settings and logs stay.
dpkg_root -r brisca-agent
wait_status 3 5
if [ -e "$base/brisca-agent" ] || [ -e "$base/bin/brisca-ctl" ]; then fail "programs left"; fi
[ -f "$base/zuzazevu/brisca-agent-v5.cnf" ] || fail "settings removed"
[ -f "$base/log/brisca-agent-v5.log" ] || fail "log removed"
echo "removed: settings and logs kept"

# Purge: nothing of the package or the agent is left in the root.
dpkg_root -P brisca-agent
left=$(find "$root" -path "$root/var" -prune -o ! -path "$root" -print)
[ -z "$left" ] || fail "left behind after purge: $left"
echo "purged: nothing left"
