#!/usr/bin/env bash
# Times tintwright-batch against `cp` of the same file and against
# ImageMagick's `convert` with the same ten -fill/-opaque pairs, in one run on
# one 24-bit picture (10000 x 8000 by default), and prints the ratios.
#
# Usage: bench/batch_vs_peers.sh [BUILD_DIR] [WIDTH HEIGHT]
#   BUILD_DIR defaults to build/release; the two programs needed are built
#   there first. ImageMagick is only measured when `convert` is installed;
#   it is no dependency of the build or the tests.
# Each command runs REPEAT times (default 5; ImageMagick twice) on a warm
# page cache, writing a file that does not exist yet; the best time counts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
width=${2:-10000}
height=${3:-8000}
repeat=${REPEAT:-5}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target tintwright-batch batch_bench_input >/dev/null
batch="$build/batch/tintwright-batch"

work=$(mktemp -d "${TMPDIR:-/tmp}/tw-batch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
"$build/bench/batch_bench_input" "$width" "$height" "$work/in.bmp" "$work/palette.palbmp"
cat "$work/in.bmp" >/dev/null  # warm the page cache for every contender

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
# best_of N COMMAND...: runs COMMAND N times after removing $target, prints
# the best wall time in seconds.
best_of() {
  local n=$1 best="" t0 t1 t
  shift
  for ((i = 0; i < n; i++)); do
    rm -f "$target"
    sync
    t0=$(now)
    "$@"
    t1=$(now)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  printf '%.3f' "$best"
}

# The palette's ten pairs as ImageMagick arguments, rows 1 to 10 in order,
# as the sequential default of tintwright-batch applies them.
im_args=()
for row in $(seq 1 10); do
  get() { sed -n "s/^$1=\([0-9]*\)\r\?$/\1/p" "$work/palette.palbmp"; }
  src="rgb($(get $row),$(get $((row + 10))),$(get $((row + 20))))"
  dst="rgb($(get $((row + 30))),$(get $((row + 40))),$(get $((row + 50))))"
  im_args+=(-fill "$dst" -opaque "$src")
done

size=$(stat -c %s "$work/in.bmp")
echo "picture: ${width} x ${height}, 24-bit, $((size / 1000000)) MB; best of $repeat runs"
printf '%s\n' "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"

target="$work/out/in.bmp"
t_batch=$(best_of "$repeat" "$batch" -q -p "$work/palette.palbmp" -o "$work/out" "$work/in.bmp")
cp "$work/out/in.bmp" "$work/batch-result.bmp"
target="$work/out/copy.bmp"
t_cp=$(best_of "$repeat" cp "$work/in.bmp" "$target")
# Replacing the picture itself flushes it to disk before the rename; the
# like-for-like peer is a copy that is flushed too.
cp "$work/in.bmp" "$work/inplace.bmp"
target="$work/unused"
t_inplace=$(best_of "$repeat" "$batch" -q -p "$work/palette.palbmp" -i "$work/inplace.bmp")
target="$work/out/copy.bmp"
t_cpsync=$(best_of "$repeat" sh -c "cp '$work/in.bmp' '$target' && sync '$target'")

printf '%-44s %8s s\n' "tintwright-batch -o DIR" "$t_batch"
printf '%-44s %8s s\n' "cp" "$t_cp"
printf '%-44s %8s s\n' "tintwright-batch -i (flushed to disk)" "$t_inplace"
printf '%-44s %8s s\n' "cp + sync FILE" "$t_cpsync"
printf 'ratio tintwright-batch / cp:                 %.2fx  (goal: at most 2x)\n' "$(ratio "$t_batch" "$t_cp")"
printf 'ratio tintwright-batch -i / (cp + sync):     %.2fx\n' "$(ratio "$t_inplace" "$t_cpsync")"

if command -v convert >/dev/null 2>&1; then
  target="$work/out/magick.bmp"
  t_im=$(best_of "${IM_REPEAT:-2}" convert "$work/in.bmp" "${im_args[@]}" -type TrueColor "BMP3:$target")
  printf '%-44s %8s s\n' "ImageMagick convert ($(convert -version | sed -n '1s/^Version: ImageMagick \([^ ]*\).*/\1/p'))" "$t_im"
  printf 'ratio ImageMagick / tintwright-batch:        %.0fx  (goal: at least 100x)\n' "$(ratio "$t_im" "$t_batch")"
  # Both write 54 header bytes, then the rows: the pixels must agree.
  if cmp -s -i 54:54 "$work/batch-result.bmp" "$target"; then
    echo "pixels: identical to ImageMagick's result"
  else
    echo "pixels: DIFFERENT from ImageMagick's result"
  fi
else
  echo "ImageMagick convert: not installed, skipped"
fi
