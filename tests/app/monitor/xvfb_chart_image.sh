#!/usr/bin/env bash
# File > Save chart image... as a user meets it in a real X server, during a
# run on a simulated unit: opened by the mouse and by the keyboard alone, the
# size dialog takes typing in its first field, the image is written at the
# size typed, Escape closes the dialog, and after each the keyboard is back
# on the main window (there is no window manager to give it back).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bindir=$(cd "$(dirname "$1")" && pwd)
app=$bindir/$(basename "$1")
. "$here/../shell/xvfb_session.sh"
start_sim --model 733

mkdir -p "$tmp/work"
cd "$tmp/work"
"$app" >"$tmp/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
answer_first_start || { cat "$tmp/app.log"; exit 1; }
win=$(wait_main_window) || { echo "the main window never appeared"; cat "$tmp/app.log"; exit 1; }

# The program ends before the X server it draws on (bounded: 10 s, then
# SIGKILL).
stop_app() {
  kill "$app_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || return 0; sleep 0.1; done
  echo "the program did not end on SIGTERM"
  kill -9 "$app_pid" 2>/dev/null || true
}
fail() { echo "$1"; import -window root "$tmp/fail.png" 2>/dev/null || true; stop_app; cat "$tmp/app.log"; exit 1; }

# wait_window NAME MINWIDTH MAXWIDTH: a window of that name and width once it
# is shown and has the keyboard (the size dialog and the file dialog share a
# name; the file dialog is the wide one).
wait_window() {
  local w width
  for _ in $(seq 100); do
    for w in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
      width=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
      [ -n "$width" ] && [ "$width" -ge "$2" ] && [ "$width" -le "$3" ] || continue
      [ "$(timeout 2 xdotool getwindowfocus 2>/dev/null)" = "$w" ] && { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
# The size dialog is wide enough for its title beside a frame's buttons (it
# was cut to "Save c... mage").
size_dialog() { wait_window '^Save chart image$' 250 399 >/dev/null; }
file_dialog() { wait_window '^Save chart image$' 400 5000 >/dev/null; }
wait_gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
focus_on_main() {
  for _ in $(seq 50); do
    [ "$(timeout 2 xdotool getwindowfocus 2>/dev/null)" = "$win" ] && return 0
    sleep 0.1
  done
  return 1
}
wait_file() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done
  return 1
}

# GO, and a few points on the chart.
# Clicks are placed relative to the window: under a window manager its frame
# moves the client, and the root coordinates xdotool reports are the frame's.
xdotool mousemove --window "$win" 95 327 click 1
for _ in $(seq 100); do [ -s runs/*.csv ] 2>/dev/null && break; sleep 0.1; done
sleep 3

# By the mouse: File, then the entry (the third of the menu, after Runs...
# and Open run file...).
xdotool mousemove --window "$win" 12 8 click 1
sleep 0.5
xdotool mousemove --window "$win" 80 74 click 1
size_dialog || fail "File > Save chart image... by the mouse opened no dialog with the keyboard"
# The first field takes the width as typed; Tab, the height; Enter, the file.
xdotool type --delay 30 "640"
xdotool key Tab
xdotool type --delay 30 "200"
xdotool key Return
file_dialog || fail "no file dialog after the size"
xdotool type --delay 30 "by mouse"
xdotool key Return
wait_file "by mouse.png" || fail "no image written"
size=$(identify -format '%m %wx%h' "by mouse.png")
[ "$size" = "PNG 640x200" ] || fail "the image is $size, not PNG 640x200"
echo "by the mouse: by mouse.png, $size"
focus_on_main || fail "the keyboard did not come back to the main window after the image was saved"

# By the keyboard alone: Alt+F, Down twice, Enter; the defaults and Enter twice.
xdotool key alt+f
sleep 0.5
xdotool key Down Down Return
size_dialog || fail "Alt+F, Down, Down, Enter opened no dialog with the keyboard"
xdotool key Return
file_dialog || fail "no file dialog after the size"
xdotool type --delay 30 "by keys"
xdotool key Return
wait_file "by keys.png" || fail "no image written from the keyboard"
echo "by the keyboard: by keys.png, $(identify -format '%m %wx%h' "by keys.png")"
focus_on_main || fail "the keyboard did not come back to the main window"

# The entry's mnemonic, and Escape.
xdotool key alt+f
sleep 0.5
xdotool key i
size_dialog || fail "Alt+F, I opened no dialog"
xdotool key Escape
wait_gone '^Save chart image$' || fail "Escape left the dialog open"
focus_on_main || fail "the keyboard did not come back to the main window after Escape"
echo "Alt+F, I opened it; Escape closed it"
[ "$(ls ./*.png | wc -l)" -eq 2 ] || fail "Escape wrote a file"
stop_app
