#!/usr/bin/env bash
# Runs every benchmark of the release build and prints its counters; the
# x_... counters are ratios against a peer measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
for b in build/release/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done

echo "== tintwright-batch against cp and ImageMagick"
./bench/batch_vs_peers.sh build/release
