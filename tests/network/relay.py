#!/usr/bin/env python3
"""A TCP relay that holds every chunk for a delay with jitter before passing
it on, each way: the latency of a slow line, since this kernel has no netem.
Memory is bounded: each direction queues at most QUEUE chunks of CHUNK
bytes and stops reading while its queue is full, so the sender is slowed by
TCP itself. At most MAX_CONNECTIONS at a time; ends on SIGTERM or SIGINT.

    relay.py LISTEN_HOST LISTEN_PORT TARGET_HOST TARGET_PORT DELAY_MS JITTER_MS
"""
import queue
import random
import signal
import socket
import sys
import threading
import time

CHUNK = 16384
QUEUE = 64
MAX_CONNECTIONS = 16
slots = threading.BoundedSemaphore(MAX_CONNECTIONS)


def close(sock):
    try:
        sock.close()
    except OSError:
        pass


def pipe(source, sink, delay_s, jitter_s):
    """Chunks from source to sink, each held for delay_s +- jitter_s, in order."""
    held = queue.Queue(QUEUE)

    def reader():
        last = 0.0
        while True:
            try:
                data = source.recv(CHUNK)
            except OSError:
                data = b""
            # Never earlier than the chunk before it: a stream keeps its order.
            due = max(time.monotonic() + delay_s + random.uniform(-jitter_s, jitter_s), last)
            last = due
            held.put((due, data))  # blocks while full: reading stops
            if not data:
                return

    threading.Thread(target=reader, daemon=True).start()
    while True:
        due, data = held.get()
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        if not data:
            break
        try:
            sink.sendall(data)
        except OSError:
            break
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def connection(client, target, delay_s, jitter_s):
    try:
        try:
            upstream = socket.create_connection(target, timeout=10)
        except OSError:
            close(client)
            return
        upstream.settimeout(None)
        for sock in (client, upstream):
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        back = threading.Thread(target=pipe, args=(upstream, client, delay_s, jitter_s), daemon=True)
        back.start()
        pipe(client, upstream, delay_s, jitter_s)
        back.join()
        close(client)
        close(upstream)
    finally:
        slots.release()


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    listen = (sys.argv[1], int(sys.argv[2]))
    target = (sys.argv[3], int(sys.argv[4]))
    delay_s = float(sys.argv[5]) / 1000
    jitter_s = min(float(sys.argv[6]) / 1000, delay_s)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(listen)
    server.listen(16)
    print("listening", flush=True)
    while True:
        client, _ = server.accept()
        if not slots.acquire(blocking=False):
            close(client)
            continue
        threading.Thread(target=connection, args=(client, target, delay_s, jitter_s), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
