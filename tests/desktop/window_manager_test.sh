#!/usr/bin/env bash
# Runs the window tests on an X screen of 800 x 600 with a window manager
# (openbox) that frames and places the windows, at 100 %, 150 % and 200 % and
# with a larger font setting; stops both servers afterwards.
#   window_manager_test.sh TEST_PROGRAM [ARGUMENTS...]
# With KOVRA_SCREENSHOT_DIR set, the windows are saved there as pictures.
set -euo pipefail
work="$(mktemp -d /tmp/kovra-wm.XXXXXX)"
chmod 700 "$work"
xvfb_pid=""
wm_pid=""
cleanup() {
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Runs the check (a shell command) until it succeeds, for up to ten seconds,
# as long as the process given lives.
wait_until() {
  local pid="$1" check="$2"
  for _ in $(seq 1 200); do
    if eval "$check"; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Xvfb picks a free display itself and writes its number.
exec 8>"$work/display"
Xvfb -displayfd 8 -screen 0 800x600x24 -nolisten tcp -auth /dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 8>&-
if ! wait_until "$xvfb_pid" '[ -n "$(tr -d "\n" <"$work/display")" ]'; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2 || true
  exit 1
fi
export DISPLAY=":$(tr -d '\n' <"$work/display")"

XDG_CONFIG_HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
if ! wait_until "$wm_pid" "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'"; then
  echo "openbox did not start:" >&2
  cat "$work/openbox.log" >&2 || true
  exit 1
fi

export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work"
unset QT_SCALE_FACTOR QT_FONT_DPI QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING WAYLAND_DISPLAY
status=0
for setting in QT_SCALE_FACTOR=1 QT_SCALE_FACTOR=1.5 QT_SCALE_FACTOR=2 QT_FONT_DPI=144; do
  echo "== $setting" >&2
  env "$setting" "$@" || status=1
done
exit "$status"
