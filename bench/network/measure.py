#!/usr/bin/env python3
"""Runs inside "home" (tests/network/faults.sh --run): for every fault, the
program and the yardstick (ssh -N -L with ServerAliveInterval=15 plus
xfreerdp +auto-reconnect, as a user starts them by hand) in turn, each
measured from outside the same way: seconds from the moment the line is back
until the remote desktop is back, that is until the last change (a new
activation at the workstation's server, a new connection to it) after which
one connection holds for 5 s with no new activation (its SSH session still
having its client at home). Prints one table.

    measure.py TEST_PROGRAM [ROW ...]     rows: see ORDER; all when none given
"""
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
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


def tcp_rows(path):
    """(local, remote, state, inode) of every TCP socket in a /proc net/tcp table."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()[1:]
    except OSError:
        return []
    return [(p[1], p[2], p[3], p[9]) for p in (line.split() for line in lines) if len(p) > 9]


def sshd_sockets():
    """The socket inodes of every sshd process, by pid."""
    owners = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("sshd"):
                    continue
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        inodes = set()
        for fd in fds:
            try:
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:  # closed meanwhile
                continue
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
        owners[pid] = inodes
    return owners


def connections():
    """Established connections from the school's sshd to pc-aan's desktop
    whose sshd session still has its client: the process owning the
    connection also owns an established socket that "home" (where this runs)
    holds established from the other end. A session whose home end is gone
    stays open at the school's end for a long time after a long outage."""
    school = tcp_rows(f"/proc/{sshd_pid()}/net/tcp")
    to_desktop = [(local, inode) for local, remote, state, inode in school
                  if remote == TO_PC_AAN and state == "01"]
    if not to_desktop:
        return []
    established = {inode: (local, remote) for local, remote, state, inode in school if state == "01"}
    home = {(local, remote) for local, remote, state, _ in tcp_rows("/proc/self/net/tcp") if state == "01"}
    owners = sshd_sockets()

    def has_client(inodes):
        return any(i in established and (established[i][1], established[i][0]) in home for i in inodes)

    return [local for local, inode in to_desktop
            if any(inode in inodes and has_client(inodes - {inode}) for inodes in owners.values())]


def activations():
    with open(E["KOVRA_TEST_RDP_LOGS"] + "/127.0.0.2.log", errors="replace") as f:
        return f.read().count("x11_shadow_input_synchronize_event")


def until_held(limit_s, dead=(), dead_after_activation=None):
    """Seconds from the call until the desktop was back: the moment from which
    one connection stayed the same with no new activation for HOLD_S. None
    when that moment did not come within limit_s. With dead_after_activation
    (count, connections), those connections no longer count once the
    activations went past count."""
    start = time.monotonic()
    dead = list(dead)
    state, since = None, start
    while time.monotonic() - start < limit_s + HOLD_S:
        count = activations()
        if dead_after_activation and count > dead_after_activation[0]:
            dead += dead_after_activation[1]
            dead_after_activation = None
        seen = [c for c in connections() if c not in dead]
        now = time.monotonic()
        # Timed from the change that began the state which then held, not
        # from the end of a wait that a late activation spoiled.
        if (seen, count) != state:
            state, since = (seen, count), now
        elif len(seen) == 1 and now - since >= HOLD_S:
            return since - start if since - start <= limit_s else None
        time.sleep(0.1)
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
    return back, shown_note(boxes), (cpu_down / down_s if cpu_counts else None)


def shown_note(text):
    """What was showing: the notice over the workstation window's banner
    (written "notice: ..."), or a box."""
    if not text:
        return ""
    return first_60(text if text.startswith("notice: ") else "box: " + text)


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def descriptors(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def growth(program, work, faults=20):
    """The program through faults in a row (a 5 s outage and an address change
    in turns, each waited out until the desktop holds): its resident memory
    and open descriptors before, after half and after all, and which
    recoveries held."""
    side = Ours(program, work)
    samples, held = [], []
    try:
        if until_held(120, connections()) is None:
            return samples, held, "did not start"
        pid = side.process.pid

        def sample(after):
            samples.append((after, status_kb(pid, "VmRSS"), descriptors(pid)))

        sample(0)
        for number in range(1, faults + 1):
            before = connections()
            activations_before = activations()
            if number % 2:
                link("down")
                time.sleep(5)
                link("up")
            else:
                new_home_address()
            back = until_held(LIMIT_S, before if number % 2 == 0 else (), (activations_before, before))
            held.append(back is not None)
            print(f"growth fault {number}: back={back}", file=sys.stderr, flush=True)
            if number in (faults // 2, faults):
                sample(number)
        return samples, held, side.boxes_shown()
    finally:
        link("up")
        side.stop()


def unreachable(program, work):
    """Seconds from the link going down for good until the program shows a
    Dutch message (a box, or a notice in the workstation window written as
    "notice: ..."), and its text; (None, "") within the limit."""
    side = Ours(program, work)
    try:
        if until_held(120, connections()) is None:
            return None, "did not start"
        link("down")
        start = time.monotonic()
        while time.monotonic() - start < LIMIT_S:
            text = side.boxes_shown().strip()
            if text:
                return time.monotonic() - start, text
            time.sleep(0.2)
        return None, ""
    finally:
        link("up")
        side.stop()


def started(command, line=b"listening", limit_s=30):
    """A helper process that prints line once it serves; ended on failure."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    ready = []
    reader = threading.Thread(target=lambda: ready.append(process.stdout.readline()), daemon=True)
    reader.start()
    reader.join(limit_s)
    if not ready or ready[0].strip() != line:
        process.kill()
        process.wait(10)
        raise RuntimeError(f"{command[1]} did not start")
    return process


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect_when_listening(port, limit_s=30):
    start = time.monotonic()
    while time.monotonic() - start < limit_s:
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=30)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return sock
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port}")


def receive(sock, count):
    data = b""
    while len(data) < count:
        more = sock.recv(count - len(data))
        if not more:
            raise RuntimeError("the tunnel closed the connection")
        data += more
    return data


def round_trip_ms(port, count=200):
    """Median of count 64-byte round trips through the tunnel to the echo."""
    sock = connect_when_listening(port)
    try:
        sock.sendall(b"E")
        ping = b"p" * 64
        times = []
        for _ in range(count):
            start = time.monotonic()
            sock.sendall(ping)
            receive(sock, 64)
            times.append(time.monotonic() - start)
    finally:
        sock.close()
    times.sort()
    return 1000 * times[len(times) // 2]


def download_mbs(port, count=20 * 1000 * 1000):
    sock = connect_when_listening(port)
    try:
        start = time.monotonic()
        sock.sendall(b"D" + struct.pack("<q", count))
        got = 0
        while got < count:
            more = sock.recv(262144)
            if not more:
                break
            got += len(more)
        seconds = time.monotonic() - start
    finally:
        sock.close()
    if got < count:
        raise RuntimeError(f"only {got} of {count} bytes came through")
    return count / seconds / 1e6


def tc(namespace, *args):
    subprocess.run(["ip", "netns", "exec", namespace, "tc", "qdisc", *args], check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def slow_line(work):
    """Our tunnel alone (bench_tunnel --serve) beside ssh -N -L over a line
    of 20 Mbit/s (tbf on both veth ends) and 40 ms round trip with jitter (a
    relay in "school" in front of sshd holding each chunk 20 +- 2 ms each
    way): median 64-byte round trip in ms and download MB/s of each, ours
    first, in rounds taken in turns."""
    school, home = E["KOVRA_TEST_NET_SCHOOL"], E["KOVRA_TEST_NET_HOME"]
    links = [(school, E["KOVRA_TEST_NET_SCHOOL_LINK"]), (home, E["KOVRA_TEST_NET_HOME_LINK"])]
    here = os.path.dirname(os.path.abspath(__file__))
    relay = os.path.join(here, "..", "..", "tests", "network", "relay.py")
    bench_tunnel = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[1]))),
                                "bench", "tunnel", "bench_tunnel")
    helpers = []
    shaped = []
    try:
        for namespace, dev in links:
            tc(namespace, "add", "dev", dev, "root", "tbf", "rate", "20mbit", "burst", "32kb", "latency", "50ms")
            shaped.append((namespace, dev))
        in_school = ["ip", "netns", "exec", school]
        far_port, relay_port = 47410, 47411
        helpers.append(started(in_school + ["python3", os.path.join(here, "far_end.py"),
                                            str(far_port)]))
        helpers.append(started(in_school + ["python3", relay, E["KOVRA_TEST_SSH_HOST"], str(relay_port),
                                            E["KOVRA_TEST_SSH_HOST"], E["KOVRA_TEST_SSH_PORT"], "20", "2"]))
        # Our tunnel's benchmark form reaches its SSH server at 127.0.0.1
        # only: a relay without delay here brings that to the slow line, and
        # OpenSSH takes the same way.
        home_port = free_port()
        helpers.append(started(["python3", relay, "127.0.0.1", str(home_port), E["KOVRA_TEST_SSH_HOST"],
                                str(relay_port), "0", "0"]))
        ours_port, theirs_port = free_port(), free_port()
        os.makedirs(os.path.join(work, "ours"))
        log = open(os.path.join(work, "tunnels.log"), "w")
        helpers.append(subprocess.Popen(
            [bench_tunnel, "--serve", str(ours_port), str(home_port), str(far_port), os.path.join(work, "ours")],
            stdout=log, stderr=subprocess.STDOUT))
        askpass = os.path.join(work, "askpass")
        with open(askpass, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$KOVRA_TEST_SSH_PASSWORD"\n')
        os.chmod(askpass, 0o700)
        helpers.append(subprocess.Popen(
            ["ssh", "-N", "-F", "/dev/null", "-p", str(home_port), "-o", "ServerAliveInterval=15",
             "-o", "StrictHostKeyChecking=accept-new", "-o", "UserKnownHostsFile=" + os.path.join(work, "known_hosts"),
             "-o", "GlobalKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=no",
             "-o", "ExitOnForwardFailure=yes", "-L", f"127.0.0.1:{theirs_port}:127.0.0.1:{far_port}",
             E["KOVRA_TEST_SSH_USER"] + "@127.0.0.1"],
            env=dict(E, SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force", HOME=work),
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True))
        rounds = {ours_port: [], theirs_port: []}
        for order in ((ours_port, theirs_port), (theirs_port, ours_port), (ours_port, theirs_port)):
            for port in order:
                rounds[port].append((round_trip_ms(port), download_mbs(port)))
                print(f"slow-line {'ours' if port == ours_port else 'openssh'}: {rounds[port][-1]}",
                      file=sys.stderr, flush=True)

        def median(values):
            return sorted(values)[len(values) // 2]

        return tuple((median([r[0] for r in rounds[port]]), median([r[1] for r in rounds[port]]))
                     for port in (ours_port, theirs_port))
    finally:
        for process in reversed(helpers):
            process.terminate()
        for process in reversed(helpers):
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(10)
        for namespace, dev in shaped:
            tc(namespace, "del", "dev", dev, "root")


# Rows of their own kind, in the order of a full run (see main).
OTHER_ROWS = ("unreachable", "slow-line", "growth-20")
ORDER = ["link-down-5", "link-down-30", "link-down-120", "address-change", "sshd-restart", "asleep-2-min",
         "asleep-20-min", "unreachable", "slow-line", "growth-20"]


def seconds(value):
    return "never (>%d s)" % LIMIT_S if value is None else "%.1f s" % value


def fault_row(program, row):
    """The cells of a row of ROWS: both sides through the fault."""
    line = []
    for make in (lambda w: Ours(program, w), Yardstick):
        with tempfile.TemporaryDirectory() as work:
            side = make(work)
            try:
                back, note, cpu = measure(row, side)
            finally:
                side.stop()
            line.append((back, note, cpu))
            print(f"{row} {side.name}: back={back} {note} cpu-while-down={cpu}", file=sys.stderr, flush=True)
    (ours, ours_note, ours_cpu), (yard, yard_note, _) = line
    if ours is not None and yard is not None and yard > 0.05:
        ratio = "%.2f" % (ours / yard)
    elif ours is not None and yard is None:
        ratio = "yardstick never"
    else:
        ratio = "-"
    cpu = "-" if ours_cpu is None else "%.1f %%" % (100 * ours_cpu)
    return [row, seconds(ours), seconds(yard), ratio, cpu, ours_note or yard_note]


def first_60(text):
    return text.replace("\r\n", " ").replace("\n", " ")[:60]


def main():
    program = sys.argv[1]
    rows = sys.argv[2:] or ORDER
    for row in rows:
        if row not in ORDER:
            sys.exit(f"unknown row {row}; rows: {' '.join(ORDER)}")
    table = []
    growth_table = None
    for row in rows:
        if row in ROWS:
            table.append(fault_row(program, row))
            continue
        with tempfile.TemporaryDirectory() as work:
            if row == "unreachable":
                after, text = unreachable(program, work)
                print(f"unreachable ours: message after {after}: {text}", file=sys.stderr, flush=True)
                shown = "no message" if after is None else "message after %.1f s" % after
                table.append([row, shown + " (goal 60 s)", "-", "-", "-", shown_note(text)])
            elif row == "slow-line":
                (ours_ms, ours_mbs), (theirs_ms, theirs_mbs) = slow_line(work)
                table.append([row, "round trip %.1f ms, download %.2f MB/s" % (ours_ms, ours_mbs),
                              "round trip %.1f ms, download %.2f MB/s" % (theirs_ms, theirs_mbs),
                              "%.2f / %.2f" % (ours_ms / theirs_ms, ours_mbs / theirs_mbs), "-",
                              "yardstick: ssh -N -L alone; goal round trip <= 1.10, download >= 0.90"])
            else:
                samples, held, note = growth(program, work)
                growth_table = (samples, held)
                table.append([row, "%d of %d held" % (sum(held), len(held)) if held else note, "-", "-", "-",
                              shown_note(note) if samples else ""])

    print("| Fault | ours: desktop back | yardstick | ours / yardstick | ours CPU while down | note |")
    print("|---|---|---|---|---|---|")
    for cells in table:
        print("| " + " | ".join(cells) + " |")
    if growth_table:
        samples, held = growth_table
        print()
        print("| growth-20: after faults | resident memory | open descriptors |")
        print("|---|---|---|")
        for after, rss_kb, fds in samples:
            print(f"| {after} | {rss_kb / 1024:.1f} MB | {fds} |")
        print()
        print("recoveries held: " + " ".join("yes" if h else "NO" for h in held))


if __name__ == "__main__":
    main()
