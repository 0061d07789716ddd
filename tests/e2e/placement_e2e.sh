#!/usr/bin/env bash
# Where the window comes up, with a window manager (openbox) framing it: at
# its stored place (487, 405) on a screen where the whole frame fits there,
# moved by the least that makes it fit on a smaller one, never centred.
#
# usage: placement_e2e.sh <tintwright>
set -euo pipefail
. "$(dirname "$0")/desktop.sh"

program=$1

require_desktop_tools

begin_desktop_run placement-e2e

# frame_edges <window>: the frame's left, top, right and bottom edges
# (exclusive) as they are now, the client area from xwininfo widened by
# _NET_FRAME_EXTENTS; nothing while the window manager has not framed it.
frame_edges() {
    local extents el er et eb x y w h
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ' ')
    [ -n "$extents" ] || return 0
    IFS=, read -r el er et eb <<<"$extents"
    read -r x y w h < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
    [ "$w" = 960 ] && [ "$h" = 519 ] || { echo "client area ${w}x${h}, expected 960x519"; return 0; }
    echo "$((x - el)) $((y - et)) $((x + w + er)) $((y + h + eb))"
}

# screen size, then the expected frame left and top; "fit" for the least
# move that brings the frame's right and bottom edges onto the screen's.
# Waits up to 30 s for the window to come to rest there (the window manager
# frames and places it in its own time); fails with where it was last.
check() {
    local size=$1 want_left=$2 want_top=$3 width height edges= left top right bottom deadline
    width=${size%x*} height=${size#*x}
    start_desktop "$size"
    (cd "$scratch" && exec "$program") >"$scratch/program.log" 2>&1 &
    program_pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --classname '^tintwright$' | head -n 1) ||
        fail "no Tintwright window appeared on $size"
    deadline=$((SECONDS + 30))
    while :; do
        edges=$(frame_edges "$window")
        if [ "$(wc -w <<<"$edges")" = 4 ]; then
            read -r left top right bottom <<<"$edges"
            local expected_left=$want_left expected_top=$want_top
            [ "$want_left" = fit ] && expected_left=$((left - (right - width)))
            [ "$want_top" = fit ] && expected_top=$((top - (bottom - height)))
            [ "$left" = "$expected_left" ] && [ "$top" = "$expected_top" ] && break
            edges="the frame at $left,$top, expected $expected_left,$expected_top"
        fi
        [ $SECONDS -ge $deadline ] && fail "on $size, after 30 s: ${edges:-no frame extents from the window manager}"
        sleep 0.1
    done
    echo "screen $size: frame $left,$top to $right,$bottom"
    [ "$left" -ge 0 ] && [ "$top" -ge 0 ] && [ "$right" -le "$width" ] && [ "$bottom" -le "$height" ] ||
        fail "on $size the frame $left,$top to $right,$bottom runs off the screen"
    echo "ok   $size"
    stop_desktop || true
    program_pid= wm_pid= xvfb_pid=
}

# The stored place when the whole frame fits.
check 1600x1000 487 405
# Too small: moved left and up just enough, right and bottom edges on the
# screen's.
check 1366x768 fit fit
check 1440x1000 fit 405
