#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already installed.
set -eu
PKGS="build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev \
 zlib1g-dev libminizip-dev liblz4-dev libssl-dev libtinyxml2-dev libpcre2-dev \
 libcgroup-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev python3 iproute2 procps \
 dpkg-dev fakeroot scdoc systemd util-linux"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
