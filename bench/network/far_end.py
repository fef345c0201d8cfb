#!/usr/bin/env python3
"""The far end of the tunnels for the slow-line row, run in "school". The
first byte of a connection picks the job: 'E' echo; 'D' then an 8-byte
little-endian count: send that many bytes (at most 1 GiB), then close. At
most 8 connections at a time; ends on SIGTERM.

    far_end.py PORT
"""
import signal
import socket
import struct
import sys
import threading

slots = threading.BoundedSemaphore(8)
BLOCK = b"k" * 65536


def serve(sock):
    try:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        job = sock.recv(1)
        if job == b"E":
            while True:
                data = sock.recv(65536)
                if not data:
                    break
                sock.sendall(data)
        elif job == b"D":
            header = b""
            while len(header) < 8:
                more = sock.recv(8 - len(header))
                if not more:
                    return
                header += more
            left = min(struct.unpack("<q", header)[0], 1 << 30)
            while left > 0:
                left -= sock.send(BLOCK[:left])
    except OSError:
        pass
    finally:
        sock.close()
        slots.release()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", int(sys.argv[1])))
    server.listen(8)
    print("listening", flush=True)
    while True:
        sock, _ = server.accept()
        if not slots.acquire(blocking=False):
            sock.close()
            continue
        threading.Thread(target=serve, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    main()
