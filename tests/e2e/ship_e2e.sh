#!/usr/bin/env bash
# The program as a person meets it. Builds the two Debian packages of this
# build and installs both with apt (when running as root with neither
# installed yet, and not in a sanitizer build; otherwise the built program is
# used): checks that tintwright-batch pulls in no Qt library, runs lintian on
# both and validates the AppStream metadata. Starts the window as a file
# manager does, from the desktop entry's Exec line with the picture's name
# for %f, in Xvfb under a window manager, and drives it only with the mouse
# and the keyboard through xdotool: open the example through the file
# dialog, pick a colour, change (and read the rows' tool tips), restore,
# reload, save the picture and the palette through the save dialog, reset,
# load a palette, and one error box. Checks the saved files' bytes and pixels
# on the screen. Removes exactly what it installed.
#
# usage: ship_e2e.sh <tintwright> <ship_probe> <source dir> <build dir> plain|sanitized
set -euo pipefail
. "$(dirname "$0")/desktop.sh"

built_program=$(realpath "$1")
probe=$(realpath "$2")
screen_probe=$probe
source_dir=$(realpath "$3")
build_dir=$(realpath "$4")
build_kind=$5

require_desktop_tools

started=$SECONDS
begin_desktop_run ship-e2e
failure_shot=$build_dir/tests/e2e/ship-failure.png
rm -f "$failure_shot"

# The desktop's own exit, besides removing what this test installed.
installed_here=()
cleanup() {
    local rc=$?
    set +e
    stop_desktop
    if [ ${#installed_here[@]} -gt 0 ]; then
        echo "removing what this test installed: ${installed_here[*]}"
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 remove -y -qq \
            "${installed_here[@]}" >"$scratch/remove.log" 2>&1 || cat "$scratch/remove.log"
    fi
    rm -rf "$scratch"
    echo "e2e.ship took $((SECONDS - started)) s"
    exit $rc
}
trap cleanup EXIT
trap "exit 143" TERM INT HUP

fail() {
    echo "FAIL: $*"
    [ -n "${DISPLAY:-}" ] && "$probe" grab "$failure_shot" 2>/dev/null && echo "screen saved to $failure_shot"
    [ -f "$scratch/program.log" ] && { echo "--- program output"; cat "$scratch/program.log"; }
    exit 1
}
step() { echo "[$((SECONDS - started))s] $*"; }

# --- Installation ----------------------------------------------------------

step "cmake --install into a scratch root"
DESTDIR=$scratch/root cmake --install "$build_dir" --prefix /usr >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "cmake --install failed"; }
metainfo=usr/share/metainfo/invalid.tintwright.Tintwright.metainfo.xml
window_files=(usr/bin/tintwright usr/share/applications/tintwright.desktop
    usr/share/icons/hicolor/32x32/apps/tintwright.png usr/share/icons/hicolor/256x256/apps/tintwright.png
    usr/share/icons/hicolor/scalable/apps/tintwright.svg usr/share/man/man1/tintwright.1.gz "$metainfo"
    usr/share/doc/tintwright/examples/house.bmp usr/share/doc/tintwright/examples/evening.palbmp
    usr/share/doc/tintwright/copyright usr/share/doc/tintwright/changelog.Debian.gz)
batch_files=(usr/bin/tintwright-batch usr/share/man/man1/tintwright-batch.1.gz
    usr/share/doc/tintwright-batch/copyright usr/share/doc/tintwright-batch/changelog.Debian.gz)
for f in "${window_files[@]}" "${batch_files[@]}"; do
    [ -f "$scratch/root/$f" ] || fail "cmake --install did not put /$f in place"
done
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$scratch/root/usr/share/applications/tintwright.desktop" ||
        fail "the desktop entry does not validate"
fi
command -v appstreamcli >/dev/null || fail "appstreamcli is not installed (scripts/install-deps.sh installs it)"
appstreamcli validate --no-net "$scratch/root/$metainfo" >"$scratch/appstream.log" 2>&1 ||
    { cat "$scratch/appstream.log"; fail "the AppStream metadata does not validate"; }
step "ok: appstreamcli validate"

program=$built_program
can_install=yes
[ "$build_kind" = plain ] || can_install="no (sanitizer build)"
[ "$(id -u)" = 0 ] || can_install="no (not root)"
command -v apt-get >/dev/null && command -v cpack >/dev/null || can_install="no (no apt-get or cpack)"
if [ "$can_install" = yes ]; then
    # Two runs on one machine take turns with the system's packages.
    exec 9>/tmp/tintwright-e2e-package.lock
    flock -w 600 9 || fail "another run kept the package lock for 10 minutes"
fi
for package in tintwright tintwright-batch; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        can_install="no (a $package package is installed already; left alone)"
    fi
done
desktop_entry=$scratch/root/usr/share/applications/tintwright.desktop
if [ "$can_install" = yes ]; then
    step "building the Debian packages"
    cpack -G DEB -B "$scratch/package" --config "$build_dir/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log"; fail "cpack failed"; }
    deb=$(ls "$scratch"/package/tintwright_*-1_*.deb)
    batch_deb=$(ls "$scratch"/package/tintwright-batch_*-1_*.deb)
    dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "the window's package does not depend on the Qt runtime"
    for needed in qt6-qpa-plugins qt6-translations-l10n; do
        dpkg-deb -f "$deb" Depends | grep -qw "$needed" || fail "the window's package does not depend on $needed"
    done
    # Nothing of Qt, neither among the command's dependencies nor among
    # theirs, all the way down.
    batch_depends=$(dpkg-deb -f "$batch_deb" Depends)
    step "tintwright-batch depends on: $batch_depends"
    mapfile -t direct < <(tr ',|' '\n\n' <<<"$batch_depends" | sed 's/(.*//; s/ //g' | grep .)
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
        --no-enhances "${direct[@]}" >"$scratch/batch-closure" 2>&1 || { cat "$scratch/batch-closure"; fail "apt-cache depends failed"; }
    if grep -i 'qt' "$scratch/batch-closure" >"$scratch/batch-qt"; then
        sort -u "$scratch/batch-qt" | head
        fail "tintwright-batch pulls in Qt"
    fi
    step "ok: tintwright-batch pulls in no Qt library ($(grep -c '^[^ ]' "$scratch/batch-closure") packages in its closure)"

    command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
    step "lintian on both packages"
    lintian --fail-on error --display-level '>=warning' "$deb" "$batch_deb" >"$scratch/lintian.log" 2>&1 ||
        { cat "$scratch/lintian.log"; fail "lintian finds errors"; }
    sed 's/^/  lintian: /' "$scratch/lintian.log"
    # The programs are hardened: position-independent, read-only relocations
    # bound at start, fortified calls. Lintian tells these at level info.
    lintian --display-level '>=info' --tags hardening-no-pie,hardening-no-relro,hardening-no-bindnow,hardening-no-fortify-functions \
        "$deb" "$batch_deb" >"$scratch/hardening.log" 2>&1 || true
    if grep -q 'hardening-' "$scratch/hardening.log"; then
        cat "$scratch/hardening.log"
        fail "the packaged programs are not hardened"
    fi
    step "ok: both programs are hardened (PIE, full RELRO, fortified)"

    step "apt-get install $(basename "$deb") $(basename "$batch_deb")"
    dpkg-query -W -f='${Package}\n' | sort >"$scratch/before"
    installed_here=(tintwright tintwright-batch)
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 install -y -qq --no-install-recommends \
        "$deb" "$batch_deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "apt-get install of the packages failed"; }
    dpkg-query -W -f='${Package}\n' | sort >"$scratch/after"
    # What this install brought: the two packages and what they pulled in.
    # A package someone else installed on the machine meanwhile is not in
    # their dependencies and is left alone.
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
        --no-enhances tintwright tintwright-batch 2>/dev/null | grep -v '^ ' | sort -u >"$scratch/closure"
    mapfile -t installed_here < <(comm -13 "$scratch/before" "$scratch/after" | grep -Fx -f "$scratch/closure")
    others=$(comm -13 "$scratch/before" "$scratch/after" | { grep -Fvx -f "$scratch/closure" || true; } | tr '\n' ' ')
    [ -z "$others" ] || step "installed meanwhile by someone else, left alone: $others"
    for package in tintwright tintwright-batch; do
        printf '%s\n' "${installed_here[@]}" | grep -qx "$package" || fail "$package did not install"
    done
    for f in "${window_files[@]}" "${batch_files[@]}"; do
        [ -f "/$f" ] || fail "the packages did not install /$f"
    done
    if ldd /usr/bin/tintwright-batch | grep -i qt; then fail "the installed tintwright-batch loads Qt"; fi
    appstreamcli validate --no-net "/$metainfo" >/dev/null || fail "the installed AppStream metadata does not validate"
    program=/usr/bin/tintwright
    desktop_entry=/usr/share/applications/tintwright.desktop
else
    step "package install skipped: $can_install; driving the built program"
fi

# --- The desktop -----------------------------------------------------------

step "starting Xvfb and openbox"
start_desktop

# The picture a file manager's "Open with" hands over: the example in the
# evening palette's colours, under a name with a space.
opened="$scratch/evening house.bmp"
"$probe" recolour "$source_dir/examples/house.bmp" "$source_dir/examples/evening.palbmp" "$opened"
# The desktop entry's Exec line as a file manager runs it: split into words,
# %f replaced by the file's name as one word (the built program stands in
# for the command when nothing was installed).
exec_line=$(sed -n 's/^Exec=//p' "$desktop_entry")
read -ra command_words <<<"$exec_line"
[ "${command_words[0]}" = tintwright ] || fail "the desktop entry runs '${command_words[0]}'"
printf '%s\n' "${command_words[@]}" | grep -qx '%f' || fail "the desktop entry's Exec line '$exec_line' takes no %f"
command_words[0]=$program
for i in "${!command_words[@]}"; do
    [ "${command_words[$i]}" = %f ] && command_words[$i]=$opened
done
step "starting the desktop entry's command: ${command_words[*]}"
(cd / && exec "${command_words[@]}") >"$scratch/program.log" 2>&1 9>&- &
program_pid=$!
window=
for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --classname '^tintwright$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before showing its window"
    sleep 0.05
done
[ -n "$window" ] || fail "no Tintwright window appeared"
read -r left top < <(xwininfo -id "$window" |
    awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
step "window $window, client area at $left,$top"
# _NET_WM_ICON holds width, height, pixels for each picture in turn.
icon_sizes() {
    xprop -len 1000000 -id "$1" -f _NET_WM_ICON 32c ' $0+\n' _NET_WM_ICON | sed 's/^[^ ]* //' | tr -d ' ' |
        awk -F, '{ i = 1; while (i < NF) { printf "%dx%d ", $i, $(i + 1); i += 2 + $i * $(i + 1) } }'
}
icons=$(icon_sizes "$window")
[ "$icons" = "32x32 256x256 " ] || fail "the window's icons are '$icons', expected 32 and 256 px"

# --- Helpers on client coordinates of the main window ------------------------

click() { xdotool mousemove $((left + $1)) $((top + $2)) click 1; }
hover() { xdotool mousemove $((left + $1)) $((top + $2)); }

wait_file() {
    local deadline=$((SECONDS + 15))
    until [ -f "$1" ]; do
        [ $SECONDS -ge $deadline ] && fail "$2"
        sleep 0.05
    done
}

# Hovers client point $1 $2 and waits for the program's tool tip near the
# pointer; sets tip (its screen place and size: X Y W H).
tool_tip() {
    local px=$((left + $1)) py=$((top + $2)) deadline=$((SECONDS + 10)) id x y w h
    xdotool mousemove $((px + 40)) $((py + 40))
    sleep 0.3
    xdotool mousemove "$px" "$py"
    while [ $SECONDS -lt $deadline ]; do
        for id in $(xdotool search --onlyvisible --classname '^tintwright$' 2>/dev/null); do
            [ "$id" = "$window" ] && continue
            read -r x y w h < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $NF }
                /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
            # A tool tip comes up just below and beside the pointer.
            # (Moved left where the screen ends.)
            if [ $((x - px)) -gt -600 ] && [ $((x - px)) -lt 100 ] && [ $((y - py)) -ge 0 ] && [ $((y - py)) -lt 60 ]; then
                tip=("$x" "$y" "$w" "$h")
                return 0
            fi
        done
        sleep 0.1
    done
    fail "no tool tip came up over client point $1,$2"
}

# Waits until the tool tip at ${tip[@]} shows dark text on its light
# background (the tool tip colour of the style), up to 5 s.
tip_shows_text() {
    local deadline=$((SECONDS + 5)) text light area=$((tip[2] * tip[3]))
    while :; do
        text=$("$probe" count "${tip[@]}" 000000 80)
        light=$("$probe" count "${tip[@]}" FFFFDC 24)
        [ "$text" -gt 100 ] && [ $((light * 2)) -gt "$area" ] && return 0
        [ $SECONDS -ge $deadline ] && fail "$1's tool tip shows no text ($text dark, $light light of $area pixels)"
        sleep 0.1
    done
}

# Runs "Изменить палитру" or "Вернуть палитру" ($1) and waits for its end:
# the command's last step shows the picture's top-left corner in the
# magnifier, so the panel is first pointed at the source view's roof (a
# colour no top-left corner has) and then watched for colour $2.
recolour_command() {
    hover $(in1 $roof)
    wait_screen "magnifier on the roof" "$panel_corner $c_roof"
    click $1
    wait_screen "the command ended (magnifier on the top-left corner)" "$panel_corner $2"
}

# Places (client coordinates). Both views show a picture's pixel (x, y) at
# view origin + (x, y).
view1=(7 7)
view2=(7 248)
in1() { echo "$((view1[0] + $1)) $((view1[1] + $2))"; }
in2() { echo "$((view2[0] + $1)) $((view2[1] + $2))"; }
button1="64 499"; button2="180 499"; button3="296 499"; button4="408 499"; button8="528 499"
button6="756 300"; button7="888 300"; button5="888 324"
radio3="696 99"; radio9="696 243"
# A colour field's swatch, sampled inside its border: Edit<n> at row r.
edit1="754 43"; edit3="754 91"; edit13="781 91"; edit31="866 43"
marker="824 412"
# The magnifier's top-left corner: sample pixel (0, 0).
panel_corner="696 348"
# Places in the example picture (house.bmp, 320 x 224).
roof="116 95"; sky="20 100"; cloud="84 36"; flower="196 200"; sun="262 46"

# Colours: the example's areas before and after the starting table, and the
# evening palette's roof and sky.
c_roof=020000; c_sky=000100; c_flower=000200; c_cloud=000000
t_roof=E63434; t_flower=B196E6; t_cloud=FFFFFF; t_sun=E6FC34
e_roof=802840; e_sky=EC7E60

example=$source_dir/examples/house.bmp

# --- The road ----------------------------------------------------------------

wait_screen "start-up swatches" "$edit1 $c_roof" "$edit31 $t_roof" "$edit3 $c_flower"
wait_screen "the picture named by the desktop entry in both views" \
    "$(in1 $roof) $e_roof" "$(in2 $roof) $e_roof" "$(in2 $sky) $e_sky"

file_dialog Открыть "$button1" "$example"
wait_screen "the example in both views" \
    "$(in1 $roof) $c_roof" "$(in2 $roof) $c_roof" "$(in2 $sky) $c_sky" "$(in2 $cloud) $c_cloud"

# Row 3 takes the sky's colour, picked from the working view.
click $radio3
hover $(in2 $sky)
wait_screen "the magnifier shows the sky around the cursor" "800 412 $c_sky" "850 440 $c_sky"
click $(in2 $sky)
wait_screen "row 3 picked the sky" "$edit3 $c_sky" "$edit13 $c_sky"

# Change: the sky now goes to row 3's lavender, the flowers (no longer in
# the table) stay.
recolour_command "$button2" $t_flower
wait_screen "change recoloured the working view" \
    "$(in2 $sky) $t_flower" "$(in2 $roof) $t_roof" "$(in2 $cloud) $t_cloud" "$(in2 $sun) $t_sun" \
    "$(in2 $flower) $c_flower" "$(in1 $roof) $c_roof"
marker_colour=$("$probe" pixels "$((left + ${marker% *})),$((top + ${marker#* }))")
case $marker_colour in 000000|FFFFFF) step "ok: marker shows $marker_colour" ;;
    *) fail "marker is $marker_colour, expected black or white" ;; esac

# The rows' tool tips: row 3 tells its count in two lines; row 9, whose
# colour row 3 has replaced already, adds a warning line, longer than both.
tool_tip $radio3
read -r t3x t3y t3w t3h <<<"${tip[*]}"
tip_shows_text "row 3"
tool_tip $radio9
read -r t9x t9y t9w t9h <<<"${tip[*]}"
tip_shows_text "row 9"
step "tool tips: row 3 ${t3w}x${t3h} at $t3x,$t3y; row 9 ${t9w}x${t9h} at $t9x,$t9y"
[ $((t9h - t3h)) -ge 10 ] && [ $((t9h - t3h)) -le 30 ] || fail "row 9's tool tip is not one line taller than row 3's"
[ "$t9w" -gt "$t3w" ] || fail "row 9's tool tip, with its warning, is not wider than row 3's"
step "ok: the rows' tool tips"

recolour_command "$button3" $c_sky
wait_screen "restore brought the picture back" \
    "$(in2 $sky) $c_sky" "$(in2 $roof) $c_roof" "$(in2 $cloud) $c_cloud" "$(in2 $flower) $c_flower"

recolour_command "$button2" $t_flower
wait_screen "changed again" "$(in2 $roof) $t_roof"
click $button8
wait_screen "reload shows the opened picture" "$(in2 $roof) $c_roof" "$(in2 $sky) $c_sky"

recolour_command "$button2" $t_flower
wait_screen "changed once more" "$(in2 $roof) $t_roof" "$(in2 $sky) $t_flower"
file_dialog "Сохранить как" "$button4" "$scratch/out"
wait_file "$scratch/out.bmp" "saving as 'out' did not write out.bmp"
step "ok: picture saved as out.bmp"

file_dialog "Сохранить как" "$button7" "$scratch/mine"
wait_file "$scratch/mine.palbmp" "saving the palette as 'mine' did not write mine.palbmp"
# The starting table with row 3's source picked as 0 1 0.
cells=(2 4 0 6 2 4 6 2 0 0  0 1 1 1 1 0 0 2 1 0  0 0 0 0 0 0 0 0 0 0
       230 154 177 255 70 230 230 230 23 255  52 230 150 128 170 152 252 52 85 255
       52 200 230 0 70 52 52 252 200 255)
{
    printf '[Color]\r\n'
    for i in "${!cells[@]}"; do printf '%d=%s\r\n' $((i + 1)) "${cells[$i]}"; done
} >"$scratch/mine.expected"
cmp "$scratch/mine.palbmp" "$scratch/mine.expected" || fail "the saved palette's bytes differ from the table"
step "ok: palette file bytes"
"$probe" recolour "$example" "$scratch/mine.palbmp" "$scratch/out.expected"
cmp "$scratch/out.bmp" "$scratch/out.expected" || fail "the saved picture differs from the example recoloured by the table"
step "ok: saved picture bytes"

click $button5
wait_screen "reset paints every field white" "$edit1 FFFFFF" "$edit3 FFFFFF" "$edit31 FFFFFF"

file_dialog Открыть "$button6" "$source_dir/examples/evening.palbmp"
wait_screen "the evening palette is loaded" "$edit1 $c_roof" "$edit3 $c_flower" "$edit31 $e_roof"

click $button8
wait_screen "reloaded" "$(in2 $roof) $c_roof"
recolour_command "$button2" $e_sky
wait_screen "the evening palette recolours" "$(in2 $roof) $e_roof" "$(in2 $sky) $e_sky"

# The failure path: row 1's target red emptied, then "Изменить палитру".
click $button8
wait_screen "reloaded for the failure" "$(in2 $roof) $c_roof"
click $edit31
xdotool key End BackSpace BackSpace BackSpace BackSpace
click $button2
box=$(wait_other_window '^Tintwright$')
read -r bx by bw bh < <(xwininfo -id "$box" | awk '/Absolute upper-left X/ { x = $NF }
    /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
red=$("$probe" count "$bx" "$by" "$bw" "$bh" D02020 60)
[ "$red" -gt 40 ] || fail "the message box shows no error icon ($red red pixels)"
step "ok: error box ${bw}x${bh} with an error icon ($red red pixels)"
[ "$(icon_sizes "$box")" = "32x32 256x256 " ] || fail "the message box lacks the application icon"
xdotool key Return
wait_gone "$box"
wait_screen "the failed change left the picture alone" "$(in2 $roof) $c_roof" "$(in2 $sky) $c_sky"
click $button5
wait_screen "the window still works after the error" "$edit31 FFFFFF"

step "closing the window"
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end when its window closed"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" = 0 ] || fail "the program ended with status $status"
step "passed"
