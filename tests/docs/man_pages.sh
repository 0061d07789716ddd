#!/usr/bin/env bash
# The manual pages render as written: no words run together where a
# font-alternating macro (.BR, .IR, ...) joins its arguments, checked in
# the source for every such line and in the page as groff renders it for
# known phrases; and groff finds nothing to warn about.
#
# usage: man_pages.sh <source folder>
set -euo pipefail
src=$1
command -v groff >/dev/null || { echo "FAIL: groff is missing (scripts/install-deps.sh installs groff-base)"; exit 1; }
status=0

# Each page, then the phrases its rendered text must hold, spaces and all.
pages=(
  "batch/tintwright-batch.1|(see SAFETY). A result differs from its picture only in the bytes of|--palette=FILE|(\"pixels\", or \"table\" for a 1, 4 or 8-bit picture|even by kill -9, every picture|(file_base64, output_base64, palette_base64)"
  "data/tintwright.1|chosen with \"Загрузить файл\": a picture|tintwright --help | --version|(.palbmp, INI text"
)

for entry in "${pages[@]}"; do
  IFS='|' read -r -a parts <<<"$entry"
  page=$src/${parts[0]}
  # Arguments of an alternating macro are joined without a space: an
  # argument that begins a word must follow one that ends with an opening
  # bracket, a quote or a blank.
  joined=$(awk '
    function args(line,   out, n, i, c, q, cur, started) {
      n = 0; q = 0; cur = ""; started = 0
      for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (c == "\"") { q = !q; started = 1; continue }
        if (c == " " && !q) { if (started) { A[++n] = cur; cur = ""; started = 0 } continue }
        cur = cur c; started = 1
      }
      if (started) A[++n] = cur
      return n
    }
    /^\.(BR|RB|IR|RI|BI|IB)[ \t]/ {
      n = args(substr($0, 5))
      for (k = 2; k <= n; k++) {
        prev = A[k - 1]; next1 = A[k]
        gsub(/\\f[BIRP]/, "", prev); gsub(/\\f[BIRP]/, "", next1)
        gsub(/\\\(dq/, "\"", prev); gsub(/\\\(dq/, "\"", next1)
        last = substr(prev, length(prev), 1); first = substr(next1, 1, 1)
        if (first ~ /[A-Za-z0-9]/ || first > "~")
          if (last ~ /[A-Za-z0-9.,;:!?)]/ || last > "~") { print FILENAME ":" FNR ": " $0; break }
      }
    }' "$page")
  if [ -n "$joined" ]; then
    echo "FAIL: words run together in ${parts[0]}:"; echo "$joined"; status=1
  fi
  warnings=$(LC_ALL=C.UTF-8 groff -k -man -Tutf8 -ww -z "$page" 2>&1 || true)
  if [ -n "$warnings" ]; then
    echo "FAIL: groff warns about ${parts[0]}:"; echo "$warnings"; status=1
  fi
  # Wide lines, no hyphenation and no adjustment: each paragraph on one
  # line, single spaces between words.
  text=$(LC_ALL=C.UTF-8 groff -k -man -Tutf8 -rLL=1000n -rHY=0 -dAD=l -P-cbou "$page" 2>/dev/null |
         sed 's/[‐−]/-/g; s/[“”]/"/g' | tr -s ' ')
  for phrase in "${parts[@]:1}"; do
    if [[ $text != *"$phrase"* ]]; then
      echo "FAIL: ${parts[0]} does not render \"$phrase\""; status=1
    fi
  done
done
[ $status = 0 ] && echo "ok: ${#pages[@]} manual pages render their words apart"
exit $status
