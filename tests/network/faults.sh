#!/usr/bin/env bash
# Runs the takeover across a real (virtual) network with faults on it: two
# network namespaces made here, "school" and "home", joined by a veth pair
# addressed from 198.18.0.0/15 and routed nowhere else. "school" gets its own
# sshd, fixture school server and shadow RDP server for pc-aan; "home" runs the
# test program (the program and its client). Needs root and the loopback
# peers' environment (tests/fixtures/peers.sh): their test account,
# workstation screen, account file and certificate are used again.
#
#   tests/network/faults.sh TEST_PROGRAM [GTEST_FILTER]
#   tests/network/faults.sh --run COMMAND [ARGUMENTS...]   (the benchmark's form)
#
# KOVRA_NET_DROPBEAR=1 also starts a Dropbear server in "school", its port in
# KOVRA_TEST_NET_DROPBEAR_PORT.
# Exit 77 (skipped) when this kernel or user cannot make namespaces. The
# namespaces and every process started here go, also when a step fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../fixtures"
usage="usage: $0 TEST_PROGRAM [GTEST_FILTER] | --run COMMAND [ARGUMENTS...]"
if [ "${1:-}" = --run ]; then
  shift
  [ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
  command=("$@")
else
  command=("${1:?$usage}" "--gtest_filter=${2:-TakeoverOverANetwork.*}")
fi

for name in KOVRA_TEST_SSH_USER KOVRA_TEST_SSH_PASSWORD KOVRA_TEST_RDP_LOGS KOVRA_TEST_RDP_DISPLAY \
  KOVRA_TEST_XAUTHORITY KOVRA_TEST_CLIENT_DISPLAY; do
  [ -n "${!name:-}" ] || { echo "$name is not set: start the peers first (tests/fixtures/peers.sh)" >&2; exit 2; }
done
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the network fault tests make network namespaces, which needs root" >&2
  exit 77
fi

school="kovra-school-$$"
home="kovra-home-$$"
school_link="ks$$"
home_link="kh$$"
work="$(mktemp -d /tmp/kovra-net.XXXXXX)"
chmod 700 "$work"
pids=()

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  KOVRA_SSHD_ADDRESS=198.18.0.1 "$fixtures/sshd_instance.sh" stop "$work/sshd" >/dev/null 2>&1 || true
  if [ -d "$work/dropbear" ]; then
    "$fixtures/dropbear_instance.sh" stop "$work/dropbear" >/dev/null 2>&1 || true
  fi
  # Test servers with nothing to save: ended at once, and reaped.
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Whatever still runs in a namespace (a client the test left) goes with it.
  for ns in "$school" "$home"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if ! ip netns add "$school" 2>"$work/netns.err"; then
  echo "SKIP: this kernel cannot make network namespaces: $(cat "$work/netns.err")" >&2
  exit 77
fi
ip netns add "$home"
ip link add "$school_link" netns "$school" type veth peer name "$home_link" netns "$home"
for ns in "$school" "$home"; do ip -n "$ns" link set lo up; done
ip -n "$school" addr add 198.18.0.1/24 dev "$school_link"
ip -n "$home" addr add 198.18.0.2/24 dev "$home_link"
ip -n "$school" link set "$school_link" up
ip -n "$home" link set "$home_link" up

in_school() { ip netns exec "$school" "$@"; }

ssh_port="$(in_school env KOVRA_SSHD_ADDRESS=198.18.0.1 "$fixtures/sshd_instance.sh" start "$work/sshd" 22)"
# On request a Dropbear server beside it, for the benchmark's second SSH server.
dropbear_port=""
if [ -n "${KOVRA_NET_DROPBEAR:-}" ]; then
  dropbear_port="$(in_school env KOVRA_SSHD_ADDRESS=198.18.0.1 "$fixtures/dropbear_instance.sh" \
    start "$work/dropbear")"
fi

python3 -c 'import secrets; print(secrets.token_urlsafe(24))' >"$work/school.token"
in_school python3 "$fixtures/school_server.py" --port 80 --port-file "$work/http.port" \
  --token-file "$work/school.token" >"$work/http.log" 2>&1 &
pids+=($!)

# pc-aan's desktop inside "school": the peers' screen, account file and certificate.
mkdir -p "$work/rdp"
ln -s "$KOVRA_TEST_RDP_LOGS/127.0.0.2" "$work/rdp/127.0.0.2"
in_school env DISPLAY="$KOVRA_TEST_RDP_DISPLAY" XAUTHORITY="$KOVRA_TEST_XAUTHORITY" \
  HOME="$KOVRA_TEST_RDP_LOGS/127.0.0.2" XDG_CONFIG_HOME="$KOVRA_TEST_RDP_LOGS/127.0.0.2" \
  freerdp-shadow-cli /bind-address:127.0.0.2 /port:3389 /sec:nla \
  "/sam-file:$KOVRA_TEST_RDP_LOGS/sam" +auth >"$work/rdp/127.0.0.2.log" 2>&1 &
pids+=($!)

# Whether ADDRESS:PORT in "school" takes a connection within about half a minute.
answers() {
  for _ in $(seq 300); do
    in_school bash -c "exec 3<>/dev/tcp/$1/$2" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
answers 127.0.0.1 80 || { echo "school server did not start:" >&2; cat "$work/http.log" >&2; exit 1; }
answers 127.0.0.2 3389 || { echo "RDP server did not start:" >&2; cat "$work/rdp/127.0.0.2.log" >&2; exit 1; }

# The test reaches "school" only over the veth pair.
status=0
ip netns exec "$home" env \
  KOVRA_TEST_SSH_HOST=198.18.0.1 \
  KOVRA_TEST_SSH_PORT="$ssh_port" \
  KOVRA_TEST_SSH_HOSTKEY_DIR="$work/sshd" \
  KOVRA_TEST_NET_DROPBEAR_PORT="$dropbear_port" \
  KOVRA_TEST_HTTP_PORT=80 \
  KOVRA_TEST_SCHOOL_TOKEN="$(cat "$work/school.token")" \
  KOVRA_TEST_RDP_LOGS="$work/rdp" \
  KOVRA_TEST_NET_SCHOOL="$school" \
  KOVRA_TEST_NET_HOME="$home" \
  KOVRA_TEST_NET_SCHOOL_LINK="$school_link" \
  KOVRA_TEST_NET_HOME_LINK="$home_link" \
  "${command[@]}" || status=$?
exit "$status"
