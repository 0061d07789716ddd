#!/usr/bin/env bash
# Starts the built program in a real X server (Xvfb), as a user would, and
# checks what is on the screen: the window's client size and place, and the
# colours of a few controls as the start-up paints them.
#
# usage: window_screenshot.sh <tintwright> <screen_probe>
set -euo pipefail

program=$1
probe=$2

if [ -z "${TW_E2E_DISPLAY_UP:-}" ]; then
    command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed"; exit 77; }
    exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
        env TW_E2E_DISPLAY_UP=1 "$0" "$@"
fi

fail() { echo "FAIL: $*"; exit 1; }

export QT_QPA_PLATFORM=xcb
scratch=$(mktemp -d)
export XDG_RUNTIME_DIR=$scratch
chmod 700 "$scratch"

"$program" >"$scratch/program.log" 2>&1 &
pid=$!
cleanup() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

window=
for _ in $(seq 1 150); do
    window=$(xdotool search --onlyvisible --name '^Tintwright$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$scratch/program.log"; fail "the program exited"; }
    sleep 0.1
done
[ -n "$window" ] || fail "no window named Tintwright appeared"

info=$(xwininfo -id "$window")
field() { awk -v key="$1" 'index($0, key) { print $NF; exit }' <<<"$info"; }
width=$(field "Width:")
height=$(field "Height:")
left=$(field "Absolute upper-left X:")
top=$(field "Absolute upper-left Y:")
echo "window $window: ${width}x${height} at $left,$top"
[ "$width" = 960 ] || fail "client width $width, expected 960"
[ "$height" = 519 ] || fail "client height $height, expected 519"
# No window manager runs, so the stored position is the client's.
[ "$left" = 487 ] || fail "left $left, expected 487"
[ "$top" = 405 ] || fail "top $top, expected 405"

# Give the first paint time to reach the screen.
sleep 1

# name, x y inside the window, expected "r g b"
checks=(
    "Edit31 (row 1 target swatch)|866 43|230 52 52"
    "Edit31 lower right|887 59|230 52 52"
    "Edit1 (row 1 source swatch)|754 43|2 0 0"
    "Edit60 (row 10 target, white)|951 259|255 255 255"
    "Memo1 background|948 508|0 0 255"
    "Image1 (button face)|300 100|239 239 239"
    "Image2 (button face)|300 350|239 239 239"
)
status=0
for check in "${checks[@]}"; do
    IFS='|' read -r name at expected <<<"$check"
    read -r x y <<<"$at"
    got=$(ASAN_OPTIONS=detect_leaks=0 "$probe" $((left + x)) $((top + y)))
    if [ "$got" = "$expected" ]; then
        echo "ok   $name: $got"
    else
        echo "FAIL $name at ($x, $y): got $got, expected $expected"
        status=1
    fi
done
exit $status
