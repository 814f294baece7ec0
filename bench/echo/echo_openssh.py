#!/usr/bin/env python3
"""Keystroke echo of OpenSSH on one multiplexed connection, alone or while the same connection
downloads or uploads a file over SFTP: the reference for ssh_bench's echo modes.
Usage: echo_openssh.py echo|echo-get|echo-put HOST USER KEY REMOTE LOCAL KEYS
Prints "<median us> <99th percentile us> <max us>"."""
import os
import pty
import select
import subprocess
import sys
import tempfile
import time

mode, host, user, key, remote, local, keys = sys.argv[1:8]
keys = int(keys)
work = tempfile.mkdtemp(prefix="hx-echo-")
sock = os.path.join(work, "mux")
opts = ["-i", key, "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
        "-o", "LogLevel=ERROR", "-o", "ControlPath=" + sock]
master = subprocess.Popen(["ssh", *opts, "-M", "-N", f"{user}@{host}"])
for _ in range(200):
    if os.path.exists(sock):
        break
    time.sleep(0.05)

pid, fd = pty.fork()
if pid == 0:
    os.execvp("ssh", ["ssh", *opts, "-tt", f"{user}@{host}", "stty raw -echo; echo ready; exec cat"])


def read_until(needle, limit=30.0):
    seen = b""
    end = time.monotonic() + limit
    while needle not in seen:
        r, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        if not r:
            raise SystemExit("timed out waiting for %r" % needle)
        seen += os.read(fd, 65536)
    return seen


read_until(b"ready")
loader = None
if mode != "echo":
    batch = os.path.join(work, "batch")
    with open(batch, "w") as f:
        line = f"get {remote} {local}\n" if mode == "echo-get" else f"put {local} {remote}\n"
        f.write(line * 1000)
    loader = subprocess.Popen(["sftp", *opts, "-q", "-b", batch, f"{user}@{host}"], stdout=subprocess.DEVNULL)
    time.sleep(0.5)
us = []
for i in range(keys):
    t0 = time.perf_counter_ns()
    os.write(fd, b"k")
    read_until(b"k")
    us.append((time.perf_counter_ns() - t0) / 1000)
    time.sleep(0.005)
if loader:
    loader.terminate()
    loader.wait()
os.kill(pid, 15)
os.waitpid(pid, 0)
master.terminate()
master.wait()
us.sort()
print("%.0f %.0f %.0f" % (us[len(us) // 2], us[min(len(us) - 1, len(us) * 99 // 100)], us[-1]))
