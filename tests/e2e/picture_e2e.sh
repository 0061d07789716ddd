#!/usr/bin/env bash
# Opens, recolours and saves a picture with the built program in Xvfb,
# through Qt's own file dialogs, driven by xdotool as a person would; checks
# the saved file. Then closes the window while a change command is between
# two passes and checks that the program ends, cleanly. Last, names a
# missing picture on the command line: the error box comes up over the
# window.
#
# usage: picture_e2e.sh <tintwright> <picture_probe> <ship_probe>
set -euo pipefail
. "$(dirname "$0")/desktop.sh"

program=$1
probe=$2
screen_probe=$3

require_desktop_tools

started=$SECONDS
begin_desktop_run picture-e2e
step() { echo "[$((SECONDS - started))s] $*"; }

start_desktop

window=
# The user's settings folder: the program keeps nothing between runs, so
# it stays empty, whatever the dialogs did.
export XDG_CONFIG_HOME=$scratch/config
mkdir "$XDG_CONFIG_HOME"

# Starts the program with the arguments given; sets window, left and top.
start_program() {
    (cd "$scratch" && exec "$program" "$@") >"$scratch/program.log" 2>&1 &
    program_pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --classname '^tintwright$' | head -n 1) ||
        fail "no Tintwright window appeared"
    read -r left top < <(xwininfo -id "$window" |
        awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
    step "window $window, client area at $left,$top"
}

click() { xdotool mousemove --sync $((left + $1)) $((top + $2)) click 1; }

# Ends when the program has ended, with its status 0, waiting up to 30 s;
# $1 says after what.
wait_program_end() {
    local deadline=$((SECONDS + 30)) code=0
    while kill -0 "$program_pid" 2>/dev/null; do
        [ $SECONDS -ge $deadline ] && fail "the program still runs 30 s after $1"
        sleep 0.05
    done
    wait "$program_pid" || code=$?
    program_pid=
    [ "$code" = 0 ] || fail "the program ended with status $code after $1"
}

# Button centres in client coordinates.
button1="64 499"; button2="180 499"; button4="408 499"
# The magnifier's top-left corner: a command's last step shows the working
# picture's top-left pixel there.
panel_corner="696 348"

"$probe" make "$scratch/in.bmp"

start_program
step "open $scratch/in.bmp"
file_dialog Открыть "$button1" "$scratch/in.bmp"
step "change"
click $button2
# The change takes about a second (nine 100 ms pauses), longer under load;
# the picture's top-left pixel, (2, 0, 0) before, turns up recoloured in
# the magnifier at its end. (The pointer rests on the button: no move over
# a view shows anything else there.)
wait_screen "the change ended" "$panel_corner E63434"
step "save as $scratch/out"
file_dialog "Сохранить как" "$button4" "$scratch/out"
deadline=$((SECONDS + 30))
until [ -s "$scratch/out.bmp" ] || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
[ -f "$scratch/out.bmp" ] || fail "out.bmp was not written (files: $(ls "$scratch"))"
[ ! -e "$scratch/out" ] || fail "the picture was saved under the name without .bmp"

got=$("$probe" read "$scratch/out.bmp")
# (2, 0, 0) became (230, 52, 52), black became white; the bottom row was
# white already.
want=$'24 64 40\n230 52 52 1248\n255 255 255 1312'
[ "$got" = "$want" ] || fail "saved picture: got [$got], want [$want]"
echo "ok   saved picture: 24-bit 64 x 40, recoloured"

step "close the window during a change"
click $button2
sleep 0.35
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
wait_program_end "its window was closed during a change"
echo "ok   the program ended with status 0"
left_behind=$(find "$XDG_CONFIG_HOME" -mindepth 1)
[ -z "$left_behind" ] || fail "the run left settings behind: $left_behind"
echo "ok   the dialogs left no file behind"

step "a missing picture named on the command line"
start_program missing.bmp
box=$(wait_other_window '^Tintwright$')
read -r bx by bw bh < <(xwininfo -id "$box" | awk '/Absolute upper-left X/ { x = $NF }
    /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
read -r ww wh < <(xwininfo -id "$window" | awk '/Width:/ { w = $NF } /Height:/ { h = $NF } END { print w, h }')
# Qt centres a box over the window that owns it (across; upwards it lands a
# little higher), where a box without one comes up in the screen's middle.
cx=$((bx + bw / 2)) cy=$((by + bh / 2))
[ $((cx - left - ww / 2)) -ge -20 ] && [ $((cx - left - ww / 2)) -le 20 ] &&
    [ $((cy - top - wh / 2)) -ge -80 ] && [ $((cy - top - wh / 2)) -le 20 ] ||
    fail "the error box (centre $cx,$cy) is not over the window ($left,$top ${ww}x$wh)"
echo "ok   the error box ${bw}x${bh} is centred over the window"
xdotool key Return
wait_gone "$box"
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
wait_program_end "its window was closed after the failed start"
echo "ok   the window closed with status 0 after the failed start"
