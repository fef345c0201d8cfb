#!/usr/bin/env python3
"""Runs inside "home" (tests/network/faults.sh --run): the remote desktop
session itself on shaped lines, the program beside the yardstick (ssh -N -L
plus xfreerdp with the same .rdp file and size and no further options, as a
user starts them by hand), in turns on the same line.

A line is tbf for the rate on both ends of the veth pair and our relay
(tests/network/relay.py) in "school" in front of sshd for the delay. On it,
bench_session_screen plays four workloads on the workstation's screen and
reads the client window's pixels: milliseconds from each change until the
client shows it (p50, p95), the bytes that crossed the line, and the CPU of
the program (its tunnel included; for the yardstick ssh) and of the client,
per minute of work. An idle stretch (nothing changes for 10 s) shows what
the session costs when nothing happens.

    measure.py TEST_PROGRAM SCREEN_TOOL [ROW ...]
        rows: fibre wifi hotspot (ours and the yardstick; lan, no line
        at all, on request), and
        options-LINE (the yardstick's client with each candidate option
        set of CANDIDATES, on that line); fibre wifi hotspot when none given.
    KOVRA_BENCH_WORKLOADS: a subset of: typing scrolling full-screen moving idle
    KOVRA_BENCH_OPTIONS: the candidates of the options rows (names of CANDIDATES)
    KOVRA_BENCH_THREADS=1: also the CPU and wakes of each of the program's threads, by name
    KOVRA_BENCH_SAMPLES=1: also each workload's times, sorted
    KOVRA_BENCH_SSH_SERVER=dropbear: the school's SSH server is Dropbear
        instead of OpenSSH's sshd, for both sides
    KOVRA_BENCH_YARDSTICK_OPTIONS: client options for the yardstick too (the
        program's own, "/gfx:avc420"), so that both tunnels carry the same traffic
A workload during which the client ended is marked "client ended".
"""
import importlib.util
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

E = os.environ
HERE = os.path.dirname(os.path.abspath(__file__))
RELAY = os.path.join(HERE, "..", "..", "tests", "network", "relay.py")
RDP_FILE = None  # set in main: the .rdp file beside the program

# name: (rate in Mbit/s, delay each way in ms): round trips of 10, 30 and 80 ms.
# "lan" takes the line out of the way (no rate, no delay, the relay still in
# the path): what the peer and the client take by themselves.
LINES = {"fibre": (50, 5), "wifi": (10, 15), "hotspot": (2, 40), "lan": (None, 0)}
DEFAULT_ROWS = ["fibre", "wifi", "hotspot"]
WORKLOADS = ["typing", "scrolling", "full-screen", "moving", "idle"]
# The client's options tried on a line with the yardstick's own path, so only
# the client differs.
CANDIDATES = {
    "plain": [],
    "gfx": ["/gfx"],
    "gfx-rfx": ["/gfx:rfx"],
    "gfx-avc420": ["/gfx:avc420"],
    "gfx-avc444": ["/gfx:avc444"],
    "avc420-auto": ["/gfx:avc420", "/network:auto"],
    "network-auto": ["/network:auto"],
    "bpp16": ["/bpp:16"],
    "caches": ["+bitmap-cache", "+glyph-cache", "+offscreen-cache"],
    "compression-2": ["/compression-level:2"],
    "avc420-frame-ack-0": ["/gfx:avc420", "/frame-ack:0"],
    "avc420-thin-client": ["/gfx:avc420", "+gfx-thin-client"],
    "avc420-small-cache": ["/gfx:avc420", "+gfx-small-cache"],
}
RELAY_PORT = 47420
# The school's SSH server behind the relay: OpenSSH's sshd, or Dropbear.
SSH_SERVER = E.get("KOVRA_BENCH_SSH_SERVER", "openssh")


# The shaping and helper start of the network benchmark.
_spec = importlib.util.spec_from_file_location("network_measure", os.path.join(HERE, "..", "network", "measure.py"))
network = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(network)
tc, started = network.tc, network.started


class Line:
    """tbf on both veth ends and the relay in front of the school's sshd."""

    def __init__(self, name):
        rate, delay = LINES[name]
        school, home = E["KOVRA_TEST_NET_SCHOOL"], E["KOVRA_TEST_NET_HOME"]
        self.shaped = []
        for namespace, dev in ((school, E["KOVRA_TEST_NET_SCHOOL_LINK"]), (home, E["KOVRA_TEST_NET_HOME_LINK"])):
            if rate is None:
                continue
            tc(namespace, "add", "dev", dev, "root", "tbf", "rate", f"{rate}mbit", "burst", "32kb",
               "latency", "100ms")
            self.shaped.append((namespace, dev))
        server_port = E["KOVRA_TEST_NET_DROPBEAR_PORT"] if SSH_SERVER == "dropbear" else E["KOVRA_TEST_SSH_PORT"]
        self.relay = started(["ip", "netns", "exec", school, "python3", RELAY, E["KOVRA_TEST_SSH_HOST"],
                              str(RELAY_PORT), E["KOVRA_TEST_SSH_HOST"], server_port,
                              str(delay), str(max(1, delay // 10) if delay else 0)])

    def close(self):
        self.relay.terminate()
        try:
            self.relay.wait(10)
        except subprocess.TimeoutExpired:
            self.relay.kill()
        for namespace, dev in self.shaped:
            tc(namespace, "del", "dev", dev, "root")


def line_counts():
    """Bytes and packets both ways on the home end of the veth pair."""
    dev = E["KOVRA_TEST_NET_HOME_LINK"]
    with open("/proc/self/net/dev") as f:
        for row in f:
            name, _, rest = row.partition(":")
            if name.strip() == dev:
                fields = rest.split()
                return int(fields[0]) + int(fields[8]), int(fields[1]) + int(fields[9])
    return 0, 0


MY_NET = os.stat("/proc/self/ns/net").st_ino


def on_cpu_ns(task):
    """Nanoseconds a task (pid/task/tid) has run: finer than clock ticks,
    which round a quiet tunnel's few milliseconds to nothing."""
    try:
        with open(f"/proc/{task}/schedstat") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def tasks(pid):
    """A process's threads as pid/task/tid, or the one thread given as such."""
    if "/" in pid:
        return [pid]
    try:
        return [f"{pid}/task/{tid}" for tid in os.listdir(f"/proc/{pid}/task")]
    except OSError:
        return []


def clients():
    """The pids of the remote desktop clients in this network namespace."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != "xfreerdp":
                    continue
            if os.stat(f"/proc/{pid}/ns/net").st_ino != MY_NET:
                continue
        except OSError:
            continue
        found.append(pid)
    return found


def cpu_ns(pids):
    """Nanoseconds each thread now alive in these processes has run, by task."""
    return {task: on_cpu_ns(task) for pid in pids for task in tasks(pid)}


def cpu_spent(before, after):
    """CPU seconds between two cpu_ns readings. A thread that ended in
    between is left out rather than subtracted: its sum must not go negative."""
    return sum(ns - before.get(task, 0) for task, ns in after.items()) / 1e9


def threads_but_main(pid):
    """The program's threads other than its main (window) thread: the
    tunnel's pump and Qt's helpers, as pid/task/tid."""
    try:
        return [f"{pid}/task/{tid}" for tid in os.listdir(f"/proc/{pid}/task") if tid != pid]
    except OSError:
        return []


def client_window():
    """The client's top-level window on the clients' screen, or None."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10,
                         env=dict(E, DISPLAY=E["KOVRA_TEST_CLIENT_DISPLAY"])).stdout
    for row in out.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) ".*": \("xfreerdp" "xfreerdp"\)\s+(\d+)x(\d+)', row)
        if m and int(m.group(2)) >= 800:
            return m.group(1)
    return None


class Ours:
    name = "ours"

    def __init__(self, program, work):
        self.done = os.path.join(work, "done")
        env = dict(E, KOVRA_BENCH_DONE_FILE=self.done, KOVRA_BENCH_BOXES_FILE=os.path.join(work, "boxes"),
                   KOVRA_TEST_SSH_PORT=str(RELAY_PORT), QT_QPA_PLATFORM="offscreen")
        self.log = open(os.path.join(work, "ours.log"), "w")
        self.process = subprocess.Popen(
            [program, "--gtest_filter=TakeoverOverANetwork.KeepsTheDesktopForTheBenchmark"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.program = [str(self.process.pid)]

    def tunnel(self):
        return threads_but_main(str(self.process.pid))

    def stop(self):
        open(self.done, "w").close()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(10)


class Yardstick:
    def __init__(self, work, options=(), name="yardstick"):
        self.name = name
        askpass = os.path.join(work, "askpass")
        with open(askpass, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$KOVRA_TEST_SSH_PASSWORD"\n')
        os.chmod(askpass, 0o700)
        env = dict(E, SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force", DISPLAY=E["KOVRA_TEST_CLIENT_DISPLAY"],
                   XAUTHORITY=E["KOVRA_TEST_XAUTHORITY"], HOME=work)
        self.log = open(os.path.join(work, "yardstick.log"), "w")
        self.ssh = subprocess.Popen(
            ["ssh", "-N", "-F", "/dev/null", "-L", "127.0.0.1:47400:127.0.0.2:3389",
             "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=" + os.path.join(work, "known_hosts"),
             "-o", "PubkeyAuthentication=no", "-o", "ExitOnForwardFailure=yes", "-p", str(RELAY_PORT),
             E["KOVRA_TEST_SSH_USER"] + "@" + E["KOVRA_TEST_SSH_HOST"]],
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        for _ in range(300):
            if subprocess.run(["bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/47400"],
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        self.client = subprocess.Popen(
            ["xfreerdp", RDP_FILE, "/w:800", "/h:600", "/v:127.0.0.1:47400", "/u:" + E["KOVRA_TEST_RDP_USER"],
             "/from-stdin:force", "/cert:ignore", *options],
            env=env, stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.client.stdin.write((E["KOVRA_TEST_RDP_PASSWORD"] + "\n").encode())
        self.client.stdin.close()
        self.program = [str(self.ssh.pid)]

    def tunnel(self):
        return self.program

    def stop(self):
        for process in (self.client, self.ssh):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(10)


def percentile(values, p):
    if not values:
        return None
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def measure_side(side, tool, workloads):
    start = time.monotonic()
    window = None
    while time.monotonic() - start < 90 and window is None:
        time.sleep(0.5)
        window = client_window()
    if window is None:
        return None
    time.sleep(3)  # the first full picture
    program = side.program
    results = {}

    def snapshot():
        sent, packets = line_counts()
        return time.monotonic(), sent, cpu_ns(program), cpu_ns(clients()), cpu_ns(side.tunnel()), packets

    def spent(before, after, scripted):
        """A workload's figures; CPU is later taken per minute of its
        scripted length, the same on both sides."""
        return (after[1] - before[1], cpu_spent(before[2], after[2]), cpu_spent(before[3], after[3]),
                after[0] - before[0], not clients(), cpu_spent(before[4], after[4]), after[5] - before[5],
                scripted)

    def by_thread():
        """CPU seconds and wakes (times it went to sleep) per thread name of
        the program (KOVRA_BENCH_THREADS)."""
        named = {}
        for task in tasks(program[0]):
            try:
                with open(f"/proc/{task}/comm") as f:
                    name = f.read().strip()
                with open(f"/proc/{task}/status") as f:
                    wakes = sum(int(row.split()[1]) for row in f if row.startswith("voluntary_ctxt_switches"))
            except (OSError, ValueError, IndexError):
                continue
            cpu, woke = named.get(name, (0, 0))
            named[name] = (cpu + on_cpu_ns(task) / 1e9, woke + wakes)
        return named

    def show_threads(workload, before, after):
        if E.get("KOVRA_BENCH_THREADS"):
            spent = {name: (after[name][0] - before.get(name, (0, 0))[0],
                            after[name][1] - before.get(name, (0, 0))[1]) for name in after}
            print(f"{side.name} {workload} threads: " + ", ".join(
                "%s %.3f s %d wakes" % (name, s, w) for name, (s, w) in sorted(spent.items(), key=lambda x: -x[1][0])),
                file=sys.stderr, flush=True)

    timed = [w for w in workloads if w != "idle"]
    if timed:
        process = subprocess.Popen(
            [tool, E["KOVRA_TEST_RDP_DISPLAY"], E["KOVRA_TEST_CLIENT_DISPLAY"], window, *timed],
            stdout=subprocess.PIPE, text=True, env=dict(E, XAUTHORITY=E["KOVRA_TEST_XAUTHORITY"]))
        current, before, latencies, missed = None, None, [], 0
        for row in process.stdout:
            word, _, value = row.strip().partition(" ")
            if word == "begin":
                name, _, scripted_ms = value.partition(" ")
                current, before, latencies, missed = name, snapshot(), [], 0
                scripted = float(scripted_ms) / 1000
                threads_before = by_thread()
            elif word == "ms":
                latencies.append(float(value))
            elif word == "missed":
                missed = int(value)
            elif word == "end":
                after = snapshot()
                show_threads(current, threads_before, by_thread())
                figures = spent(before, after, scripted)
                results[current] = (latencies, missed) + figures
                print(f"{side.name} {current}: n={len(latencies)} p50={percentile(latencies, 0.5)} "
                      f"p95={percentile(latencies, 0.95)} missed={missed} bytes={figures[0]} "
                      f"packets={figures[6]} cpu={figures[1]:.2f}+{figures[2]:.2f} "
                      f"seconds={figures[3]:.1f} (scripted {scripted:.1f})", file=sys.stderr, flush=True)
                if E.get("KOVRA_BENCH_SAMPLES"):
                    print(f"{side.name} {current} samples: " + " ".join("%.0f" % v for v in sorted(latencies)),
                          file=sys.stderr, flush=True)
        process.wait(60)
    if "idle" in workloads:
        before = snapshot()
        threads_before = by_thread()
        time.sleep(10)
        after = snapshot()
        show_threads("idle", threads_before, by_thread())
        figures = spent(before, after, after[0] - before[0])
        results["idle"] = ([], 0) + figures
        print(f"{side.name} idle: bytes={figures[0]} cpu={figures[1]:.2f}+{figures[2]:.2f}",
              file=sys.stderr, flush=True)
    return results


def run_side(make, tool, workloads):
    with tempfile.TemporaryDirectory() as work:
        side = make(work)
        try:
            return side.name, measure_side(side, tool, workloads)
        finally:
            side.stop()


def ms(value):
    return "-" if value is None else "%.0f" % value


def ratio(a, b):
    return "-" if a is None or b is None or b <= 0 else "%.2f" % (a / b)


def cells(result):
    latencies, missed, sent, program_s, client_s, _, _, tunnel_s, packets, scripted = result
    minutes = scripted / 60
    return (percentile(latencies, 0.5), percentile(latencies, 0.95), missed, sent,
            (program_s + client_s) / minutes, program_s / minutes, tunnel_s / minutes,
            tunnel_s * 1e6 / packets if packets else None)


def table(line, results, names, workloads):
    """One row per workload and side, the first side against the last."""
    rows = []
    base = names[-1]
    for workload in workloads:
        for name in names:
            result = results.get(name)
            if not result or workload not in result:
                rows.append([line, workload, name, "did not start", "", "", "", "", "", "", "", ""])
                continue
            p50, p95, missed, sent, cpu, program_cpu, tunnel_cpu, per_packet = cells(result[workload])
            b = cells(results[base][workload]) if results.get(base) and workload in results[base] else None
            if result[workload][6]:
                name += " (client ended)"
            rows.append([line, workload, name, ms(p50), ms(p95), str(missed), "%.0f" % (sent / 1024),
                         "%.1f / %.1f / %.2f" % (cpu, program_cpu, tunnel_cpu),
                         ratio(p50, b[0]) if b else "-", ratio(p95, b[1]) if b else "-",
                         ("%s / %s / %s" % (ratio(sent, b[3]), ratio(cpu, b[4]), ratio(tunnel_cpu, b[6])))
                         if b else "-",
                         "-" if per_packet is None else "%.0f (%s)" % (per_packet, ratio(per_packet, b[7]) if b else "-")])
    return rows


def main():
    global RDP_FILE
    program, tool = sys.argv[1], sys.argv[2]
    RDP_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(program))), "src", "Kovra.rdp")
    rows = sys.argv[3:] or DEFAULT_ROWS
    workloads = E.get("KOVRA_BENCH_WORKLOADS", " ".join(WORKLOADS)).split()
    if SSH_SERVER not in ("openssh", "dropbear"):
        sys.exit(f"unknown KOVRA_BENCH_SSH_SERVER {SSH_SERVER}: openssh or dropbear")
    for row in rows:
        if row not in LINES and not (row.startswith("options-") and row[8:] in LINES):
            sys.exit(f"unknown row {row}; rows: {' '.join(LINES)} options-LINE")
    out = []
    for row in rows:
        line_name = row[8:] if row.startswith("options-") else row
        line = Line(line_name)
        try:
            results = {}
            if row.startswith("options-"):
                chosen = E.get("KOVRA_BENCH_OPTIONS", " ".join(CANDIDATES)).split()
                makers = [(lambda w, o=CANDIDATES[n], n=n: Yardstick(w, o, n)) for n in chosen if n != "plain"]
                makers.append(lambda w: Yardstick(w, CANDIDATES["plain"], "plain"))
            else:
                # Options for the yardstick's client too: the two tunnels
                # then carry the same traffic.
                same = E.get("KOVRA_BENCH_YARDSTICK_OPTIONS", "").split()
                makers = [lambda w: Ours(program, w), lambda w: Yardstick(w, same)]
            names = []
            for make in makers:
                name, result = run_side(make, tool, workloads)
                names.append(name)
                results[name] = result
            label = row if SSH_SERVER == "openssh" else f"{row} ({SSH_SERVER})"
            out += table(label, results, names, workloads)
        finally:
            line.close()
    print("| line | workload | side | p50 ms | p95 ms | missed | KiB on the line "
          "| CPU s/min (all / program / tunnel) | p50 ÷ last | p95 ÷ last | bytes / CPU / tunnel CPU ÷ last "
          "| tunnel µs per packet on the line (÷ last) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for cells_ in out:
        print("| " + " | ".join(cells_) + " |")
    print("CPU s/min: per minute of the workload as scripted, the same on both sides (each step waits "
          "until it is shown, so a slow path takes longer for the same work); ")
    print("last: the yardstick (rows of a line) or the plain client (options rows); CPU all = program "
          "(ours: the whole program, tunnel included; yardstick: ssh) + client; tunnel: ours the "
          "program's threads but the main one, the yardstick's ssh; per packet: that CPU over the packets "
          "both ways on the line, which the client's options change")


if __name__ == "__main__":
    main()
