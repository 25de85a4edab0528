#!/usr/bin/env bash
# Starts Vantrel on a private X server and saves what a user sees as PNG files:
#   main.png       the main window
#   main-frame.png the main window with the window manager's frame (title and icon)
#   menu-help.png  the main window with the Help menu open
#   about.png      the About window
#   message-N.png  every message box shown at start-up (before the main window)
# Usage: scripts/screenshots.sh [OUTPUT_DIR]   (default: build/screenshots)
# Needs a built tree (scripts/build.sh), ImageMagick, xdotool and xwininfo.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$here/build/screenshots}" && cd "${1:-$here/build/screenshots}" && pwd)

if [[ -z ${VANTREL_SCREENSHOTS_INNER:-} ]]; then
    export VANTREL_SCREENSHOTS_INNER=1
    exec "$here/tests/support/with-test-display" "$0" "$out"
fi

app="$here/build/src/vantrel"
[[ -x $app ]] || { echo "screenshots: build Vantrel first (scripts/build.sh)" >&2; exit 1; }

# A fresh working folder holding only the icon, as a user's folder might.
work=$(mktemp -d)
mkdir "$work/folder"
cp "$here/resources/icon.ico" "$work/folder/"
unset QT_QPA_PLATFORMTHEME
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

(cd "$work/folder" && exec "$app") &
app_pid=$!
cleanup() {
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The id of the visible window with exactly this title, or nothing.
find_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true; }

# Waits for a window; message boxes shown before it are saved and closed.
wait_for_window() {
    local title=$1 id messages=0
    for _ in $(seq 1 300); do
        id=$(find_window "$title")
        [[ -n $id ]] && { sleep 0.5; echo "$id"; return 0; }
        local box
        box=$(find_window Error)
        if [[ -n $box ]]; then
            sleep 0.3
            messages=$((messages + 1))
            import -window "$box" "$out/message-$messages.png"
            xdotool windowactivate --sync "$box" key Return
        fi
        sleep 0.1
    done
    echo "screenshots: no window titled '$title' appeared" >&2
    return 1
}

# Top-left corner of a window's contents on the screen: "X Y".
origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}'; }

main_id=$(wait_for_window Vantrel)
import -window "$main_id" "$out/main.png"
import -frame -window "$main_id" "$out/main-frame.png"

# Open Help > About with the mouse, as a user does.
read -r mx my < <(origin "$main_id")
xdotool mousemove $((mx + 50)) $((my + 10)) click 1
sleep 0.8
import -window root -crop "700x300+$mx+$my" +repage "$out/menu-help.png"
xdotool mousemove $((mx + 70)) $((my + 58)) click 1
about_id=$(wait_for_window "About Vantrel")
import -window "$about_id" "$out/about.png"

echo "screenshots written to $out:"
ls -1 "$out"
