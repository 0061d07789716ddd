#!/usr/bin/env bash
# Attacks the replacement of pictures at random for a bounded time, then
# checks what is left. Several `tintwright-batch -i` runs go over the same
# pictures at once, each with a palette of its own that changes one key
# colour of its own (every picture holds one pixel of each run's key), and
# are stopped at random by SIGINT, SIGTERM or SIGKILL, while an outside
# writer replaces pictures by
# other versions (mv), rewrites them in place, cuts them short and writes
# them again, changes their mode for a moment, and links them (hard and
# symbolic links; some runs name pictures through the symbolic links).
# Pictures carry owners, modes, ACLs and user.* attributes.
#
# Afterwards:
#  - every name holds one complete version some writer made: an original
#    or a version of the outside writer, with any runs' keys changed;
#  - no update is lost: a picture derives from the outside writer's last
#    version put by mv, or a later one written in place, and every run that
#    reported the picture changed left its own key changed in it, unless
#    the outside writer wrote the picture after the run started (a lost
#    update is never hidden by another run making the same change);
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
mkdir pics links stage versions reports
touch probe && setfacl -m u:nobody:r probe 2>/dev/null && setfattr -n user.t -v 1 probe 2>/dev/null ||
  { echo "FAIL: $work holds no ACLs or user attributes"; exit 1; }
rm probe

# --- Pictures ---------------------------------------------------------------
# Every piece is printf escapes (\xHH), turned into bytes at the end.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
# Six colours laid out in each version (blue, green, red as stored).
colours=("1e140a" "5a5046" "c8a0b4" "000000" "ffffff" "808080")
bgr() { local c=$1; printf '\\x%s\\x%s\\x%s' "${c:0:2}" "${c:2:2}" "${c:4:2}"; }
pixel24=(); pixel8=()
for i in 0 1 2 3 4 5; do pixel24+=("$(bgr "${colours[$i]}")"); pixel8+=("$(printf '\\x%02x' $i)"); done
# Run s (0 <= s < nkeys) changes key colour s, blue s, green 40, red 11, into
# red 22; no other colour of any picture has green 40. Each picture's first
# stored row starts with one pixel of every key (an 8-bit picture: table
# entry 6 + s), so a change a run made shows as that one red byte.
nkeys=240
key24=(); key8=()
for ((s = 0; s < nkeys; s++)); do
  printf -v e '\\x%02x\\x40\\x11' $s; key24+=("$e")
  printf -v e '\\x%02x' $((6 + s)); key8+=("$e")
done
# bmp FILE WIDTH HEIGHT BITS VARIANT: the keys in the first row, the rest
# laid out by VARIANT.
bmp() {
  local file=$1 w=$2 h=$3 bits=$4 v=$5 x y i stride body="" table="" pad="" seeds=""
  if [ "$bits" = 24 ]; then stride=$(( (w * 3 + 3) / 4 * 4 )); else stride=$(( (w + 3) / 4 * 4 )); fi
  if [ "$bits" = 8 ]; then
    for i in 0 1 2 3 4 5; do table+="${pixel24[$i]}\x00"; done
    for ((i = 0; i < nkeys; i++)); do table+="${key24[$i]}\x00"; done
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
  for ((x = 0; x < nkeys; x++)); do
    if [ "$bits" = 24 ]; then seeds+=${key24[$x]}; else seeds+=${key8[$x]}; fi
  done
  for ((x = nkeys; x < w; x++)); do
    i=$(( x % 6 ))
    if [ "$bits" = 24 ]; then seeds+=${pixel24[$i]}; else seeds+=${pixel8[$i]}; fi
  done
  body=$seeds$pad
  for ((y = 1; y < h; y++)); do body+=${rows[y % 6]}; done
  local entries=$(( bits == 8 ? 6 + nkeys : 0 ))
  local offset=$(( 54 + entries * 4 )) size=$(( 54 + entries * 4 + stride * h ))
  local head
  head="BM$(le32 $size)$(le32 0)$(le32 $offset)$(le32 40)$(le32 $w)$(le32 $h)$(le16 1)$(le16 $bits)"
  head+="$(le32 0)$(le32 $((stride * h)))$(le32 2835)$(le32 2835)$(le32 $entries)$(le32 0)"
  printf "$head$table$body" > "$file"
}

# palette FILE S: key S into its changed colour; the other rows find nothing.
palette() {
  local file=$1 s=$2 r c
  local from=(17 64 "$s") to=(34 64 "$s")  # red, green, blue
  {
    echo "[Color]"
    for ((r = 1; r <= 10; r++)); do
      for c in 0 1 2; do
        local src=$(( r + 5 )) dst=$(( r + 5 ))
        if [ $r = 1 ]; then src=${from[$c]}; dst=${to[$c]}; fi
        echo "$(( r + 10 * c ))=$src"
        echo "$(( r + 10 * c + 30 ))=$dst"
      done
    done
  } > "$file"
}
for ((s = 0; s < nkeys; s++)); do palette "pal$s.palbmp" $s; done
npal=3   # runs at once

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

# whence FILE NAME: "V S1 S2 ..." when FILE is version V of NAME with the
# keys of runs S1 S2 ... changed and nothing else, "none" otherwise.
whence() {
  perl -e '
    my ($file, $name, $nver, $nkeys) = @ARGV;
    sub slurp { open(my $f, "<:raw", $_[0]) or return undef; local $/; my $b = <$f>; return $b }
    my $got = slurp($file) // "";
    for my $v (0 .. $nver - 1) {
      my $want = slurp("versions/$name.$v");
      next unless length($want) == length($got);
      # Where a run changes key s: its red byte in the first row, or in
      # the table of an 8-bit picture.
      my $bits = unpack("v", substr($want, 28, 2));
      my $offset = unpack("V", substr($want, 10, 4));
      my %spot;
      for my $s (0 .. $nkeys - 1) { $spot{$bits == 8 ? 54 + (6 + $s) * 4 + 2 : $offset + 3 * $s + 2} = $s }
      my $diff = $got ^ $want;
      my (@changed, $other);
      while ($diff =~ /[^\0]/g) {
        my $at = pos($diff) - 1;
        my $s = $spot{$at};
        if (defined $s && ord(substr($got, $at, 1)) == 0x22) { push @changed, $s } else { $other = 1; last }
      }
      next if $other;
      print join(" ", $v, @changed), "\n";
      exit 0;
    }
    print "none\n";' "$1" "$2" "$nver" "$nkeys"
}

# --- The attack ---------------------------------------------------------------
stop=$work/stop
now() { date +%s%N; }
# Runner k's runs take the keys k, k + npal, k + 2 npal, ... one each, and
# stop when they run out.
runner() {
  local k=$1 n=0 list pid delay sig slot
  RANDOM=$(( seed + 1 + k ))
  for ((slot = k; slot < nkeys; slot += npal)); do
    [ ! -e "$stop" ] || break
    n=$((n + 1))
    list=$work/reports/list.$k.$n
    : > "$list"
    for name in "${names[@]}"; do
      if (( RANDOM % 3 == 0 )); then echo "links/$name.sl"; else echo "pics/$name"; fi >> "$list"
    done
    echo "$k $n $(now) $slot" >> "$work/reports/runs"
    "$batch" -i -j 2 -p "pal$slot.palbmp" --report=jsonl --files-from="$list" \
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
# A write is logged once it is done, with the time it ended: a run that
# started before then may have been overwritten by it.
writer() {
  RANDOM=$(( seed + 100 ))
  local name f v op size attrs
  written() { echo "$name $v $1 $(now)" >> "$work/reports/writes"; }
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
        mv -f "stage/$name" "$f"
        written mv ;;
      2)    # written in place
        cat "versions/$name.$v" > "$f"
        written inplace ;;
      3)    # cut short, then written whole
        size=$(stat -c %s "$f"); truncate -s $(( size / 2 )) "$f"; sleep 0.01
        cat "versions/$name.$v" > "$f"
        written inplace ;;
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
declare -A keysIn
for n in "${names[@]}"; do
  read -r v changed <<< "$(whence "pics/$n" "$n")"
  if [ "$v" = none ]; then
    fail "pics/$n holds no version any writer made"
    continue
  fi
  keysIn[$n]=" ${changed:-} "
  if [ -e "links/$n.hl" ] && [ "$(whence "links/$n.hl" "$n")" = none ]; then
    fail "links/$n.hl holds no version any writer made"
  fi
  # The versions it may derive from: the last put by mv (or the original)
  # and those written in place after it.
  bases=$(awk -v n="$n" '$1 == n { if ($3 == "mv") { delete b; } b[$2] = 1 } END { for (v in b) print v }' reports/writes)
  lastmv=$(awk -v n="$n" '$1 == n && $3 == "mv" { v = $2 } END { print v + 0 }' reports/writes)
  ok=0
  for b in $lastmv $bases; do [ "$b" = "$v" ] && ok=1; done
  (( ok )) || fail "pics/$n lost an update: it derives from version $v, not from one written since the last mv (version $lastmv)"
  [ "$(metadata "pics/$n")" = "$(cat "versions/$n.meta")" ] ||
    fail "pics/$n lost metadata: $(diff <(cat "versions/$n.meta") <(metadata "pics/$n") | tr '\n' ' ')"
done
extra=$(cd pics && ls -A | grep -vxF -f <(printf '%s\n' "${names[@]}") || true)
[ -z "$extra" ] || fail "names left in pics/: $extra"
extra=$(cd links && ls -A | grep -vxF -f <(for n in "${names[@]}"; do echo "$n.sl"; echo "$n.hl"; done) || true)
[ -z "$extra" ] || fail "names left in links/: $extra"

# Every change a run reported is in its picture, unless the outside writer
# wrote the picture after that run started.
runs=$(wc -l < reports/runs)
while read -r k n start slot; do
  [ -s "reports/r.$k.$n.jsonl" ] || continue
  sed -n 's/^{"type": "picture", "file": "\([^"]*\)".*"ok": true.*"unchanged": false.*/\1/p' "reports/r.$k.$n.jsonl" |
    while read -r file; do name=${file##*/}; echo "$k.$n $slot $start ${name%.sl} $file"; done
done < reports/runs > reports/claims
reported=$(wc -l < reports/claims)
# Those of pictures the outside writer left alone since the run started.
while read -r run slot name file; do
  [ -n "${keysIn[$name]+set}" ] || continue  # failed above already
  [[ "${keysIn[$name]}" == *" $slot "* ]] ||
    fail "run $run reported $file changed (key $slot), but pics/$name lacks that change: a lost update"
done < <(awk 'NR == FNR { if ($4 > last[$1]) last[$1] = $4; next } !($4 in last) || last[$4] < $3 { print $1, $2, $4, $5 }' \
           reports/writes reports/claims)
(( reported > 0 )) || fail "no run reported a change: nothing was checked"
writes=$(wc -l < reports/writes)
errors=$(cat reports/e.* 2>/dev/null | grep -v '^tintwright-batch: [0-9]* done' | sort | uniq -c | sort -rn | head -5 || true)
echo "soak: $runs runs, $reported changes reported, $writes outside writes; most frequent errors:"
echo "$errors"
if (( failures )); then echo "soak: $failures failures; replay with SOAK_SEED=$seed"; exit 1; fi
echo "ok: every picture holds a whole version, no update lost, no name left, metadata kept"
