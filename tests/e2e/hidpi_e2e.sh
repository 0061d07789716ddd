#!/usr/bin/env bash
# The window on a screen scaled by 2, as on a HiDPI laptop: the built
# program in Xvfb with QT_SCALE_FACTOR=2 opens a small picture whose pixels
# all differ in colour. Both views draw each picture pixel as a block of
# 2 x 2 screen pixels in its colour. Then, in each view, a press on each
# screen pixel of a few neighbouring picture pixels must pick that picture
# pixel (the row's fields take its colour) and centre the magnifier on it
# (the pixels around the marker are its neighbours).
#
# usage: hidpi_e2e.sh <tintwright> <picture_probe> <ship_probe>
set -euo pipefail
. "$(dirname "$0")/desktop.sh"

program=$1
picture_probe=$2
screen_probe=$3
scale=2

require_desktop_tools

started=$SECONDS
begin_desktop_run hidpi-e2e
step() { echo "[$((SECONDS - started))s] $*"; }

start_desktop 2732x1536

"$picture_probe" grid "$scratch/grid.bmp"
(cd "$scratch" && QT_SCALE_FACTOR=$scale exec "$program" grid.bmp) >"$scratch/program.log" 2>&1 &
program_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --classname '^tintwright$' | head -n 1) ||
    fail "no Tintwright window appeared"
read -r left top width height < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF }
    /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
step "window $window, client area ${width}x$height at $left,$top"
[ "$width" = $((960 * scale)) ] && [ "$height" = $((519 * scale)) ] ||
    fail "the client area is ${width}x$height, not 960 x 519 scaled by $scale"

# Places in window coordinates (before scaling), times the scale below.
# A view shows picture pixel (x, y) at its origin + (x, y).
view1=(7 7)
view2=(7 248)
radio3=(696 99)
# Row 3's source red and green fields, sampled inside their border, above
# the digits: both painted in the row's source colour.
edit3=(754 91)
edit13=(781 91)
# The magnifier panel: 257 x 129, showing 32 x 16 picture pixels, the
# pointer's pixel (16, 8) under the marker.
panel=(692 344)
panel_size=(257 129)
sample=(32 16)

# The centre of magnifier cell (column, row) in client screen pixels.
cell() {
    echo "$((scale * panel[0] + (2 * $1 + 1) * scale * panel_size[0] / (2 * sample[0]))) $((scale * panel[1] + (2 * $2 + 1) * scale * panel_size[1] / (2 * sample[1])))"
}
# The picture's colours around the pressed pixels, as the file holds them.
declare -A colours
for y in 3 4 5 6; do
    for x in 4 5 6 7; do
        colours["$x $y"]=$("$picture_probe" pixel "$scratch/grid.bmp" "$x" "$y")
    done
done
colour() { echo "${colours["$1 $2"]}"; }

# Picture pixels pressed: three neighbours, so a press that lands on the
# pixel beside its own picks a colour that differs.
pressed=("5 4" "6 4" "5 5")
# Each picture pixel's screen pixels, as offsets in its block.
corners=("0 0" "1 0" "0 1" "1 1")

# Drawn: every screen pixel of each pressed picture pixel, in both views.
drawn=()
for view in view1 view2; do
    declare -n origin=$view
    for p in "${pressed[@]}"; do
        read -r px py <<<"$p"
        c=$(colour "$px" "$py")
        for corner in "${corners[@]}"; do
            read -r dx dy <<<"$corner"
            drawn+=("$((scale * (origin[0] + px) + dx)) $((scale * (origin[1] + py) + dy)) $c")
        done
    done
    unset -n origin
done
wait_screen "each picture pixel a block of $scale x $scale screen pixels in its colour, in both views" "${drawn[@]}"

xdotool mousemove --sync $((left + scale * radio3[0])) $((top + scale * radio3[1])) click 1

# Presses go round the pressed pixels, one corner at a time, so that every
# press changes what the fields and the magnifier must show.
presses=0
for view in view1 view2; do
    declare -n origin=$view
    for corner in "${corners[@]}"; do
        read -r dx dy <<<"$corner"
        for p in "${pressed[@]}"; do
            read -r px py <<<"$p"
            x=$((scale * (origin[0] + px) + dx)) y=$((scale * (origin[1] + py) + dy))
            xdotool mousemove --sync $((left + x)) $((top + y)) click 1
            c=$(colour "$px" "$py")
            wait_screen "$view: a press at screen pixel $corner of ($px, $py) picked it and centred the magnifier on it" \
                "$((scale * edit3[0])) $((scale * edit3[1])) $c" "$((scale * edit13[0])) $((scale * edit13[1])) $c" \
                "$(cell 15 8) $(colour $((px - 1)) "$py")" "$(cell 17 8) $(colour $((px + 1)) "$py")" \
                "$(cell 16 7) $(colour "$px" $((py - 1)))" "$(cell 16 9) $(colour "$px" $((py + 1)))"
            presses=$((presses + 1))
        done
    done
    unset -n origin
done
step "passed: $presses presses, each picked the pixel drawn under it"
