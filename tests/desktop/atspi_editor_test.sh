#!/usr/bin/env bash
# What a screen reader or UI automation sets in the profile editor is what
# "Opslaan" saves: the program runs under Xvfb with its accessibility bridge on
# a private D-Bus session (the AT-SPI bus started from it), atspi_editor.py
# sets the boxes' text over AT-SPI and presses "Opslaan", and the saved
# profile must hold that text.
#   atspi_editor_test.sh KOVRA_PROGRAM
set -euo pipefail
kovra="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/kovra-atspi.XXXXXX)"
chmod 700 "$work"
xvfb_pid=""
bus_pid=""
kovra_pid=""
cleanup() {
  for pid in "$kovra_pid" "$bus_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/kovra.log" ] && cat "$work/kovra.log" >&2
  exit 1
}
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  fail "python3-pyatspi missing (scripts/install-deps installs it)"
fi

exec 8>"$work/display"
Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp -auth /dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 8>&-
for _ in $(seq 1 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(tr -d '\n' <"$work/display")"

# A session bus of our own; the AT-SPI bus is started from it on first use.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus.address" 4>"$work/bus.pid"
bus_pid="$(tr -d '\n' <"$work/bus.pid")"
DBUS_SESSION_BUS_ADDRESS="$(tr -d '\n' <"$work/bus.address")"
export DBUS_SESSION_BUS_ADDRESS

data="$work/data"
mkdir -p "$data" "$work/run"
chmod 700 "$work/run"
# Update check and help go nowhere (a closed loopback port).
printf '[General]\r\nUpdateHost=https://127.0.0.1:9\r\nHelpHost=https://127.0.0.1:9\r\n' >"$data/settings.ini"
export XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
KOVRA_DATA_DIR="$data" "$kovra" >"$work/kovra.log" 2>&1 &
kovra_pid=$!

timeout 120 /usr/bin/python3 "$here/atspi_editor.py" Atspi school.invalid 2222 || fail "AT-SPI driver"

profile="$(find "$data" -iname 'Atspi.ini' | head -n 1)"
[ -n "$profile" ] || fail "no profile saved: $(find "$data" -type f | tr '\n' ' ')"
lines="$(tr -d '\r' <"$profile")"
grep -qx 'S1=school.invalid' <<<"$lines" || fail "server not saved: $lines"
grep -qx 'ServerPort=2222' <<<"$lines" || fail "port not saved: $lines"
# The password is stored scrambled: present, and not as typed.
grep -qx 'P1=..*' <<<"$lines" || fail "password not saved: $lines"
grep -q 'geheim-via-atspi' <<<"$lines" && fail "password stored as typed"
echo "atspi editor: the profile holds what was set over AT-SPI"
