# Shared by the end-to-end scripts: a private X desktop (Xvfb + openbox) and
# the helpers that answer Qt's dialogs on it with xdotool and watch the
# screen. After begin_desktop_run the script has $scratch, a `fail` and an
# exit trap; after its program is up it sets $window, $left and $top (the
# main window and its client area on the screen). A script may define its
# own cleanup, fail and step after begin_desktop_run; one that watches the
# screen sets $screen_probe (tw_ship_probe).
# File descriptor 9 (a lock some scripts hold) is never passed on.

# Skips the test (status 77) when a tool of the desktop is missing.
require_desktop_tools() {
    local tool
    for tool in Xvfb openbox xdotool xwininfo xprop "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}

# Makes $scratch (/tmp/tw-$1.XXXXXX) with the runtime folder Qt wants, and
# the usual exit: the desktop stopped and $scratch removed.
begin_desktop_run() {
    scratch=$(mktemp -d "/tmp/tw-$1.XXXXXX")
    export XDG_RUNTIME_DIR=$scratch/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    # Memory errors still abort a sanitizer build; leaks inside the X and
    # font libraries are not ours to judge here.
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
    unset QT_QPA_PLATFORM
    xvfb_pid= wm_pid= program_pid= screen_watch_pid=
    trap cleanup EXIT
}

cleanup() {
    local rc=$?
    set +e
    stop_desktop
    rm -rf "$scratch"
    exit $rc
}

step() { echo "$*"; }

fail() {
    echo "FAIL: $*"
    [ -f "$scratch/program.log" ] && { echo "--- program output"; cat "$scratch/program.log"; }
    exit 1
}

# Starts Xvfb on a free display, with a screen of $1 (default 1600x1000),
# and openbox on it; sets DISPLAY, xvfb_pid and wm_pid.
start_desktop() {
    local size=${1:-1600x1000}
    exec 3>"$scratch/display"
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp >"$scratch/xvfb.log" 2>&1 9>&- &
    xvfb_pid=$!
    exec 3>&-
    # Under load the server, openbox and the window manager's readiness each
    # take their time; openbox that finds no server ends at once. A window
    # shown before the window manager is up would go unframed for a while.
    local deadline=$((SECONDS + 30))
    until grep -q '^[0-9]' "$scratch/display"; do
        [ $SECONDS -ge $deadline ] && { cat "$scratch/xvfb.log"; fail "Xvfb did not start in 30 s"; }
        sleep 0.05
    done
    export DISPLAY=:$(head -n 1 "$scratch/display")
    until xprop -root >/dev/null 2>&1; do
        [ $SECONDS -ge $deadline ] && { cat "$scratch/xvfb.log"; fail "Xvfb on $DISPLAY did not answer in 30 s"; }
        sleep 0.05
    done
    wm_pid=
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        if [ -z "$wm_pid" ] || ! kill -0 "$wm_pid" 2>/dev/null; then
            openbox --sm-disable >>"$scratch/openbox.log" 2>&1 9>&- &
            wm_pid=$!
        fi
        [ $SECONDS -ge $deadline ] && { cat "$scratch/openbox.log"; fail "openbox did not come up in 30 s"; }
        sleep 0.05
    done
}

# Ends the screen watcher, the program, the window manager and the X server,
# whichever of them were started.
stop_desktop() {
    local pid
    for pid in ${screen_watch_pid:-} ${program_pid:-} ${wm_pid:-} ${xvfb_pid:-}; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    screen_watch_pid=
}

# Waits for a window other than the main one, whose title matches $1, to be
# shown and focused; prints its id.
wait_other_window() {
    local pattern=$1 deadline=$((SECONDS + 15)) id
    while [ $SECONDS -lt $deadline ]; do
        for id in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null); do
            if [ "$id" != "$window" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$id" ]; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.05
    done
    fail "no window titled $pattern came up"
}

wait_gone() {
    local id=$1 deadline=$((SECONDS + 15))
    while [ $SECONDS -lt $deadline ]; do
        xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable' || return 0
        sleep 0.05
    done
    fail "window $id did not close"
}

# Answers the file dialog titled $1 that the button at $2 ("x y" in client
# coordinates) opens: types the full name $3 into its name field and presses
# Enter.
file_dialog() {
    local title=$1 name=$3 dialog
    click $2
    dialog=$(wait_other_window "^$title")
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 2 "$name"
    xdotool key Return
    wait_gone "$dialog"
}

# wait_screen "what" "x y RRGGBB" ... : waits until every point (client
# coordinates, in screen pixels) shows its colour, as the program paints in
# its own time, up to 15 s; then fails naming each point's colour. One
# $screen_probe, started at the first call, watches for the whole script.
wait_screen() {
    local what=$1
    shift
    if [ -z "${screen_watch_pid:-}" ]; then
        coproc SCREEN_WATCH { exec "$screen_probe" watch 9>&-; }
        screen_watch_pid=$SCREEN_WATCH_PID
    fi
    local request=15 check x y colour reply
    for check in "$@"; do
        read -r x y colour <<<"$check"
        request+=" $((left + x)),$((top + y)),$colour"
    done
    echo "$request" >&"${SCREEN_WATCH[1]}"
    read -r reply <&"${SCREEN_WATCH[0]}" || fail "$what: the screen probe ended"
    [ "$reply" = ok ] || fail "$what: after 15 s the screen shows $reply (wanted ${request#15 })"
    step "ok: $what"
}
