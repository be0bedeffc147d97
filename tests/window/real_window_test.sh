#!/usr/bin/env bash
# The real program on a real X server: starts heic-to-jpg on an Xvfb of its
# own through Qt's xcb platform, waits for its window, checks its title and
# size, saves a screenshot, closes the window as a window manager's close
# button does, and checks that the program then exits with status 0.
#   real_window_test.sh PROGRAM X11_WINDOW_TOOL SCREENSHOT.png [SCALE]
# SCALE is Qt's scale factor (QT_SCALE_FACTOR): 2 for a 200% screen.
# Needs Xvfb, xdotool, xwininfo and xprop (scripts/install-deps installs
# them); exits 77 (skipped) when one is missing.
set -euo pipefail

program=$1 tool=$2 screenshot=$3 scale=${4:-1}
title="HEIC to JPG Converter"
width=$((560 * scale)) height=$((420 * scale))

for command in Xvfb xdotool xwininfo xprop; do
    if ! command -v "$command" >/dev/null; then
        echo "SKIP: $command is not installed (scripts/install-deps installs it)"
        exit 77
    fi
done

work=$(mktemp -d)
xvfb_pid="" program_pid=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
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
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORMTHEME QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" \
    XDG_RUNTIME_DIR="$work/runtime" "$program" >"$work/program.log" 2>&1 &
program_pid=$!

# Its window: the only visible one with the program's title.
window=""
for _ in $(seq 300); do
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before showing its window"
    window=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null || true)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "no visible window titled '$title' within 30 seconds"
[ "$(wc -l <<<"$window")" -eq 1 ] || fail "more than one window titled '$title': $window"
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

"$tool" close "$window" || fail "cannot close the window"
for _ in $(seq 200); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && fail "the program still runs 20 seconds after its window was closed"
status=0
wait "$program_pid" || status=$?
program_pid=""
[ "$status" -eq 0 ] || fail "the program exited with status $status after its window was closed"
echo "Closed; the program exited with status 0"
