#!/usr/bin/env bash
# The real program on a real X server: starts heic-to-jpg on an Xvfb of its
# own through Qt's xcb platform, waits for its window, checks its title and
# size, saves a screenshot, closes the window as a window manager's close
# button does, and checks that the program then exits with status 0.
#   real_window_test.sh PROGRAM X11_WINDOW_TOOL SCREENSHOT.png [SCALE [SERVICE_MENU MAKE_TEST_PHOTOS]]
# SCALE is Qt's scale factor (QT_SCALE_FACTOR): 2 for a 200% screen.
# With SERVICE_MENU (Dolphin's, as built) it then runs its "Convert to JPG"
# command as a file manager that starts the program once per selected item
# does: a photo in one folder and a whole folder, two starts at once. They
# must make one window and one run that converts both beside the photos and
# deletes nothing; a second screenshot (SCREENSHOT-paths.png) shows it.
# Needs Xvfb, xdotool, xwininfo and xprop (scripts/install-deps installs
# them); exits 77 (skipped) when one is missing.
set -euo pipefail

program=$1 tool=$2 screenshot=$3 scale=${4:-1} service_menu=${5:-} make_photos=${6:-}
title="HEIC to JPG Converter"
width=$((560 * scale)) height=$((420 * scale))

for command in Xvfb xdotool xwininfo xprop; do
    if ! command -v "$command" >/dev/null; then
        echo "SKIP: $command is not installed (scripts/install-deps installs it)"
        exit 77
    fi
done

work=$(mktemp -d)
xvfb_pid="" program_pid="" first_pid="" second_pid=""
cleanup() {
    # A start that has ended already is no failure here.
    for pid in "$program_pid" "$first_pid" "$second_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && { kill "$pid" 2>/dev/null || true; }
    done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    if [ -s "$work/program.log" ]; then
        echo "--- what the program printed:" >&2
        cat "$work/program.log" >&2
    fi
    exit 1
}

# Xvfb picks a free display itself and writes its number once it is ready,
# so tests running side by side never share a server.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not report a display"
export DISPLAY=":$(head -n 1 "$work/display")"

mkdir -m 700 "$work/runtime"
# The program as a desktop starts it; the session bus is none, so that
# nothing reaches the desktop of whoever runs the test.
start_program() {
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORMTHEME QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" \
        XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
        "$program" "$@" >>"$work/program.log" 2>&1
}
start_program &
program_pid=$!

# The only visible window titled $1, within 30 seconds: wait_for_window TITLE.
# Run in $(...), its failure is the caller's to pass on.
wait_for_window() {
    local found=""
    for _ in $(seq 300); do
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended before showing its window '$1'"
        found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)
        [ -n "$found" ] && break
        sleep 0.1
    done
    [ -n "$found" ] || fail "no visible window titled '$1' within 30 seconds"
    [ "$(wc -l <<<"$found")" -eq 1 ] || fail "more than one window titled '$1': $found"
    echo "$found"
}
window=$(wait_for_window "$title") || exit 1
echo "Window $window on display $DISPLAY at scale $scale"

# The title as window managers and task bars read it (UTF-8 and legacy).
net_name=$(xprop -id "$window" _NET_WM_NAME)
[ "$net_name" = "_NET_WM_NAME(UTF8_STRING) = \"$title\"" ] || fail "unexpected title: $net_name"
xprop -id "$window" WM_CLASS

info=$(xwininfo -id "$window")
field() { sed -n "s/^ *$1: *//p" <<<"$info"; }
[ "$(field 'Map State')" = IsViewable ] || fail "the window is not viewable: $(field 'Map State')"
[ "$(field Width)x$(field Height)" = "${width}x${height}" ] ||
    fail "the window is $(field Width)x$(field Height), not ${width}x${height}"

# The screenshot, once the window has painted its controls: a blank window
# shows a handful of colours at most.
colours=0
for _ in $(seq 50); do
    report=$(env -u QT_SCALE_FACTOR "$tool" shot "$window" "$screenshot") || fail "no screenshot"
    colours=$(sed -n 's/.* \([0-9]*\) colours$/\1/p' <<<"$report")
    colours=${colours:-0}
    [ "$colours" -ge 32 ] && break
    sleep 0.1
done
[ "$colours" -ge 32 ] || fail "the window shows only $colours colours: nothing painted?"
echo "Screenshot ($report): $screenshot"

# Closes the program's window and checks that it then ends with status 0.
close_program() {
    "$tool" close "$window" || fail "cannot close the window"
    for _ in $(seq 200); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$program_pid" 2>/dev/null && fail "the program still runs 20 seconds after its window was closed"
    local status=0
    wait "$program_pid" || status=$?
    program_pid=""
    [ "$status" -eq 0 ] || fail "the program exited with status $status after its window was closed"
    echo "Closed; the program exited with status 0"
}
close_program

[ -n "$service_menu" ] || exit 0

# The service menu's command for the selected paths, as Dolphin runs it:
# its words, the program in the place of its name, the paths for %F.
exec_line=$(sed -n 's/^Exec=//p' "$service_menu")
[ "$(wc -l <<<"$exec_line")" -eq 1 ] || fail "the service menu has no single Exec: $exec_line"
read -r -a exec_words <<<"$exec_line"
[ "${exec_words[0]}" = heic-to-jpg ] || fail "the service menu runs ${exec_words[0]}, not heic-to-jpg"
run_menu_command() {
    local words=()
    for word in "${exec_words[@]:1}"; do
        if [ "$word" = %F ]; then words+=("$@"); else words+=("$word"); fi
    done
    start_program "${words[@]}"
}

photos=$work/photos
mkdir -p "$photos/an album" "$photos/trip"
"$make_photos" "$photos/an album/one.heic" "$photos/an album/not selected.heic" \
    "$photos/trip/two.heic" "$photos/trip/three.HEIC" || fail "cannot make the test photos"
run_menu_command "$photos/an album/one.heic" &
first_pid=$!
run_menu_command "$photos/trip" &
second_pid=$!

# Whichever start decides first is the window; the other hands its path
# over and ends at once, with status 0.
handed_pid=""
for _ in $(seq 300); do
    for pid in "$first_pid" "$second_pid"; do
        kill -0 "$pid" 2>/dev/null || handed_pid=$pid
    done
    [ -n "$handed_pid" ] && break
    sleep 0.1
done
[ -n "$handed_pid" ] || fail "both starts still run after 30 seconds: two windows?"
program_pid=$first_pid
[ "$handed_pid" = "$first_pid" ] && program_pid=$second_pid
wait "$handed_pid" || fail "the start that handed its path over exited with status $?"
box=$(wait_for_window "Conversion complete") || exit 1
window=$(wait_for_window "$title") || exit 1
echo "One window $window, one run: its box $box"
for jpeg in "an album/one.jpg" "trip/two.jpg" "trip/three.jpg"; do
    [ -s "$photos/$jpeg" ] || fail "no $jpeg: the run did not convert what was selected"
done
[ -e "$photos/an album/not selected.jpg" ] && fail "a photo that was not selected was converted"
for photo in "an album/one.heic" "trip/two.heic" "trip/three.HEIC"; do
    [ -s "$photos/$photo" ] || fail "$photo is gone: \"Convert to JPG\" deletes nothing"
done
paths_screenshot=${screenshot%.png}-paths.png
env -u QT_SCALE_FACTOR "$tool" shot "$window" "$paths_screenshot" >/dev/null || fail "no screenshot"
echo "Converted from the service menu's command; screenshot: $paths_screenshot"
"$tool" close "$box" || fail "cannot close the box"
close_program
