#!/bin/sh
# Builds the .deb of a finished build into a temporary directory with CPack
# and checks what dpkg will see: every path with its owner and mode (and
# nothing else), the conffiles, the maintainer scripts, the control fields.
# Exit 77 (skipped) where dpkg-deb or cpack is missing.
# Usage: check_deb.sh BUILD_DIR VERSION
set -eu
command -v dpkg-deb >/dev/null 2>&1 && command -v cpack >/dev/null 2>&1 || exit 77
build=$1
version=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log"
    fail "cpack"
}
deb=$(ls "$tmp"/brisca-agent_"$version"_*.deb) || fail "no brisca-agent_${version}_*.deb"

# "mode owner path" of every entry, sorted.
dpkg-deb -c "$deb" | awk '{ p = $6; sub(/^\.\//, "/", p); sub(/\/$/, "", p); if (p != "") print $1, $2, p }' |
    sort -k3 >"$tmp/actual"

a=/usr/local/sa/agent
{
    for d in /etc /etc/cron.d /lib /lib/systemd /lib/systemd/system /usr /usr/local /usr/local/sa \
        $a $a/bin $a/lib $a/log /usr/share /usr/share/man; do
        echo "drwxr-xr-x root/root $d"
    done
    for d in $a/zuzazevu $a/plugins $a/plugins/tmp; do echo "drwx------ root/root $d"; done
    for f in brisca-agent watchdog.sh; do echo "-rwx------ root/root $a/$f"; done
    for f in brisca-ctl linkprobe preload-check exec-collector tulip-pkt tulip-conn-server \
        tulip-agent-sim tulip-seal; do
        echo "-rwxr-xr-x root/root $a/bin/$f"
    done
    echo "-rw-r--r-- root/root $a/lib/libtulip_security.so"
    echo "-rw------- root/root $a/zuzazevu/brisca-agent-v5.cnf"
    echo "-rw-r--r-- root/root /etc/cron.d/brisca-agent"
    for u in brisca-agent.service brisca-agent-watchdog.service brisca-agent-watchdog.timer; do
        echo "-rw-r--r-- root/root /lib/systemd/system/$u"
    done
    for s in 1 8; do
        ls "$src"/doc/man/*."$s".scd >/dev/null 2>&1 || continue
        echo "drwxr-xr-x root/root /usr/share/man/man$s"
        for m in "$src"/doc/man/*."$s".scd; do
            echo "-rw-r--r-- root/root /usr/share/man/man$s/$(basename "$m" .scd).gz"
        done
    done
} | sort -k3 >"$tmp/expected"
diff -u "$tmp/expected" "$tmp/actual" || fail "package content differs (- expected, + actual)"

# Conffiles, maintainer scripts and control fields.
dpkg-deb -e "$deb" "$tmp/control"
printf '/etc/cron.d/brisca-agent\n/usr/local/sa/agent/zuzazevu/brisca-agent-v5.cnf\n' |
    diff -u - "$tmp/control/conffiles" || fail "conffiles"
for s in postinst prerm postrm; do
    [ -x "$tmp/control/$s" ] || fail "maintainer script $s missing or not executable"
    cmp -s "$tmp/control/$s" "$src/packaging/debian/$s" || fail "$s differs from its source"
done
dpkg-deb -f "$deb" Package | grep -qx brisca-agent || fail "Package"
dpkg-deb -f "$deb" Version | grep -qx "$version" || fail "Version"
dpkg-deb -f "$deb" Depends | grep -q 'util-linux' || fail "Depends lacks util-linux"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends lacks the shared libraries"
echo "package content as expected: $(basename "$deb")"
