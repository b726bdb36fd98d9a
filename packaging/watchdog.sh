#!/bin/sh
# watchdog.sh: keeps brisca-agent running and rolls back an upgrade that does
# not work. It lives in the agent's base directory and runs every minute (the
# cron entry, or the watchdog timer under systemd) and whenever the agent
# starts or exits. Each run is short unless an upgrade is on probation, and
# runs never overlap (a lock in zuzazevu/); running it again changes nothing.
#
# Running: the agent holds a write lock on brisca-agent.pid for its life;
# `bin/brisca-ctl status` reads that lock (exit 3: not running, 0: normal,
# 1: running and not normal). No process is ever looked up by name.
#
# Probation: an upgrade of the agent leaves the previous executable in
# brisca-agent-avail-bk. Until the new executable has once been seen in the
# normal state, each run gives it SA_WD_NORMAL_WAIT seconds to get there; an
# attempt fails when the agent is not running for SA_WD_START_WAIT seconds in
# a row, or is not normal in time. After SA_WD_MAX_FAILS failed attempts in a
# row the backup is put back in place and started, and the reason logged to
# log/watchdog.log. An agent seen normal is never rolled back: the backup is
# then recorded as accepted.
#
# Stopping for good: under systemd, `systemctl stop brisca-agent`; elsewhere
# create watchdog.disabled in the base directory before stopping the agent.
#
# Settings (environment, whole seconds or counts):
#   SA_WD_START_WAIT   10   a not-running agent counts as failed after this
#   SA_WD_NORMAL_WAIT  300  time an upgraded agent has to become normal
#   SA_WD_STOP_WAIT    30   time an orderly stop may take before SIGKILL
#   SA_WD_MAX_FAILS    3    failed attempts in a row before the rollback
#   SA_WD_INIT         auto systemd, direct (start the executable) or auto
set -u
umask 022
PATH=/usr/sbin:/usr/bin:/sbin:/bin

BASE=$(cd "$(dirname "$0")" && pwd -P) || exit 1
AGENT="$BASE/brisca-agent"
BACKUP="$BASE/brisca-agent-avail-bk"
CTL="$BASE/bin/brisca-ctl"
PIDFILE="$BASE/brisca-agent.pid"
STATE="$BASE/zuzazevu/watchdog"
LOG="$BASE/log/watchdog.log"
UNIT=brisca-agent.service

# A setting is a whole number, else its default.
num() {
    case "$1" in
        '' | *[!0-9]*) echo "$2" ;;
        *) echo "$1" ;;
    esac
}
START_WAIT=$(num "${SA_WD_START_WAIT:-}" 10)
NORMAL_WAIT=$(num "${SA_WD_NORMAL_WAIT:-}" 300)
STOP_WAIT=$(num "${SA_WD_STOP_WAIT:-}" 30)
MAX_FAILS=$(num "${SA_WD_MAX_FAILS:-}" 3)
INIT=${SA_WD_INIT:-auto}

log() {
    printf '%s watchdog[%s]: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$$" "$*" >>"$LOG"
}

if [ "$INIT" = auto ]; then
    INIT=direct
    if [ -d /run/systemd/system ] && [ "$BASE" = /usr/local/sa/agent ] &&
        systemctl cat "$UNIT" >/dev/null 2>&1; then
        INIT=systemd
    fi
fi

mkdir -p "$BASE/log" && (umask 077 && mkdir -p "$STATE") || exit 1

# A run started by the agent inside its own unit would be stopped with it;
# under systemd the timer's runs do the work.
if [ "$INIT" = systemd ] && grep -q "/$UNIT\$" /proc/self/cgroup 2>/dev/null; then
    exit 0
fi

exec 9>>"$STATE/lock"
flock -n 9 || exit 0

if [ ! -x "$CTL" ]; then
    log "cannot check the agent: $CTL is missing"
    exit 1
fi

# 0 normal, 1 running and not normal, 3 not running.
agent_status() {
    "$CTL" -b "$BASE" status >/dev/null 2>&1
}

# Whether the agent is meant to run: not when disabled here, nor when an
# operator stopped the unit.
wanted() {
    [ -e "$BASE/watchdog.disabled" ] && return 1
    if [ "$INIT" = systemd ]; then
        [ "$(systemctl is-active "$UNIT" 2>/dev/null)" != inactive ]
        return
    fi
    return 0
}

start_agent() {
    if [ "$INIT" = systemd ]; then
        systemctl reset-failed "$UNIT" >/dev/null 2>&1
        systemctl start --no-block "$UNIT"
        return
    fi
    # The agent daemonises itself; it must not inherit the watchdog's lock.
    (cd "$BASE" && exec "$AGENT") 9>&- </dev/null >/dev/null 2>&1
}

# An orderly stop of the pid holding the lock, SIGKILL after STOP_WAIT.
stop_agent() {
    if [ "$INIT" = systemd ]; then
        systemctl stop "$UNIT"
        return
    fi
    agent_status
    [ $? -eq 3 ] && return
    pid=$(tr -d '\000' <"$PIDFILE" 2>/dev/null)
    case "$pid" in '' | *[!0-9]*) return ;; esac
    kill -TERM "$pid" 2>/dev/null
    waited=0
    while [ "$waited" -lt "$STOP_WAIT" ]; do
        agent_status
        [ $? -eq 3 ] && return
        sleep 1
        waited=$((waited + 1))
    done
    agent_status
    [ $? -eq 3 ] || kill -KILL "$pid" 2>/dev/null
}

backup_id() {
    stat -c '%d:%i:%s:%Y' "$BACKUP" 2>/dev/null
}

on_probation() {
    [ -f "$BACKUP" ] && [ "$(backup_id)" != "$(cat "$STATE/accepted" 2>/dev/null)" ]
}

accept() {
    backup_id >"$STATE/accepted"
    rm -f "$STATE/fails"
    log "upgraded agent is normal; kept (backup $BACKUP stays)"
}

# One attempt: 0 when the agent becomes normal in time; otherwise the reason
# is in $why. An agent found not running is started once (the run the agent
# makes as it exits finds it still holding its lock, and sees it go).
attempt() {
    elapsed=0
    down=0
    started=0
    while [ "$elapsed" -lt "$NORMAL_WAIT" ]; do
        agent_status
        case $? in
            0) return 0 ;;
            3)
                if [ "$started" -eq 0 ]; then
                    start_agent
                    started=1
                    continue
                fi
                down=$((down + 1))
                if [ "$down" -ge "$START_WAIT" ]; then
                    why="did not keep running"
                    return 1
                fi
                ;;
            *) down=0 ;;
        esac
        sleep 1
        elapsed=$((elapsed + 1))
    done
    why="not normal within ${NORMAL_WAIT}s"
    return 1
}

rollback() {
    tmp="$BASE/.brisca-agent.rollback"
    if cp -p "$BACKUP" "$tmp" && chmod 0700 "$tmp" && mv -f "$tmp" "$AGENT"; then
        rm -f "$BACKUP" "$STATE/fails" "$STATE/accepted"
        log "rolled back to the previous agent: the upgraded one $why $1 times in a row"
    else
        rm -f "$tmp"
        log "rollback failed: cannot put $BACKUP in place"
    fi
}

probation() {
    fails=$(num "$(cat "$STATE/fails" 2>/dev/null)" 0)
    while [ "$fails" -lt "$MAX_FAILS" ]; do
        if attempt; then
            accept
            return
        fi
        fails=$((fails + 1))
        echo "$fails" >"$STATE/fails"
        log "upgraded agent $why (attempt $fails of $MAX_FAILS)"
        stop_agent
    done
    rollback "$fails"
    start_agent
}

wanted || exit 0
if on_probation; then
    probation
    exit 0
fi
agent_status
if [ $? -eq 3 ]; then
    log "agent not running; starting it"
    start_agent
fi
exit 0
