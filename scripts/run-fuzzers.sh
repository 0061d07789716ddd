#!/usr/bin/env bash
# Runs every libFuzzer target for the given number of seconds each, seeded
# with fuzz/seeds/<target>/ and keeping what it finds in a scratch corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shopt -s nullglob
found=0
for bin in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$bin")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=fuzz/seeds/$name
  echo "fuzzing $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) 2>&1 | tail -n 12
  found=1
done
[ $found -eq 1 ] || echo "no fuzz targets built"
