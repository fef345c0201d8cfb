#!/usr/bin/env bash
# Runs the Wayland window test against weston's headless backend, in a runtime
# folder of its own, and stops weston afterwards.
set -euo pipefail
test_program="$1"
shift
work="$(mktemp -d /tmp/kovra-wayland.XXXXXX)"
chmod 700 "$work"
weston_pid=""
cleanup() {
  if [ -n "$weston_pid" ]; then kill "$weston_pid" 2>/dev/null || true; wait "$weston_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$work"
socket=kovra-test
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 --no-config \
  --log="$work/weston.log" &
weston_pid=$!
for _ in $(seq 1 100); do
  [ -S "$work/$socket" ] && break
  if ! kill -0 "$weston_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ ! -S "$work/$socket" ]; then
  echo "weston did not start:" >&2
  cat "$work/weston.log" >&2 || true
  exit 1
fi

unset DISPLAY
export WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland
"$test_program" "$@"
