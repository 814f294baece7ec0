"""The lab's processes: every process it starts is recorded in the run folder's pids/ by PID and
start time, and only a process whose record still matches is ever signalled."""
import os
import signal
import socket
import subprocess
import time

from labcommon import LOGS, PIDS, LabError


def proc_start_time(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def pid_file(component):
    return os.path.join(PIDS, component + ".pid")


def write_pid(component, pid):
    os.makedirs(PIDS, exist_ok=True)
    tmp = pid_file(component) + f".{pid}.new"
    with open(tmp, "w") as f:
        f.write(f"{pid} {proc_start_time(pid)}\n")
    os.replace(tmp, pid_file(component))


def read_pid(component):
    """PID of a component if the recorded process is still the one the lab started."""
    try:
        with open(pid_file(component)) as f:
            pid, start = f.read().split()
    except (OSError, ValueError):
        return None
    pid = int(pid)
    return pid if proc_start_time(pid) == start else None


def forget_pid(component):
    try:
        os.unlink(pid_file(component))
    except FileNotFoundError:
        pass


def recorded():
    """Components that have a PID record, whether or not their process still runs."""
    if not os.path.isdir(PIDS):
        return []
    return sorted(f[:-4] for f in os.listdir(PIDS) if f.endswith(".pid"))


def spawn(component, argv, log):
    os.makedirs(LOGS, exist_ok=True)
    os.makedirs(PIDS, exist_ok=True)
    # The child records itself before it becomes the program: a scripts/lab killed at any point
    # leaves no process of its own that the next `up` does not know about.
    with open(os.path.join(LOGS, log), "ab") as out:
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True,
                             close_fds=True, preexec_fn=lambda: write_pid(component, os.getpid()))
    return p


def wait_gone(pids, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        pids = [p for p in pids if os.path.exists(f"/proc/{p}") and not is_zombie(p)]
        if not pids:
            return []
        time.sleep(0.05)
    return pids


def is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def stop_component(component, grace=10.0, whole_namespace=False):
    """Stops a recorded process (and, for a host, every process inside its mount namespace)."""
    return bool(stop_components([component], grace, whole_namespace))


def stop_components(components, grace=10.0, whole_namespace=False):
    """Stops several recorded processes at once (each within the same grace); returns the
    components that were running."""
    victims, stopped = [], []
    for component in components:
        pid = read_pid(component)
        forget_pid(component)
        if pid is None:
            continue
        stopped.append(component)
        victims.append(pid)
        if whole_namespace:
            victims += namespace_members(pid)
    for p in victims:
        try:
            os.kill(p, signal.SIGTERM)
        except ProcessLookupError:
            pass
    left = wait_gone(victims, grace)
    for p in left:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    wait_gone(left, 2.0)
    return stopped


def namespace_members(pid):
    """Processes other than pid that share pid's mount namespace (a host's login sessions)."""
    try:
        mine = os.readlink(f"/proc/{pid}/ns/mnt")
    except OSError:
        return []
    if mine == os.readlink("/proc/self/ns/mnt"):
        return []
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != pid:
            try:
                if os.readlink(f"/proc/{entry}/ns/mnt") == mine:
                    out.append(int(entry))
            except OSError:
                pass
    return out


def anything_running():
    return any(read_pid(c) for c in recorded())


# ----------------------------------------------------------------------------- ports

def tcp_state(addr, port, timeout=0.5):
    """'open', 'refused' or 'silent' (no answer to the connection attempt)."""
    s = socket.socket()
    s.settimeout(timeout)
    try:
        s.connect((addr, port))
        return "open"
    except ConnectionRefusedError:
        return "refused"
    except OSError:
        return "silent"
    finally:
        s.close()


def wait_banner(addr, port, seconds, alive=lambda: True):
    """True once addr:port greets with an SSH banner; False after `seconds`, or as soon as
    alive() says the server's process has ended."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and alive():
        try:
            with socket.create_connection((addr, port), timeout=1.0) as s:
                s.settimeout(2.0)
                if s.recv(64).startswith(b"SSH-"):
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def wait_open(addr, port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if tcp_state(addr, port) == "open":
            return True
        time.sleep(0.05)
    return False


def check_free(endpoints):
    taken = [f"{a}:{p}" for a, p in endpoints if tcp_state(a, p) == "open"]
    if taken:
        raise LabError("already in use by a program the lab did not start: " + ", ".join(taken)
                       + " (stop it, or change the addresses in lab/lab.conf)")
