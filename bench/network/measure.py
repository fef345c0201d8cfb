#!/usr/bin/env python3
"""Runs inside "home" (tests/network/faults.sh --run): for every fault, the
program and the yardstick (ssh -N -L with ServerAliveInterval=15 plus
xfreerdp +auto-reconnect, as a user starts them by hand) in turn, each
measured from outside the same way: seconds from the moment the line is back
until the remote desktop holds (one connection to the workstation for 5 s
with no new activation at its server). Prints one table.

    measure.py TEST_PROGRAM [ROW ...]     rows: see ROWS; all when none given
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

E = os.environ
TO_PC_AAN = "0200007F:0D3D"  # 127.0.0.2:3389 as /proc/net/tcp writes it
HOLD_S = 5
LIMIT_S = 120


def ip(*args):
    subprocess.run(["ip", *args], check=True, timeout=60, stdout=subprocess.DEVNULL)


def sshd_pid():
    try:
        with open(E["KOVRA_TEST_SSH_HOSTKEY_DIR"] + "/sshd.pid") as f:
            return f.read().strip()
    except OSError:
        return ""


def connections():
    """Established connections from the school's sshd to pc-aan's desktop."""
    try:
        with open(f"/proc/{sshd_pid()}/net/tcp") as f:
            rows = f.read().splitlines()[1:]
    except OSError:
        return []
    return [r.split()[1] for r in rows if r.split()[2:4] == [TO_PC_AAN, "01"]]


def activations():
    with open(E["KOVRA_TEST_RDP_LOGS"] + "/127.0.0.2.log", errors="replace") as f:
        return f.read().count("x11_shadow_input_synchronize_event")


def until_held(limit_s, dead=(), dead_after_activation=None):
    """Seconds until the desktop held, or None within limit_s. With
    dead_after_activation (count, connections), those connections no longer
    count once the activations went past count."""
    start = time.monotonic()
    dead = list(dead)
    while time.monotonic() - start < limit_s:
        if dead_after_activation and activations() > dead_after_activation[0]:
            dead += dead_after_activation[1]
            dead_after_activation = None
        seen = [c for c in connections() if c not in dead]
        if len(seen) != 1:
            time.sleep(0.1)
            continue
        at = time.monotonic() - start
        before = activations()
        time.sleep(HOLD_S)
        if [c for c in connections() if c not in dead] == seen and activations() == before:
            return at
    return None


def link(state):
    ip("-n", E["KOVRA_TEST_NET_SCHOOL"], "link", "set", E["KOVRA_TEST_NET_SCHOOL_LINK"], state)


next_address = [20]


def new_home_address():
    dev = E["KOVRA_TEST_NET_HOME_LINK"]
    ip("-n", E["KOVRA_TEST_NET_HOME"], "address", "flush", "dev", dev)
    ip("-n", E["KOVRA_TEST_NET_HOME"], "address", "add", f"198.18.0.{next_address[0]}/24", "dev", dev)
    next_address[0] += 1


def sshd(step):
    args = [step, E["KOVRA_TEST_SSH_HOSTKEY_DIR"]] + ([E["KOVRA_TEST_SSH_PORT"]] if step == "start" else [])
    ip("netns", "exec", E["KOVRA_TEST_NET_SCHOOL"], "env", "KOVRA_SSHD_ADDRESS=" + E["KOVRA_TEST_SSH_HOST"],
       E["KOVRA_TEST_FIXTURES"] + "/sshd_instance.sh", *args)


def cpu_seconds(pgids):
    """User and system CPU of the processes of these groups, in seconds."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) in pgids:
            total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


class Ours:
    name = "ours"

    def __init__(self, program, work):
        self.done = os.path.join(work, "done")
        self.boxes = os.path.join(work, "boxes")
        for path in (self.done, self.boxes):
            if os.path.exists(path):
                os.remove(path)
        env = dict(E, KOVRA_BENCH_DONE_FILE=self.done, KOVRA_BENCH_BOXES_FILE=self.boxes,
                   QT_QPA_PLATFORM="offscreen")
        self.log = open(os.path.join(work, "ours.log"), "w")
        self.process = subprocess.Popen(
            [program, "--gtest_filter=TakeoverOverANetwork.KeepsTheDesktopForTheBenchmark"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.pgids = [self.process.pid]

    def boxes_shown(self):
        try:
            with open(self.boxes) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        open(self.done, "w").close()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            pass
        end_groups(self.pgids, self.process)


class Yardstick:
    name = "yardstick"

    def __init__(self, work):
        askpass = os.path.join(work, "askpass")
        with open(askpass, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$KOVRA_TEST_SSH_PASSWORD"\n')
        os.chmod(askpass, 0o700)
        env = dict(E, SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force", DISPLAY=E["KOVRA_TEST_CLIENT_DISPLAY"],
                   XAUTHORITY=E["KOVRA_TEST_XAUTHORITY"], HOME=work)
        self.log = open(os.path.join(work, "yardstick.log"), "w")
        self.ssh = subprocess.Popen(
            ["ssh", "-N", "-L", "127.0.0.1:47400:127.0.0.2:3389", "-o", "ServerAliveInterval=15",
             "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=" + os.path.join(work, "known_hosts"),
             "-o", "ExitOnForwardFailure=yes", "-p", E["KOVRA_TEST_SSH_PORT"],
             E["KOVRA_TEST_SSH_USER"] + "@" + E["KOVRA_TEST_SSH_HOST"]],
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        for _ in range(300):
            if subprocess.run(["bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/47400"], stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        self.client = subprocess.Popen(
            ["xfreerdp", "/v:127.0.0.1:47400", "/u:" + E["KOVRA_TEST_RDP_USER"], "/from-stdin:force", "/sec:nla",
             "/cert:ignore", "+auto-reconnect", "/w:800", "/h:600"],
            env=env, stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.pgids = [self.ssh.pid, self.client.pid]
        self.client.stdin.write((E["KOVRA_TEST_RDP_PASSWORD"] + "\n").encode())
        self.client.stdin.close()

    def boxes_shown(self):
        return ""

    def stop(self):
        end_groups(self.pgids, self.ssh, self.client)


def signal_groups(pgids, number):
    for pgid in pgids:
        try:
            os.killpg(pgid, number)
        except ProcessLookupError:
            pass


def end_groups(pgids, *processes):
    signal_groups(pgids, signal.SIGCONT)
    signal_groups(pgids, signal.SIGTERM)
    for process in processes:
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(10)


def asleep(side, seconds):
    signal_groups(side.pgids, signal.SIGSTOP)
    link("down")
    time.sleep(seconds)
    link("up")
    signal_groups(side.pgids, signal.SIGCONT)


# name: (fault, whether the connection of before is dead afterwards, whether
# the program's CPU while the line is down says something: not when its
# processes change or sleep)
ROWS = {
    "link-down-5": (lambda side: (link("down"), time.sleep(5), link("up")), False, True),
    "link-down-30": (lambda side: (link("down"), time.sleep(30), link("up")), False, True),
    "link-down-120": (lambda side: (link("down"), time.sleep(120), link("up")), False, True),
    "address-change": (lambda side: new_home_address(), True, False),
    "sshd-restart": (lambda side: (sshd("stop"), sshd("start")), True, False),
    "asleep-2-min": (lambda side: asleep(side, 120), False, False),
    "asleep-20-min": (lambda side: asleep(side, 1200), False, False),
}


def measure(row, side):
    fault, dies, cpu_counts = ROWS[row]
    left_over = connections()
    if until_held(120, left_over) is None:
        return None, "did not start", None
    before = connections()
    activations_before = activations()
    cpu_before = cpu_seconds(side.pgids)
    fault_start = time.monotonic()
    fault(side)
    down_s = time.monotonic() - fault_start
    cpu_down = cpu_seconds(side.pgids) - cpu_before
    # A session ended during the outage stays open at the school's end (its
    # sshd hears nothing): once a new one was activated, the connections of
    # before count as dead too.
    back = until_held(LIMIT_S, before if dies else left_over, (activations_before, before))
    boxes = side.boxes_shown()
    return back, ("box: " + boxes.replace("\r\n", " ")[:60]) if boxes else "", (cpu_down / down_s if cpu_counts else None)


def main():
    program = sys.argv[1]
    rows = sys.argv[2:] or list(ROWS)
    results = []
    for row in rows:
        if row not in ROWS:
            sys.exit(f"unknown row {row}; rows: {' '.join(ROWS)}")
        line = [row]
        for make in (lambda w: Ours(program, w), Yardstick):
            with tempfile.TemporaryDirectory() as work:
                side = make(work)
                try:
                    back, note, cpu = measure(row, side)
                finally:
                    side.stop()
                line.append((back, note, cpu))
                print(f"{row} {side.name}: back={back} {note} cpu-while-down={cpu}", file=sys.stderr, flush=True)
        results.append(line)

    def seconds(value):
        return "never (>%d s)" % LIMIT_S if value is None else "%.1f s" % value

    print("| Fault | ours: desktop back | yardstick | ours / yardstick | ours CPU while down | note |")
    print("|---|---|---|---|---|---|")
    for row, (ours, ours_note, ours_cpu), (yard, yard_note, _) in results:
        if ours is not None and yard is not None and yard > 0.05:
            ratio = "%.2f" % (ours / yard)
        elif ours is not None and yard is None:
            ratio = "yardstick never"
        else:
            ratio = "-"
        cpu = "-" if ours_cpu is None else "%.1f %%" % (100 * ours_cpu)
        print(f"| {row} | {seconds(ours)} | {seconds(yard)} | {ratio} | {cpu} | {ours_note or yard_note} |")


if __name__ == "__main__":
    main()
