#!/usr/bin/env bash
# Runs every libFuzzer target for the given number of seconds each, seeded
# with fuzz/seeds/<target>/ and any fuzz/seeds/<target>.*/ (seeds kept
# elsewhere in the tree, linked), and keeping what it finds in a scratch
# corpus. As many run at once as there are processors; any target that
# fails fails the whole run, after all have finished.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
jobs=$(nproc)
shopt -s nullglob
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
targets=(build/fuzz/fuzz/*_fuzz)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets built"; exit 0; }

fuzz_one() {
  local bin=$1 name corpus seeds s
  name=$(basename "$bin")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  for s in "fuzz/seeds/$name" "fuzz/seeds/$name".*; do if [ -d "$s" ]; then seeds+=("$s"); fi; done
  local status=0
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    "$corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$logs/$name.status"
}

failed=0
for bin in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "fuzzing $(basename "$bin") for ${seconds}s"
  fuzz_one "$bin" &
done
wait
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  status=$(cat "$logs/$name.status" 2>/dev/null || echo "no status")
  echo "--- $name (exit $status)"
  if [ "$status" = 0 ]; then
    tail -n 12 "$logs/$name.log"
  else
    failed=1
    tail -n 60 "$logs/$name.log"
  fi
done
exit $failed
