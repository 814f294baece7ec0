"""The simulated hosts (an sshd in a mount and UTS namespace of its own each) and the network
peers on the loopback: the delay proxy and the silent host."""
import os
import sys

from hostfiles import prepare_host
from labcommon import E, HOSTS_DIR, LAB, LOGS, LabError, fmt_num, proxy_settings
from labprocs import check_free, read_pid, spawn, stop_component, wait_banner


def start_host(h):
    if read_pid("host-" + h["name"]):
        return None
    hd = os.path.join(HOSTS_DIR, h["name"])
    if not os.path.exists(os.path.join(hd, "host.env")):
        prepare_host(h)
    check_free([(h["addr"], p) for p in h["ports"]])
    argv = ["unshare", "--mount", "--uts", "--propagation", "private", "--",
            "/bin/bash", os.path.join(LAB, "host-init.sh"), hd]
    return spawn("host-" + h["name"], argv, "host-" + h["name"] + ".log")


def wait_host(h):
    alive = lambda: read_pid("host-" + h["name"]) is not None  # noqa: E731
    if not all(wait_banner(h["addr"], p, 15.0, alive) for p in h["ports"]):
        log = os.path.join(LOGS, "sshd-" + h["name"] + ".log")
        tail = ""
        for path in (log, os.path.join(LOGS, "host-" + h["name"] + ".log")):
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    tail += "".join(f.readlines()[-5:])
        raise LabError(f"host {h['name']} ({h['addr']}) did not come up:\n{tail}")


def stop_host(h):
    return stop_component("host-" + h["name"], whole_namespace=True)


# ----------------------------------------------------------------------------- peers

def start_proxy():
    if read_pid("proxy"):
        return False
    s = proxy_settings()
    check_free([(E["LAB_PROXY_HOST"], int(E["LAB_PROXY_PORT"]))])
    spawn("proxy", [sys.executable, os.path.join(LAB, "tcptool.py"), "delay",
                    f"{E['LAB_PROXY_HOST']}:{E['LAB_PROXY_PORT']}", s["target"], fmt_num(s["delay_ms"]),
                    fmt_num(s["rate"])],
          "proxy.log")
    return True


def start_silent():
    if read_pid("silent"):
        return False
    check_free([(E["LAB_SILENT"], int(E["LAB_SSH_PORT"]))])
    spawn("silent", [sys.executable, os.path.join(LAB, "tcptool.py"), "silent",
                     f"{E['LAB_SILENT']}:{E['LAB_SSH_PORT']}"], "silent.log")
    return True
