# Sourced by the scripts that need a private X server.
#
# private_session DIR points the configuration and runtime folders into DIR
# (made here) and Qt at the X server, so nothing of the user's is read or
# written.
private_session() {
  export XDG_CONFIG_HOME=$1/config XDG_RUNTIME_DIR=$1/runtime QT_QPA_PLATFORM=xcb
  unset QT_QPA_PLATFORM_PLUGIN_PATH || true
  mkdir -p "$XDG_CONFIG_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}

# start_xvfb SCREEN DIR
# starts Xvfb on a display number the server picks itself (-displayfd), so
# that runs side by side never share or steal a display, waits until it
# accepts clients, and sets DISPLAY and XVFB_PID. -noreset keeps the server
# as it is when its first client leaves, so the next program of the same
# script still finds the display (the reset closes it for a moment). Returns 1 when it does not
# come up within 10 s.
start_xvfb() {
  local screen=$1 dir=$2 n
  rm -f "$dir/xvfb-display"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/xvfb-display" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    n=$(head -n1 "$dir/xvfb-display" 2>/dev/null || true)
    [ -n "$n" ] && break
    sleep 0.1
  done
  [ -n "$n" ] || return 1
  export DISPLAY=:$n
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# start_wm DIR
# with TQ7XX_WM=openbox, starts openbox on $DISPLAY (its output in DIR) and
# waits until it manages the screen, setting WM_PID; with TQ7XX_WM unset or
# "none", the server stays bare. Technicians always have a window manager and
# focus and stacking follow its rules, so the X tests run both ways. Returns 1
# when the window manager is asked for and does not come up within 10 s.
start_wm() {
  local dir=$1
  WM_PID=""
  case "${TQ7XX_WM:-none}" in
    none) return 0 ;;
    openbox) ;;
    *) echo "unknown TQ7XX_WM: $TQ7XX_WM" >&2; return 1 ;;
  esac
  command -v openbox >/dev/null || { echo "openbox is not installed (scripts/install-deps.sh)" >&2; return 1; }
  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  WM_PID=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  return 1
}
