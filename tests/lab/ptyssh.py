#!/usr/bin/python3
"""Drives an interactive program (ssh -tt ...) on a pseudo-terminal, step by step.

  ptyssh.py STEP... -- COMMAND ARG...

Steps, run in order:
  expect:TEXT     wait until the output collected since the last send ends with TEXT
                  (trailing blanks and line ends of the output are ignored unless TEXT has them)
  contains:TEXT   wait until the output collected since the last send contains TEXT
  send:TEXT       type TEXT (\\n and \\r are written as line ends)
  sendenv:NAME    type the value of environment variable NAME followed by a line end
  print           write the output collected since the last send to standard output
Each wait gives up after PTYSSH_TIMEOUT seconds (default 20) with exit status 1 and prints
what was received, with the values of every sendenv variable masked.
"""
import os
import pty
import select
import sys
import time


def main(argv):
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    cut = argv.index("--")
    steps, command = argv[:cut], argv[cut + 1:]
    secrets = [os.environ.get(s[len("sendenv:"):], "") for s in steps if s.startswith("sendenv:")]
    timeout = float(os.environ.get("PTYSSH_TIMEOUT", "20"))
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    buf = b""

    def mask(data):
        text = data.decode("utf-8", errors="replace")
        for s in secrets:
            if s:
                text = text.replace(s, "***")
        return text

    def wait(pred, what):
        nonlocal buf
        deadline = time.monotonic() + timeout
        while not pred(buf.decode("utf-8", errors="replace")):
            left = deadline - time.monotonic()
            if left <= 0:
                sys.stderr.write(f"ptyssh: timed out waiting for {what!r}; received:\n{mask(buf)}\n")
                return False
            r, _, _ = select.select([fd], [], [], left)
            if r:
                try:
                    chunk = os.read(fd, 9999)
                except OSError:
                    chunk = b""
                if not chunk:
                    sys.stderr.write(f"ptyssh: program ended while waiting for {what!r}; received:\n{mask(buf)}\n")
                    return False
                buf += chunk
        return True

    for step in steps:
        kind, _, arg = step.partition(":")
        arg = arg.replace("\\n", "\n").replace("\\r", "\r")
        if kind == "expect":
            if not wait(lambda t: t.rstrip(" \r\n") .endswith(arg.rstrip(" \r\n")) if arg.strip() == arg
                        else t.endswith(arg), arg):
                return 1
        elif kind == "contains":
            if not wait(lambda t: arg in t, arg):
                return 1
        elif kind == "send":
            os.write(fd, arg.encode())
            buf = b""
        elif kind == "sendenv":
            os.write(fd, os.environ.get(arg, "").encode() + b"\n")
            buf = b""
        elif kind == "print":
            sys.stdout.write(mask(buf))
            sys.stdout.flush()
        else:
            print(f"ptyssh: unknown step {step!r}", file=sys.stderr)
            return 2
    try:
        os.kill(pid, 15)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
