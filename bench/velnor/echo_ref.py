#!/usr/bin/env python3
"""Keystroke echo latency of a plain `ssh -tt` session, the reference for the web terminal.
Usage: echo_ref.py HOST USER KNOWN_HOSTS COUNT  (password in SSHPASS); one latency in
microseconds per line."""
import os
import pty
import select
import sys
import time

host, user, known_hosts, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
pid, fd = pty.fork()
if pid == 0:
    os.execvp("sshpass", ["sshpass", "-e", "ssh", "-tt", "-o", "UserKnownHostsFile=" + known_hosts,
                          "-o", "StrictHostKeyChecking=yes", f"{user}@{host}"])


def read_until(needle, limit=30.0):
    seen = b""
    end = time.monotonic() + limit
    while needle not in seen:
        r, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        if not r:
            raise SystemExit("timed out waiting for %r" % needle)
        seen += os.read(fd, 65536)
    return seen


read_until(b"$ ")
for i in range(count):
    t0 = time.perf_counter_ns()
    os.write(fd, b"x")
    read_until(b"x")
    print((time.perf_counter_ns() - t0) // 1000, flush=True)
    if i % 50 == 49:
        os.write(fd, b"\x15")
        time.sleep(0.05)
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            os.read(fd, 65536)
os.write(fd, b"exit\n")
os.close(fd)
os.waitpid(pid, 0)
