#!/usr/bin/env bash
# Attacks the replacement of pictures at random for a bounded time, then
# checks what is left. Several `tintwright-batch -i` runs with different
# palettes go over the same pictures at once and are stopped at random by
# SIGINT, SIGTERM or SIGKILL, while an outside writer replaces pictures by
# other versions (mv), rewrites them in place, cuts them short and writes
# them again, changes their mode for a moment, and links them (hard and
# symbolic links; some runs name pictures through the symbolic links).
# Pictures carry owners, modes, ACLs and user.* attributes.
#
# Afterwards:
#  - every name holds one complete version some writer made: an original,
#    a version of the outside writer, or a recolouring of one of those by
#    any sequence of the palettes (all computed beforehand);
#  - no update is lost: a picture holds a recolouring of the outside
#    writer's last version put by mv, or of a later one written in place;
#  - a run that reported a picture changed left that change in it, unless
#    the outside writer wrote the picture after the run started;
#  - no names other than the pictures and links (no .NAME.XXXXXX);
#  - every picture keeps its owner, group, mode, ACL and user.* attributes.
#
# usage: soak.sh <tintwright-batch> [seconds]   (SOAK_SEED replays a seed)
set -euo pipefail
batch=$1
seconds=${2:-${SOAK_SECONDS:-20}}
seed=${SOAK_SEED:-$(( $(date +%s%N) % 1000000007 ))}
echo "soak: seed $seed, $seconds s (replay with SOAK_SEED=$seed)"
RANDOM=$seed
for tool in setfacl getfacl setfattr getfattr sha256sum; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs acl and attr)"; exit 1; }
done

work=$(mktemp -d /var/tmp/tw-soak-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir pics links stage versions expect reports
touch probe && setfacl -m u:nobody:r probe 2>/dev/null && setfattr -n user.t -v 1 probe 2>/dev/null ||
  { echo "FAIL: $work holds no ACLs or user attributes"; exit 1; }
rm probe

# --- Pictures ---------------------------------------------------------------
# Every piece is printf escapes (\xHH), turned into bytes at the end.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
# The three colours the palettes find (blue, green, red as stored), and
# three fillers.
keys=("1e140a" "5a5046" "c8a0b4")
fill=("000000" "ffffff" "808080")
bgr() { local c=$1; printf '\\x%s\\x%s\\x%s' "${c:0:2}" "${c:2:2}" "${c:4:2}"; }
colours=("${keys[@]}" "${fill[@]}")
pixel24=(); pixel8=()
for i in 0 1 2 3 4 5; do pixel24+=("$(bgr "${colours[$i]}")"); pixel8+=("$(printf '\\x%02x' $i)"); done
# bmp FILE WIDTH HEIGHT BITS VARIANT: every key colour occurs, laid out by VARIANT.
bmp() {
  local file=$1 w=$2 h=$3 bits=$4 v=$5 x y i stride body="" table="" pad=""
  if [ "$bits" = 24 ]; then stride=$(( (w * 3 + 3) / 4 * 4 )); else stride=$(( (w + 3) / 4 * 4 )); fi
  if [ "$bits" = 8 ]; then
    for i in 0 1 2 3 4 5; do table+="${pixel24[$i]}\x00"; done
  fi
  for ((x = (bits == 24 ? w * 3 : w); x < stride; x++)); do pad+="\x00"; done
  # The layout repeats every six rows: six rows made, then repeated.
  local rows=()
  for ((y = 0; y < 6; y++)); do
    rows[y]=""
    for ((x = 0; x < w; x++)); do
      i=$(( (x + y * v + v) % 6 ))
      if [ "$bits" = 24 ]; then rows[y]+=${pixel24[$i]}; else rows[y]+=${pixel8[$i]}; fi
    done
    rows[y]+=$pad
  done
  for ((y = 0; y < h; y++)); do body+=${rows[y % 6]}; done
  local entries=$(( bits == 8 ? 6 : 0 ))
  local offset=$(( 54 + entries * 4 )) size=$(( 54 + entries * 4 + stride * h ))
  local head
  head="BM$(le32 $size)$(le32 0)$(le32 $offset)$(le32 40)$(le32 $w)$(le32 $h)$(le16 1)$(le16 $bits)"
  head+="$(le32 0)$(le32 $((stride * h)))$(le32 2835)$(le32 2835)$(le32 $entries)$(le32 0)"
  printf "$head$table$body" > "$file"
}

# The palettes: palette k turns key k into another colour no palette finds.
palette() {
  local file=$1 k=$2 r c
  local from=${keys[$k]}
  local to=("10" "20" "30")  # red, green, blue
  {
    echo "[Color]"
    for ((r = 1; r <= 10; r++)); do
      for c in 0 1 2; do
        local src=$(( r + 5 )) dst=$(( r + 5 ))
        if [ $r = 1 ]; then
          src=$(( 16#${from:$(( 4 - 2 * c )):2} )); dst=$(( ${to[$c]} + 40 * k ))
        fi
        echo "$(( r + 10 * c ))=$src"
        echo "$(( r + 10 * c + 30 ))=$dst"
      done
    done
  } > "$file"
}
npal=3
for ((k = 0; k < npal; k++)); do palette "pal$k.palbmp" $k; done

nver=4   # version 0 is the original, 1..3 the outside writer's
names=()
for ((p = 0; p < 12; p++)); do
  n=p$p.bmp; names+=("$n")
  bits=$(( p % 4 == 3 ? 8 : 24 ))
  # Large enough (about 0.5 MB) that a run takes a while from reading a
  # picture to replacing it, so the other writers can meet it there.
  for ((v = 0; v < nver; v++)); do bmp "versions/$n.$v" $(( 300 + p + 3 * v )) $(( 500 + v )) $bits $(( v + 1 )); done
  cp "versions/$n.0" "pics/$n"
done

# Owners, modes, ACLs and attributes, each picture its own mix.
for ((p = 0; p < ${#names[@]}; p++)); do
  f=pics/${names[$p]}
  case $(( p % 4 )) in
    0) chmod 640 "$f"; setfacl -m u:nobody:rw "$f" ;;
    1) chmod 604 "$f"; chown nobody:nogroup "$f" ;;
    2) chmod 660 "$f"; setfacl -m g:nogroup:r "$f"; setfattr -n user.origin -v "soak $p" "$f" ;;
    3) chmod 644 "$f"; setfattr -n user.a -v 1 "$f"; setfattr -n user.b -v "two" "$f" ;;
  esac
done
metadata() { stat -c '%u %g %a' "$1"; getfacl -cp "$1" 2>/dev/null; getfattr -d -m '^user\.' --absolute-names "$1" 2>/dev/null | tail -n +2; }
for n in "${names[@]}"; do metadata "pics/$n" > "versions/$n.meta"; getfacl -p "pics/$n" > "versions/$n.acl" 2>/dev/null; done
# Half the pictures have a hard link and all a symbolic link in links/.
for ((p = 0; p < ${#names[@]}; p++)); do
  n=${names[$p]}
  ln -s "../pics/$n" "links/$n.sl"
  if (( p % 2 )); then ln "pics/$n" "links/$n.hl"; fi
done

# --- What may be found: every version under every sequence of palettes -----
# The palettes change colours apart, so the order does not matter: a set
# of palettes per version. expect/NAME.V lists the digests of version V.
for ((v = 0; v < nver; v++)); do
  mkdir -p "expect/$v/0"
  for n in "${names[@]}"; do cp "versions/$n.$v" "expect/$v/0/$n"; done
done
for ((set = 1; set < 1 << npal; set++)); do
  for ((k = 0; k < npal; k++)); do (( set >> k & 1 )) && break; done
  from=$(( set & ~(1 << k) ))
  for ((v = 0; v < nver; v++)); do
    mkdir -p "expect/$v/$set"
    (cd "expect/$v/$from" && "$batch" -q -p "$work/pal$k.palbmp" -o "../$set" "${names[@]}")
  done
done
for n in "${names[@]}"; do
  for ((v = 0; v < nver; v++)); do
    sha256sum "expect/$v"/*/"$n" | cut -d' ' -f1 | sort -u > "expect/$n.$v.sums"
  done
  cat "expect/$n".*.sums | sort -u > "expect/$n.all"
done

# --- The attack ---------------------------------------------------------------
stop=$work/stop
now() { date +%s%N; }
runner() {
  local k=$1 n=0 list pid delay sig
  RANDOM=$(( seed + 1 + k ))
  while [ ! -e "$stop" ]; do
    n=$((n + 1))
    list=$work/reports/list.$k.$n
    : > "$list"
    for name in "${names[@]}"; do
      if (( RANDOM % 3 == 0 )); then echo "links/$name.sl"; else echo "pics/$name"; fi >> "$list"
    done
    echo "$k $n $(now)" >> "$work/reports/runs"
    "$batch" -i -j 2 -p "pal$k.palbmp" --report=jsonl --files-from="$list" \
      > "$work/reports/r.$k.$n.jsonl" 2> "$work/reports/e.$k.$n" &
    pid=$!
    if (( RANDOM % 2 )); then
      delay=$(( RANDOM % 150 ))
      sleep "0.$(printf %03d $delay)"
      sig=$(( RANDOM % 3 ))
      case $sig in 0) kill -INT $pid ;; 1) kill -TERM $pid ;; 2) kill -KILL $pid ;; esac 2>/dev/null || true
    fi
    { wait $pid; } 2>/dev/null || true
  done
}
writer() {
  RANDOM=$(( seed + 100 ))
  local name f v op size attrs
  while [ ! -e "$stop" ]; do
    name=${names[$(( RANDOM % ${#names[@]} ))]}
    f=pics/$name
    v=$(( 1 + RANDOM % (nver - 1) ))
    op=$(( RANDOM % 6 ))
    case $op in
      0|1)  # another version under the name, its metadata first
        cp "versions/$name.$v" "stage/$name"
        chown --reference="$f" "stage/$name"; chmod --reference="$f" "stage/$name"
        setfacl --set-file="versions/$name.acl" "stage/$name"
        attrs=$(getfattr -d -m '^user\.' --absolute-names "$f" 2>/dev/null | sed 's|^# file: .*|# file: stage/'"$name"'|')
        if [ -n "$attrs" ]; then setfattr --restore=- <<<"$attrs"; fi
        echo "$name $v mv $(now)" >> "$work/reports/writes"
        mv -f "stage/$name" "$f" ;;
      2)    # written in place
        echo "$name $v inplace $(now)" >> "$work/reports/writes"
        cat "versions/$name.$v" > "$f" ;;
      3)    # cut short, then written whole
        echo "$name $v inplace $(now)" >> "$work/reports/writes"
        size=$(stat -c %s "$f"); truncate -s $(( size / 2 )) "$f"; sleep 0.01
        cat "versions/$name.$v" > "$f" ;;
      4)    # mode changed for a moment
        chmod 600 "$f"; sleep 0.01; setfacl --set-file="versions/$name.acl" "$f" ;;
      5)    # the hard link moved to the file the name holds now
        if [ -e "links/$name.hl" ]; then ln -f "$f" "links/$name.hl"; fi ;;
    esac
    sleep "0.0$(( RANDOM % 5 ))"
  done
}
: > reports/runs; : > reports/writes
for ((k = 0; k < npal; k++)); do runner $k & pids+=($!); done
writer & pids+=($!)
sleep "$seconds"
touch "$stop"
wait "${pids[@]}"
pids=()
sleep 0.2  # a naming child of a killed run may still be finishing

# --- The checks ---------------------------------------------------------------
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
digest() { sha256sum "$1" | cut -d' ' -f1; }
for n in "${names[@]}"; do
  d=$(digest "pics/$n")
  grep -qx "$d" "expect/$n.all" || fail "pics/$n holds no version any writer made"
  if [ -e "links/$n.hl" ]; then
    grep -qx "$(digest "links/$n.hl")" "expect/$n.all" || fail "links/$n.hl holds no version any writer made"
  fi
  # The versions it may derive from: the last put by mv (or the original)
  # and those written in place after it.
  bases=$(awk -v n="$n" '$1 == n { if ($3 == "mv") { delete b; } b[$2] = 1 } END { for (v in b) print v }' reports/writes)
  lastmv=$(awk -v n="$n" '$1 == n && $3 == "mv" { v = $2 } END { print v + 0 }' reports/writes)
  ok=0
  for v in $lastmv $bases; do grep -qx "$d" "expect/$n.$v.sums" && ok=1; done
  (( ok )) || fail "pics/$n lost an update: it derives from no version written since the last mv (version $lastmv)"
  [ "$(metadata "pics/$n")" = "$(cat "versions/$n.meta")" ] ||
    fail "pics/$n lost metadata: $(diff <(cat "versions/$n.meta") <(metadata "pics/$n") | tr '\n' ' ')"
done
extra=$(cd pics && ls -A | grep -vxF -f <(printf '%s\n' "${names[@]}") || true)
[ -z "$extra" ] || fail "names left in pics/: $extra"
extra=$(cd links && ls -A | grep -vxF -f <(for n in "${names[@]}"; do echo "$n.sl"; echo "$n.hl"; done) || true)
[ -z "$extra" ] || fail "names left in links/: $extra"

# Every change a run reported is in its picture, unless the outside writer
# wrote the picture after that run started.
runs=0 reported=0
while read -r k n start; do
  runs=$((runs + 1))
  [ -s "reports/r.$k.$n.jsonl" ] || continue
  while read -r file; do
    reported=$((reported + 1))
    name=$(basename "$file"); name=${name%.sl}
    later=$(awk -v n="$name" -v t="$start" '$1 == n && $4 >= t' reports/writes | head -1)
    [ -z "$later" ] || continue
    out=$("$batch" -n -i -p "pal$k.palbmp" --report=jsonl "pics/$name" | grep -c '"changed": 0,' || true)
    [ "$out" = 1 ] || fail "run $k.$n reported $file changed by palette $k, but pics/$name lacks that change"
  done < <(sed -n 's/^{"type": "picture", "file": "\([^"]*\)".*"ok": true.*"unchanged": false.*/\1/p' "reports/r.$k.$n.jsonl")
done < reports/runs
writes=$(wc -l < reports/writes)
errors=$(cat reports/e.* 2>/dev/null | grep -v '^tintwright-batch: [0-9]* done' | sort | uniq -c | sort -rn | head -5 || true)
echo "soak: $runs runs, $reported changes reported, $writes outside writes; most frequent errors:"
echo "$errors"
if (( failures )); then echo "soak: $failures failures; replay with SOAK_SEED=$seed"; exit 1; fi
echo "ok: every picture holds a whole version, no update lost, no name left, metadata kept"
