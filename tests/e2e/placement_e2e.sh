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

# The frame's left, top, right and bottom edges (exclusive) once the window
# has settled: the client area from xwininfo widened by _NET_FRAME_EXTENTS.
frame_edges() {
    local window=$1 last= now extents
    for _ in $(seq 40); do
        extents=$(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ' ')
        now=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
            /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
        [ -n "$extents" ] && [ "$now" = "$last" ] && break
        last=$now
        sleep 0.25
    done
    [ -n "$extents" ] || fail "the window manager gave no frame extents"
    IFS=, read -r el er et eb <<<"$extents"
    read -r x y w h <<<"$now"
    [ "$w" = 960 ] && [ "$h" = 519 ] || fail "client area ${w}x${h}, expected 960x519"
    echo "$((x - el)) $((y - et)) $((x + w + er)) $((y + h + eb))"
}

# screen size, then the expected frame left and top; "fit" for the least
# move that brings the frame's right and bottom edges onto the screen's.
check() {
    local size=$1 want_left=$2 want_top=$3 width height edges
    width=${size%x*} height=${size#*x}
    start_desktop "$size"
    (cd "$scratch" && exec "$program") >"$scratch/program.log" 2>&1 &
    program_pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --classname '^tintwright$' | head -n 1) ||
        fail "no Tintwright window appeared on $size"
    # frame_edges runs in a subshell: its failure message comes back here.
    edges=$(frame_edges "$window") || { echo "$edges"; exit 1; }
    read -r left top right bottom <<<"$edges"
    [ "$want_left" = fit ] && want_left=$((left - (right - width)))
    [ "$want_top" = fit ] && want_top=$((top - (bottom - height)))
    echo "screen $size: frame $left,$top to $right,$bottom"
    [ "$left" = "$want_left" ] && [ "$top" = "$want_top" ] ||
        fail "on $size the frame is at $left,$top, expected $want_left,$want_top"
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
