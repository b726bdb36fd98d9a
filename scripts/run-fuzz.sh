#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a few seconds from
# its seed corpus. Usage: run-fuzz.sh [seconds-per-target]
set -eu
cd "$(dirname "$0")/.."
SECS=${1:-20}
BUILD=${SA_FUZZ_BUILD_DIR:-build-fuzz}
JOBS=$(nproc 2>/dev/null || echo 2)
# Above the largest package (16384 bytes), so that the 10240, 15360 and 16384
# boundaries are reached; libFuzzer's own default stays at 4096.
MAXLEN=${SA_FUZZ_MAX_LEN:-16448}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSA_FUZZ=ON \
  -DSA_BUILD_TESTS=OFF -DSA_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
list="$BUILD/fuzz_targets.txt"
if [ ! -s "$list" ] || [ -z "$(tr -d '[:space:]' <"$list")" ]; then
  echo "fuzz: no targets"
  exit 0
fi
cmake --build "$BUILD" -j "$JOBS" --target $(while read -r bin _; do [ -n "$bin" ] && basename "$bin"; done <"$list")
while read -r bin corpus; do
  [ -n "$bin" ] || continue
  work=$(mktemp -d)
  if [ -n "${corpus:-}" ] && [ -d "$corpus" ]; then cp -r "$corpus"/. "$work"/; fi
  echo "fuzz: $(basename "$bin") for ${SECS}s"
  if ! "$bin" -max_total_time="$SECS" -max_len="$MAXLEN" -print_final_stats=1 "$work" >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    rm -rf "$work" "$work.log"
    exit 1
  fi
  grep -E "stat::number_of_executed_units|Done" "$work.log" | head -n 2
  rm -rf "$work" "$work.log"
done <"$list"
