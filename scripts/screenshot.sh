#!/usr/bin/env bash
# Refreshes docs/screenshot.png: starts the built program in Xvfb under
# openbox, opens examples/house.bmp through the real file dialog, presses
# "Изменить палитру" and photographs the window when the change is done.
#
# usage: scripts/screenshot.sh [build dir]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/release}
cmake --build "$build" --target tintwright tw_ship_probe >/dev/null
program=$build/ui/tintwright
probe=$build/tests/e2e/tw_ship_probe

scratch=$(mktemp -d /tmp/tw-screenshot.XXXXXX)
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
pids=()
cleanup() {
    set +e
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    rm -rf "$scratch"
}
trap cleanup EXIT

exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$scratch/display")
openbox --sm-disable >/dev/null 2>&1 &
pids=($! "${pids[@]}")
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done

(cd "$scratch" && exec "$root/$program") >/dev/null 2>&1 &
pids=($! "${pids[@]}")
window=$(timeout 30 xdotool search --sync --onlyvisible --classname '^tintwright$' | head -n 1)
read -r left top < <(xwininfo -id "$window" |
    awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')

# Waits until the window's client pixel ($1, $2) shows colour $3.
wait_pixel() {
    local deadline=$((SECONDS + 20))
    while [ $SECONDS -lt $deadline ]; do
        [ "$("$probe" pixels "$((left + $1)),$((top + $2))" 2>/dev/null)" = "$3" ] && return 0
        sleep 0.05
    done
    echo "screenshot.sh: pixel ($1, $2) never became $3" >&2
    exit 1
}

# "Загрузить файл", then the file name typed into the dialog.
xdotool mousemove $((left + 64)) $((top + 499)) click 1
dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Open' | head -n 1)
for _ in $(seq 200); do
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$dialog" ] && break
    sleep 0.05
done
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 2 "$root/examples/house.bmp"
xdotool key Return
wait_pixel 123 343 020000   # the roof, in the working view

# "Изменить палитру"; the magnifier shows the sky when it is done.
xdotool mousemove $((left + 180)) $((top + 499)) click 1
wait_pixel 696 348 1755C8
xdotool mousemove 5 5
sleep 0.5

# The window with its frame (the window manager's frame extents around the
# 960 x 519 client area).
read -r el er et eb < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
fx=$((left - el)) fy=$((top - et)) fw=$((960 + el + er)) fh=$((519 + et + eb))
mkdir -p docs
"$probe" grab docs/screenshot.png "$fx" "$fy" "$fw" "$fh"
echo "docs/screenshot.png: ${fw}x${fh}"
