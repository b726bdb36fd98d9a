#!/bin/sh
# The systemd units pass `systemd-analyze verify`, pointed at a copy of an
# installation in a temporary directory (verify checks that the programs
# exist). Keys that older systemd versions do not know are the only warnings
# allowed. Exit 77 (skipped) where systemd-analyze is missing.
# Usage: verify_units.sh UNIT_DIR
set -eu
command -v systemd-analyze >/dev/null 2>&1 || exit 77
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/sa/agent"
for f in brisca-agent watchdog.sh; do
    cp /bin/true "$tmp/sa/agent/$f"
done
for f in "$src"/*.service "$src"/*.timer; do
    sed "s#/usr/local/sa#$tmp/sa#g" "$f" >"$tmp/$(basename "$f")"
done
cd "$tmp"
out=$(systemd-analyze verify --man=no ./*.service ./*.timer 2>&1) || {
    echo "$out"
    exit 1
}
unexpected=$(printf '%s\n' "$out" | grep -v "Unknown key 'Restart\(Steps\|MaxDelaySec\)'" | grep . || true)
if [ -n "$unexpected" ]; then
    echo "$unexpected"
    exit 1
fi
echo "units verified"
