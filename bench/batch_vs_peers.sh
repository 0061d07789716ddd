#!/usr/bin/env bash
# Times tintwright-batch against `cp` of the same file and against
# ImageMagick's `convert` with the same ten -fill/-opaque pairs, in one run on
# one 24-bit picture (10000 x 8000 by default), and prints the ratios; then
# for each kind (24-bit, plain 32-bit, 16-bit 5-6-5, 8-bit uncompressed and
# RLE8) quiet, with a report, and with a report while four rows find
# nothing, each against cp of the same file in alternating runs.
# Then the cost per picture: 10,000 pictures of 64 x 64 named by a
# --files-from list into a folder, against `cp` of the same files into a
# folder; and the peak memory of a run over 100,000 names against one over
# 1,000 (SMALL=0 skips these).
#
# Usage: bench/batch_vs_peers.sh [BUILD_DIR] [WIDTH HEIGHT]
#   KERNELS="avx512 avx2" times each kind with each kernel set, BASELINE=PATH
#   times another build of tintwright-batch beside this one, KINDS="24 16"
#   picks the kinds, PEERS=0 skips ImageMagick, SMALL=0 the small pictures.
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
# ImageMagick's own binary, that of the Debian package ahead of any
# stand-in earlier in PATH, whose start-up would count against it.
if [ -x /usr/bin/convert ]; then im=/usr/bin/convert; else im=$(command -v convert || true); fi
if [ -x /usr/bin/compare ]; then im_compare=/usr/bin/compare; else im_compare=compare; fi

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

# ImageMagick's default policy caps its pixel cache below what a 10000 x 8000
# palette picture needs; this run's own policy lifts the cap for it alone.
cat > "$work/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="disk" value="32GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH="$work"

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
# best_of N COMMAND...: runs COMMAND N times after removing $target, prints
# the best wall time in seconds.
best_of() {
  local n=$1 best="" t0 t1 t
  shift
  for ((i = 0; i < n; i++)); do
    rm -f "$target"
    ${prepare:-true}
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
# Each run replaces a fresh copy: a picture recoloured already has no pixel
# left to change and would be left untouched.
prepare="cp $work/in.bmp $work/inplace.bmp"
target="$work/unused"
t_inplace=$(best_of "$repeat" "$batch" -q -p "$work/palette.palbmp" -i "$work/inplace.bmp")
prepare=""
target="$work/out/copy.bmp"
t_cpsync=$(best_of "$repeat" sh -c "cp '$work/in.bmp' '$target' && sync '$target'")

printf '%-44s %8s s\n' "tintwright-batch -o DIR" "$t_batch"
printf '%-44s %8s s\n' "cp" "$t_cp"
printf '%-44s %8s s\n' "tintwright-batch -i (flushed to disk)" "$t_inplace"
printf '%-44s %8s s\n' "cp + sync FILE" "$t_cpsync"
printf 'ratio tintwright-batch / cp:                 %.2fx  (goal: at most 2x)\n' "$(ratio "$t_batch" "$t_cp")"
printf 'ratio tintwright-batch -i / (cp + sync):     %.2fx\n' "$(ratio "$t_inplace" "$t_cpsync")"

if [ "${PEERS:-1}" != 0 ] && [ -n "$im" ]; then
  target="$work/out/magick.bmp"
  t_im=$(best_of "${IM_REPEAT:-2}" "$im" "$work/in.bmp" "${im_args[@]}" -type TrueColor "BMP3:$target")
  printf '%-44s %8s s\n' "ImageMagick convert ($("$im" -version | sed -n '1s/^Version: ImageMagick \([^ ]*\).*/\1/p'))" "$t_im"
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

# Each kind against cp of the same file in the same run: 24-bit, plain
# 32-bit and 16-bit 5-6-5 pixels, and 8-bit pictures, uncompressed and RLE8
# (whose colour table is recoloured). Quiet (-q) no count is wanted; a
# report counts in the same read, and with four rows finding nothing (the
# palette's rows 1 to 4 one unit off in red) it names their nearest colours
# from that read too. ImageMagick once per kind where installed.
best() { if [ -z "$1" ] || awk -v t="$2" -v b="$1" 'BEGIN { exit !(t < b) }'; then echo "$2"; else echo "$1"; fi; }
# miss_palette IN OUT: rows 1 to 4 of IN one unit off in red.
miss_palette() {
  awk -F= '$1 == "1" || $1 == "2" || $1 == "3" || $1 == "4" { sub(/\r$/, "", $2); printf "%s=%d\r\n", $1, $2 + 1; next } { print }' "$1" > "$2"
}
# goal KIND MODE: the issue's goal for a row, as a ratio to cp.
goal() {
  case "$1/$2" in
    24/quiet | 32/quiet) echo 1.35 ;;
    16/quiet) echo 1.5 ;;
    8/quiet | rle8/quiet) echo 1.2 ;;
    */quiet1) echo none ;;
    *) echo 2 ;;
  esac
}
# Each kind is timed with every kernel set of KERNELS (default: the widest
# this machine has), as TINTWRIGHT_KERNELS picks it, so a machine with
# AVX-512 shows the AVX2 figures too; BASELINE, another build of
# tintwright-batch (an older one, say), is timed in the same rounds, and
# each mode's ratio to it printed. KINDS picks the kinds (default: all).
read -r -a kernel_sets <<< "${KERNELS:-widest}"
programs=("$batch")
[ -n "${BASELINE:-}" ] && programs+=("$BASELINE")
# One picture has the second processor for a writer thread; quiet1 shows
# the quiet run on one thread (-j 1), as each of many pictures runs.
modes=(quiet quiet1 report miss missjson)
mode_label=("tintwright-batch -q -o DIR" "the same, -j 1" "tintwright-batch -o DIR, text report"
  "the same, four rows finding nothing" "the same, --report=json")
mode_ratio=("-q / cp" "-q -j 1 / cp" "text report / cp" "text report, rows finding nothing / cp"
  "JSON report, rows finding nothing / cp")
# run_mode PROGRAM MODE KIND: one run of PROGRAM in MODE on the kind's picture.
run_mode() {
  local program=$1 palette="$work/palette-$3.palbmp" miss="$work/miss-$3.palbmp" input="$work/in-$3.bmp"
  case "$2" in
    quiet) "$program" -q -p "$palette" -o "$work/out" "$input" ;;
    quiet1) "$program" -q -j 1 -p "$palette" -o "$work/out" "$input" ;;
    report) "$program" -p "$palette" -o "$work/out" "$input" >/dev/null 2>&1 ;;
    miss) "$program" -p "$miss" -o "$work/out" "$input" >/dev/null 2>&1 ;;
    missjson) "$program" -p "$miss" -o "$work/out" --report=json "$input" >/dev/null 2>&1 ;;
  esac
}
for kind in ${KINDS:-24 32 16 8 rle8}; do
  input="$work/in-$kind.bmp"
  palette="$work/palette-$kind.palbmp"
  "$build/bench/batch_bench_input" "$width" "$height" "$input" "$palette" "$kind"
  miss_palette "$palette" "$work/miss-$kind.palbmp"
  cat "$input" >/dev/null
  for set in "${kernel_sets[@]}"; do
    if [ "$set" = widest ]; then unset TINTWRIGHT_KERNELS; else export TINTWRIGHT_KERNELS=$set; fi
    # Rounds of every command, one after another, so that a busy moment of
    # the machine costs them alike; the best of each counts.
    declare -A t=()
    t_kcp=""
    for ((round = 0; round < repeat; round++)); do
      for p in "${!programs[@]}"; do
        for mode in "${modes[@]}"; do
          target="$work/out/in-$kind.bmp"
          t[$p,$mode]=$(best "${t[$p,$mode]:-}" "$(best_of 1 run_mode "${programs[$p]}" "$mode" "$kind")")
        done
      done
      target="$work/out/copy.bmp"
      t_kcp=$(best "$t_kcp" "$(best_of 1 cp "$input" "$target")")
    done
    unset TINTWRIGHT_KERNELS
    echo
    echo "picture: ${width} x ${height}, $kind, $(($(stat -c %s "$input") / 1000000)) MB; kernels: $set;" \
      "best of $repeat alternating runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    for i in "${!modes[@]}"; do printf '%-52s %8s s\n' "${mode_label[$i]}" "${t[0,${modes[$i]}]}"; done
    printf '%-52s %8s s\n' "cp" "$t_kcp"
    for i in "${!modes[@]}"; do
      g=$(goal "$kind" "${modes[$i]}")
      [ "$g" = none ] && g="(no goal)" || g="(goal: at most ${g}x)"
      printf '%-53s %.2fx  %s\n' "ratio ${mode_ratio[$i]}:" "$(ratio "${t[0,${modes[$i]}]}" "$t_kcp")" "$g"
    done
    if [ -n "${BASELINE:-}" ]; then
      for i in "${!modes[@]}"; do
        printf '%-53s %.2fx  (%s s)\n' "ratio to BASELINE, ${modes[$i]}:" "$(ratio "${t[0,${modes[$i]}]}" "${t[1,${modes[$i]}]}")" \
          "${t[1,${modes[$i]}]}"
      done
    fi
    [ "$set" = "${kernel_sets[0]}" ] && t_quiet=${t[0,quiet]}
    unset t
  done
  if [ "${PEERS:-1}" != 0 ] && [ -n "$im" ] && [ "$kind" != 24 ] && [ "$kind" != 16 ]; then
    target="$work/out/magick.bmp"
    t_im=$(best_of "${IM_REPEAT:-2}" "$im" "$input" "${im_args[@]}" "BMP3:$target")
    printf '%-52s %8s s\n' "ImageMagick convert" "$t_im"
    printf 'ratio ImageMagick / tintwright-batch -q:              %.0fx\n' "$(ratio "$t_im" "$t_quiet")"
  fi
  rm -f "$input" "$work/out/in-$kind.bmp" "$work/out/copy.bmp" "$work/out/magick.bmp"
done

# PNG pictures of 6000 x 4000 (PNG_WIDTH, PNG_HEIGHT), made from this
# benchmark's inputs by ImageMagick: an indexed one (PNG8) recoloured with -q
# against cp of the same file, and an RGB one recoloured with -q against
# ImageMagick's convert with the same ten pairs, both results compared pixel
# by pixel and the result's size against the input's. Rounds alternate, so
# a busy moment of the machine costs every command alike; the best of
# $repeat counts. Needs ImageMagick (PNG=0 skips these rows).
if [ -n "$im" ] && [ "${PNG:-1}" != 0 ]; then
  pw=${PNG_WIDTH:-6000} ph=${PNG_HEIGHT:-4000}
  "$build/bench/batch_bench_input" "$pw" "$ph" "$work/png-rgb.bmp" "$work/png.palbmp"
  "$build/bench/batch_bench_input" "$pw" "$ph" "$work/png-8.bmp" "$work/png-8.palbmp" 8
  "$im" "$work/png-rgb.bmp" -define png:color-type=2 "$work/rgb.png"
  "$im" "$work/png-8.bmp" "PNG8:$work/indexed.png"
  rm -f "$work/png-rgb.bmp" "$work/png-8.bmp"
  png_im=()
  for row in $(seq 1 10); do
    get() { sed -n "s/^$1=\([0-9]*\)\r\?$/\1/p" "$work/png.palbmp"; }
    png_im+=(-fill "rgb($(get $((row + 30))),$(get $((row + 40))),$(get $((row + 50))))" \
      -opaque "rgb($(get $row),$(get $((row + 10))),$(get $((row + 20))))")
  done
  cat "$work/rgb.png" "$work/indexed.png" >/dev/null
  # BASELINE, when given, is timed in the same rounds (its result beside).
  declare -A tp=()
  t_ixcp="" t_pim=""
  mkdir -p "$work/out/baseline"
  for ((round = 0; round < repeat; round++)); do
    for p in "${!programs[@]}"; do
      target="$work/out/indexed.png"
      tp[$p,ix]=$(best "${tp[$p,ix]:-}" "$(best_of 1 "${programs[$p]}" -q -p "$work/png-8.palbmp" -o "$work/out" "$work/indexed.png")")
      target="$work/out/rgb.png"
      [ "$p" = 0 ] || target="$work/out/baseline/rgb.png"
      tp[$p,rgb]=$(best "${tp[$p,rgb]:-}" "$(best_of 1 "${programs[$p]}" -q -p "$work/png.palbmp" -o "$(dirname "$target")" "$work/rgb.png")")
    done
    target="$work/out/copy.png"
    t_ixcp=$(best "$t_ixcp" "$(best_of 1 cp "$work/indexed.png" "$target")")
    target="$work/out/magick.png"
    t_pim=$(best "$t_pim" "$(best_of 1 "$im" "$work/rgb.png" "${png_im[@]}" "$target")")
  done
  t_ix=${tp[0,ix]} t_rgb=${tp[0,rgb]}
  echo
  echo "PNG pictures: ${pw} x ${ph}; best of $repeat alternating runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-52s %8s s\n' "indexed ($(($(stat -c %s "$work/indexed.png") / 1000)) kB): tintwright-batch -q -o DIR" "$t_ix"
  printf '%-52s %8s s\n' "cp" "$t_ixcp"
  printf 'ratio indexed -q / cp:                                %.2fx  (goal: at most 2x)\n' "$(ratio "$t_ix" "$t_ixcp")"
  printf '%-52s %8s s\n' "RGB ($(($(stat -c %s "$work/rgb.png") / 1000)) kB): tintwright-batch -q -o DIR" "$t_rgb"
  printf '%-52s %8s s\n' "ImageMagick convert, the same ten pairs" "$t_pim"
  printf 'ratio ImageMagick / tintwright-batch:                 %.2fx  (goal: at least 5x)\n' "$(ratio "$t_pim" "$t_rgb")"
  if [ -n "${BASELINE:-}" ]; then
    printf 'ratio to BASELINE, indexed -q:                        %.2fx  (%s s)\n' "$(ratio "$t_ix" "${tp[1,ix]}")" "${tp[1,ix]}"
    printf 'ratio to BASELINE, RGB -q:                            %.2fx  (%s s; ImageMagick / BASELINE: %.2fx)\n' \
      "$(ratio "$t_rgb" "${tp[1,rgb]}")" "${tp[1,rgb]}" "$(ratio "$t_pim" "${tp[1,rgb]}")"
    printf 'ratio BASELINE result / input size:                   %.2fx\n' \
      "$(ratio "$(stat -c %s "$work/out/baseline/rgb.png")" "$(stat -c %s "$work/rgb.png")")"
  fi
  printf 'ratio result / input size:                            %.2fx  (goal: at most 1.25x; ImageMagick: %.2fx)\n' \
    "$(ratio "$(stat -c %s "$work/out/rgb.png")" "$(stat -c %s "$work/rgb.png")")" \
    "$(ratio "$(stat -c %s "$work/out/magick.png")" "$(stat -c %s "$work/rgb.png")")"
  if [ "$("$im_compare" -metric AE "$work/out/rgb.png" "$work/out/magick.png" null: 2>&1)" = 0 ]; then
    echo "pixels: identical to ImageMagick's result"
  else
    echo "pixels: DIFFERENT from ImageMagick's result"
  fi
  rm -rf "$work/rgb.png" "$work/indexed.png" "$work/out/"*.png "$work/out/baseline"
fi

[ "${SMALL:-1}" = 0 ] && exit 0

batch_abs="$(cd "$(dirname "$batch")" && pwd)/tintwright-batch"

# Many small pictures: the cost of each picture beyond its bytes. The
# 10,000 copies are written by one process (10,000 runs of cp would take
# longer than the runs measured). They are copies, not hard links: cp
# remembers every source with several names, and slows down with them.
small="$work/small"
mkdir -p "$small/in" "$small/out" "$small/cp"
"$build/bench/batch_bench_input" 64 64 "$small/p.bmp" "$small/palette.palbmp"
perl -e 'open(my $f, "<:raw", "$ARGV[0]/p.bmp") or die; local $/; my $bytes = <$f>;
  for my $i (1 .. 10000) { open(my $o, ">:raw", "$ARGV[0]/in/p$i.bmp") or die "$!\n"; print $o $bytes; close($o) or die }' "$small"
cat "$small"/in/* >/dev/null
(cd "$small" && for i in $(seq 1 10000); do echo "in/p$i.bmp"; done > list)
# The same palette with row 3's colour one unit off: that row finds nothing,
# and each picture is read once more for the nearest colour.
awk -F= '$1 == "3" { sub(/\r$/, "", $2); printf "3=%d\r\n", $2 + 1; next } { print }' \
  "$small/palette.palbmp" > "$small/miss.palbmp"
best_small() {
  local n=$1 best="" t0 t1 t
  shift
  for ((i = 0; i < n; i++)); do
    rm -rf "$small/out" "$small/cp"
    mkdir "$small/out" "$small/cp"
    t0=$(now)
    (cd "$small" && "$@")
    t1=$(now)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  printf '%.3f' "$best"
}
t_small=$(best_small "$repeat" "$batch_abs" -q -p palette.palbmp -o out --files-from list)
t_smallcp=$(best_small "$repeat" sh -c 'xargs -d "\n" cp -t cp < list')
t_smallmiss=$(best_small "$repeat" "$batch_abs" -q -p miss.palbmp -o out --files-from list)
echo
echo "10,000 pictures of 64 x 64, 24-bit, named by --files-from; best of $repeat runs"
printf '%-44s %8s s\n' "tintwright-batch --files-from -o DIR" "$t_small"
printf '%-44s %8s s\n' "cp of the same files into a folder" "$t_smallcp"
printf '%-44s %8s s\n' "tintwright-batch, a row finding nothing" "$t_smallmiss"
printf 'ratio tintwright-batch / cp:                 %.2fx  (goal: at most 2x)\n' "$(ratio "$t_small" "$t_smallcp")"
printf 'ratio with a near-miss search / cp:         %.2fx\n' "$(ratio "$t_smallmiss" "$t_smallcp")"

# Peak memory against the length of the list: 1,000 and 100,000 names
# (dry runs, so nothing is written; the 90,000 names added are hard links
# to two pictures, as a file may have at most 65,000 names).
cp "$small/p.bmp" "$small/p2.bmp"
cp "$small/p.bmp" "$small/p3.bmp"
perl -e 'for my $i (10001 .. 100000) { my $p = $i % 2 ? "p2" : "p3";
  link("$ARGV[0]/$p.bmp", "$ARGV[0]/in/p$i.bmp") or die "$!\n" }' "$small"
(cd "$small" && head -n 1000 list > list1k && for i in $(seq 10001 100000); do echo "in/p$i.bmp"; done >> list)
peak_kb() { (cd "$small" && /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1); }
m_1k=$(peak_kb "$batch_abs" -q -n -p palette.palbmp -o out --files-from list1k)
m_100k=$(peak_kb "$batch_abs" -q -n -p palette.palbmp -o out --files-from list)
echo
printf '%-44s %8s KB\n' "peak memory, 1,000 names" "$m_1k"
printf '%-44s %8s KB\n' "peak memory, 100,000 names" "$m_100k"
printf 'ratio 100,000 / 1,000 names:                %.2fx  (goal: at most 1.5x)\n' "$(ratio "$m_100k" "$m_1k")"
