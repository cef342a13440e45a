#!/usr/bin/env bash
# The program started where it cannot run: a panel file missing beside it, or
# no display to open. Each time it must print one line that says why and end
# with status 255, neither crashing nor aborting.
set -uo pipefail
app=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
bindir=$(dirname "$app")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME=$tmp/config
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
failed=0

# expect <name> <pattern> <command...>: status 255, the pattern on stderr, and
# no other line there.
expect() {
  local name=$1 pattern=$2
  shift 2
  local status=0 bad=0
  ( cd "$tmp" && exec "$@" ) >"$tmp/$name.out" 2>"$tmp/$name.err" </dev/null || status=$?
  if [ "$status" -ne 255 ]; then
    echo "$name: exit status $status, expected 255"; bad=1
  fi
  if ! grep -q -- "$pattern" "$tmp/$name.err"; then
    echo "$name: no line matching '$pattern' on stderr"; bad=1
  fi
  local lines
  lines=$(grep -c . "$tmp/$name.err")
  if [ "$lines" -ne 1 ]; then
    echo "$name: $lines lines on stderr, expected one"; bad=1
  fi
  if [ "$bad" -ne 0 ]; then
    failed=1
    sed "s/^/  $name stderr: /" "$tmp/$name.err"
  else
    echo "$name: $(cat "$tmp/$name.err") (status 255)"
  fi
}

# A copy of the program with one panel file beside it, the other missing.
for missing in tq7xx.uir history.uir; do
  dir=$tmp/without-$missing
  mkdir -p "$dir"
  cp "$app" "$dir/"
  for f in tq7xx.uir history.uir; do
    [ "$f" = "$missing" ] || cp "$bindir/$f" "$dir/"
  done
  QT_QPA_PLATFORM=offscreen expect "without-$missing" "cannot load .*($missing)" \
    "$dir/$(basename "$app")"
done

# No display: none set, and one that does not exist.
expect no-display "cannot open the display" env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$app"
expect bad-display "cannot open the display" env DISPLAY=:4711 QT_QPA_PLATFORM=xcb "$app"

exit $failed
