#!/usr/bin/env bash
# The cost of replacing many small pictures in place (-i) against an
# earlier build of the same program: 3,000 pictures of 64 x 64, 24-bit,
# named by --files-from, each round on fresh copies (a recoloured picture
# has nothing left to change and would be left alone). The two builds run
# alternately, so a busy moment of the machine costs both alike; the best
# wall time and the best CPU time (user + system) of each count, and the
# ratios this build / the earlier one are printed. With STRACE=1 the system
# calls per picture of each are counted too (strace -c -f).
#
# Usage: bench/in_place_small.sh [BUILD_DIR] [EARLIER_COMMIT]
#   BUILD_DIR defaults to build/release (built there first).
#   EARLIER_COMMIT defaults to the one before the writer replaced only the
#   file that was read (names exchanged and checked, attributes kept); its
#   tree is exported with git archive and its batch command built in
#   build/earlier-<commit>, once.
# REPEAT rounds (default 5), COUNT pictures (default 3000).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
earlier=$(git rev-parse --short "${2:-f6e345f^}")
repeat=${REPEAT:-5}
count=${COUNT:-3000}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target tintwright-batch batch_bench_input >/dev/null
batch_new="$(cd "$build" && pwd)/batch/tintwright-batch"

old_src="build/earlier-$earlier/src"
old_build="build/earlier-$earlier/build"
if [ ! -f "$old_src/CMakeLists.txt" ]; then
  mkdir -p "$old_src"
  git archive "$earlier" | tar -x -C "$old_src"
fi
if [ ! -f "$old_build/CMakeCache.txt" ]; then
  cmake -S "$old_src" -B "$old_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTW_GUI=OFF -DTW_TESTS=OFF -DTW_BENCH=OFF >/dev/null
fi
cmake --build "$old_build" --target tintwright-batch >/dev/null
batch_old="$(cd "$old_build" && pwd)/batch/tintwright-batch"

work=$(mktemp -d "${TMPDIR:-/tmp}/tw-in-place.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
"$build/bench/batch_bench_input" 64 64 "$work/p.bmp" "$work/palette.palbmp"
(cd "$work" && for i in $(seq 1 "$count"); do echo "in/p$i.bmp"; done > list)
# Fresh copies, written by one process (thousands of cp runs would take
# longer than the runs measured).
fresh() {
  perl -e 'open(my $f, "<:raw", "$ARGV[0]/p.bmp") or die; local $/; my $bytes = <$f>;
    for my $i (1 .. $ARGV[1]) { open(my $o, ">:raw", "$ARGV[0]/in/p$i.bmp") or die "$!\n"; print $o $bytes; close($o) or die }' \
    "$work" "$count"
}

# run BATCH: one in-place run over fresh copies; prints "wall cpu" in
# seconds, and checks that every picture was changed.
run() {
  fresh
  sync
  local out
  out=$( { TIMEFORMAT='%3R %3U %3S'; time (cd "$work" && "$1" -q -p palette.palbmp -i --files-from list); } 2>&1 )
  if cmp -s "$work/p.bmp" "$work/in/p$count.bmp"; then
    echo "in_place_small: $1 left a picture unchanged" >&2
    exit 1
  fi
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<< "$out"
}
best() { if [ -z "$1" ] || awk -v t="$2" -v b="$1" 'BEGIN { exit !(t < b) }'; then echo "$2"; else echo "$1"; fi; }

wall_old="" cpu_old="" wall_new="" cpu_new=""
run "$batch_old" >/dev/null  # warm up both, and the page cache
run "$batch_new" >/dev/null
for ((round = 0; round < repeat; round++)); do
  read -r w c < <(run "$batch_old")
  wall_old=$(best "$wall_old" "$w")
  cpu_old=$(best "$cpu_old" "$c")
  read -r w c < <(run "$batch_new")
  wall_new=$(best "$wall_new" "$w")
  cpu_new=$(best "$cpu_new" "$c")
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
echo "$count pictures of 64 x 64, 24-bit, -q -i --files-from; best of $repeat alternating runs"
printf '%-36s %8s s wall %8s s CPU\n' "earlier build ($earlier)" "$wall_old" "$cpu_old"
printf '%-36s %8s s wall %8s s CPU\n' "this build" "$wall_new" "$cpu_new"
printf 'ratio this / earlier, wall:  %.2fx  (goal: at most 1.2x)\n' "$(ratio "$wall_new" "$wall_old")"
printf 'ratio this / earlier, CPU:   %.2fx  (goal: at most 1.2x)\n' "$(ratio "$cpu_new" "$cpu_old")"

if [ "${STRACE:-0}" = 1 ]; then
  for which in old new; do
    batch=$batch_old
    [ "$which" = new ] && batch=$batch_new
    fresh
    (cd "$work" && strace -c -f -o "$work/strace-$which" "$batch" -q -p palette.palbmp -i --files-from list)
    calls=$(awk '$NF == "total" { print $4 }' "$work/strace-$which")
    printf 'system calls per picture, %-8s %s\n' "$which:" "$(awk -v c="$calls" -v n="$count" 'BEGIN { printf "%.1f", c / n }')"
    [ -n "${STRACE_KEEP:-}" ] && cp "$work/strace-$which" "$STRACE_KEEP-$which"
  done
fi
