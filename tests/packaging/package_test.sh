#!/usr/bin/env bash
# Builds the package with CPack from the built tree, unpacks it with
# dpkg-deb -x into a scratch root and checks it from there:
# - the files' checkers: lintian (no error), desktop-file-validate,
#   appstreamcli validate --no-net, man's warnings;
# - the command lines of both programs (--version, --help, a wrong option);
# - the program started as its menu entry says, under Xvfb, against the
#   packaged simulator: it finds its panel files and images in usr/share
#   (nothing is beside usr/bin, and no path of this build is in the binaries),
#   shows the intro and the main window with its icon, finds the unit, and
#   keeps its files in $XDG_DATA_HOME/tq7xx-access;
# - -C DIR makes DIR and puts hist.dat there; a DIR that cannot be made is
#   status 2.
#   package_test.sh <source dir> <build dir>
set -euo pipefail
src=$(cd "${1:?source dir}" && pwd)
build=$(cd "${2:?build dir}" && pwd)

for tool in cpack dpkg-deb strings lintian desktop-file-validate appstreamcli man Xvfb xdotool xprop xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"; exit 77; }
done

here=$src/tests/app/shell
bindir=unset   # set below, once the package is unpacked
. "$here/xvfb_session.sh"   # tmp, private folders, Xvfb, start_sim, wait_main_window

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# ---- the package --------------------------------------------------------------
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/cpack" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; echo "cpack failed"; exit 1; }
deb=$tmp/cpack/tq7xx-access_1.11-1_amd64.deb
[ -f "$deb" ] || { cat "$tmp/cpack.log"; echo "no $deb"; exit 1; }
[ "$(dpkg-deb -f "$deb" Section)" = science ] || fail "section is not science"
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libqt6serialport6 libqt6multimedia6 libqt6webenginecore6-bin qt6-qpa-plugins; do
  [[ "$depends" == *"$need"* ]] || fail "Depends lacks $need: $depends"
done
lintian --allow-root --fail-on error "$deb" >"$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log"; fail "lintian reports an error"; }

root=$tmp/root
dpkg-deb -x "$deb" "$root"
bindir=$root/usr/bin
share=$root/usr/share
id=io.github.tq7xx.Access

# Only the programs beside the executables: what they load comes from usr/share
# and usr/lib/tq7xx-access, found from their own folder.
[ "$(ls "$bindir")" = "$(printf 'tq7xx-access\ntq7xx-log\ntq7xx-sim')" ] || fail "usr/bin holds more than the programs: $(ls "$bindir")"
[ -f "$root/lib/systemd/system/tq7xx-log@.service" ] || [ -f "$root/usr/lib/systemd/system/tq7xx-log@.service" ] ||
  fail "no systemd unit for tq7xx-log"
# A sanitizer build's checks keep the name of the source file they were
# compiled from for their reports, as the compiler was given it: a generated
# header is named in the build folder. Those names are never opened.
for f in "$bindir"/* "$root"/usr/lib/tq7xx-access/*; do
  named=$(strings -a "$f" | grep -F "$build" | grep -v -E '\.(c|cc|cpp|h|hpp)$' || true)
  [ -z "$named" ] || fail "$f names the build folder $build: $named"
done
for module in libtq7xx_webengine.so libtq7xx_sound.so libtq7xx_mqtt.so; do
  [ -f "$root/usr/lib/tq7xx-access/$module" ] || fail "no module $module"
done
for f in tq7xx.uir history.uir "Get Ready.wav" images/intro_0.png tq7xx_prgmr/index.md; do
  [ -f "$share/tq7xx-access/$f" ] || fail "usr/share/tq7xx-access/$f is missing"
done

# ---- the desktop files and the man pages ---------------------------------------
desktop=$share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" >"$tmp/appstream.log" 2>&1 ||
  { cat "$tmp/appstream.log"; fail "appstreamcli validate"; }
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo does not launch $id.desktop"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  [ -f "$share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon named $icon"
done
[ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
for page in tq7xx-access tq7xx-sim tq7xx-log; do
  f=$share/man/man1/$page.1.gz
  [ -f "$f" ] || { fail "no man page $page"; continue; }
  out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$f" 2>&1 >/dev/null) || fail "man -l $page failed"
  [ -z "$out" ] || fail "man warns on $page: $out"
done

# ---- the command lines ------------------------------------------------------------
# check NAME STATUS STDOUT-PATTERN STDERR-PATTERN COMMAND...: the exit status
# and a line matching each pattern ("" for an empty stream).
check() {
  local name=$1 want=$2 outpat=$3 errpat=$4 status=0
  shift 4
  env -u DISPLAY "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" </dev/null || status=$?
  [ "$status" -eq "$want" ] || fail "$name: status $status, expected $want"
  for stream in out err; do
    local pat=$outpat
    [ $stream = err ] && pat=$errpat
    if [ -z "$pat" ]; then
      [ ! -s "$tmp/$name.$stream" ] || fail "$name: std$stream not empty: $(head -3 "$tmp/$name.$stream")"
    elif ! grep -q -- "$pat" "$tmp/$name.$stream"; then
      fail "$name: no line matching '$pat' on std$stream: $(head -3 "$tmp/$name.$stream")"
    fi
  done
}
# Without a display: the answers come before any window is made.
check access-version 0 '^tq7xx-access 1\.11$' '' "$bindir/tq7xx-access" --version
grep -q '^Qt 6\.' "$tmp/access-version.out" || fail "--version does not name Qt's version"
check access-help 0 '^ *-C, --directory <DIR>' '' "$bindir/tq7xx-access" --help
grep -q -- '--data-home' "$tmp/access-help.out" || fail "--help does not list --data-home"
check access-unknown 2 '' "^Usage: tq7xx-access" "$bindir/tq7xx-access" --no-such-option
# A word that is no option is a run's file to open (the desktop entry's %f).
grep -q -- 'FILE.csv' "$tmp/access-help.out" || fail "--help does not name FILE.csv"
check access-no-folder 2 '' "cannot create the working folder /proc/version/x" \
  "$bindir/tq7xx-access" -C /proc/version/x
check sim-version 0 '^tq7xx-sim 1\.11$' '' "$bindir/tq7xx-sim" --version
check sim-help 0 '^ *--com <N>' '' "$bindir/tq7xx-sim" --help
check sim-unknown 2 '' "^Usage: tq7xx-sim" "$bindir/tq7xx-sim" --com 1 --no-such-option
# Every fault and option the man page names is in --help.
for word in $(zcat "$share/man/man1/tq7xx-sim.1.gz" | sed 's/\\-/-/g' |
              sed -n 's/^\.BI* \(--[a-z-]*\).*/\1/p; s/^\.B \([a-z-]*\)$/\1/p; s/^\.BI \(vanish:\) N$/\1/p' | sort -u); do
  grep -q -- "$word" "$tmp/sim-help.out" || fail "tq7xx-sim --help does not list $word"
done

# ---- the program from the menu, under Xvfb --------------------------------------------
export XDG_DATA_HOME=$tmp/data
wire=$tmp/wire.log
start_sim --wire-log "$wire"
received() { awk '$2 == "rx" { printf "%s", $3 }' "$wire"; }
# The menu entry's command line, run from the scratch folder's root.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
# Started from the menu, with no file: a launcher drops the %f field code.
exec_line=${exec_line// %f/}
[ "${exec_line%% *}" = tq7xx-access ] || fail "Exec does not start tq7xx-access: $exec_line"
cd /
# shellcheck disable=SC2086 # the Exec line's words, as a launcher splits them
"$bindir/"$exec_line >"$tmp/menu.log" 2>&1 &
app=$!
pids+=("$app")
# The warning is the first window on screen: it gets the icon once painted.
warning=""
for _ in $(seq 300); do
  warning=$(xdotool search --onlyvisible --name '^Warning$' 2>/dev/null | head -n 1 || true)
  [ -n "$warning" ] && break
  sleep 0.1
done
icon_property=""
for _ in $(seq 100); do
  [ -n "$warning" ] || break
  icon_property=$(xprop -id "$warning" _NET_WM_ICON 2>/dev/null || true)
  [[ "$icon_property" == *'Icon ('* ]] && break
  sleep 0.1
done
[[ "$icon_property" == *'Icon ('* ]] || fail "the first start's warning has no icon"
answer_first_start || fail "no first-start warning"
intro=""
for _ in $(seq 100); do
  for w in $(xdotool search --onlyvisible --name '^TQ7xx Access' 2>/dev/null); do
    width=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
    [ -n "$width" ] && [ "$width" -lt 1000 ] && intro=$w
  done
  [ -n "$intro" ] && break
  sleep 0.1
done
[ -n "$intro" ] || fail "the intro (the packaged images) never showed"
win=$(wait_main_window) || { cat "$tmp/menu.log"; echo "FAIL: the main window never appeared"; exit 1; }
for _ in $(seq 100); do [ "$(received)" = 'P\rT\rP\r' ] && break; sleep 0.1; done
[ "$(received)" = 'P\rT\rP\r' ] || fail "the start-up search did not reach the packaged simulator: $(received)"
# Read whole before matching: grep -q ending early would fail the pipeline.
icon_property=$(xprop -id "$win" _NET_WM_ICON)
[[ "$icon_property" == *'Icon ('* ]] || fail "the main window has no icon"
[[ "$(xprop -id "$win" WM_CLASS)" == *'"tq7xx-access"'* ]] || fail "WM_CLASS does not match StartupWMClass"
kill -TERM "$app"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the menu start ended with status $status"
grep -q 'Program started!' "$XDG_DATA_HOME/tq7xx-access/hist.dat" 2>/dev/null ||
  fail "the menu start left no event log in \$XDG_DATA_HOME/tq7xx-access"
grep -q 'cannot\|not found' "$tmp/menu.log" && { cat "$tmp/menu.log"; fail "the program reported a missing file"; }

# ---- -C DIR: made, and the event log written there ----------------------------------------
work=$tmp/runs/new/folder
wire_from=$(wc -l <"$wire")
received_since() { tail -n +$((wire_from + 1)) "$wire" | awk '$2 == "rx" { printf "%s", $3 }'; }
"$bindir/tq7xx-access" -C "$work" -platform offscreen >"$tmp/dir.log" 2>&1 &
app=$!
pids+=("$app")
for _ in $(seq 150); do [ "$(received_since)" = 'P\rT\rP\r' ] && break; sleep 0.1; done
[ "$(received_since)" = 'P\rT\rP\r' ] || fail "-C run: the program did not come up: $(cat "$tmp/dir.log")"
kill -TERM "$app"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "-C run: status $status"
grep -q 'Program started!' "$work/hist.dat" 2>/dev/null || fail "-C run: no hist.dat in $work"
[ ! -e /hist.dat ] || fail "-C run: hist.dat written in the folder it was started from"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "the unpacked package passed: $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)"
