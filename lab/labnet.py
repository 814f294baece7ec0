"""The lab's network namespaces: the isolated segment with its test hosts, and the DHCP pair."""
import os
import signal
import subprocess
import sys

from labcommon import E, LAB, STATE, LabError, netns_names, ns, run, seg_hosts
from labprocs import read_pid, spawn, stop_component


def existing_netns():
    r = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
    return {line.split()[0] for line in r.stdout.splitlines() if line.strip()}


def ip(*args):
    run(["ip"] + list(args), capture_output=True)


def net_up():
    ours = os.path.join(STATE, "netns")
    have = existing_netns()
    wanted = netns_names()
    if os.path.exists(ours) and all(n in have for n in wanted) and read_pid("seg-open"):
        return False
    if not os.path.exists(ours):
        clash = [n for n in wanted if n in have]
        if clash:
            raise LabError("network namespaces already exist that the lab did not create: " + ", ".join(clash)
                           + " (remove them, or change LAB_NS_PREFIX in lab/lab.conf)")
    else:
        net_down()
    with open(ours, "w") as f:
        f.write("\n".join(wanted) + "\n")
    seg, net = ns("seg"), E["LAB_SEG_NET"]
    for n in wanted:
        ip("netns", "add", n)
        ip("-n", n, "link", "set", "lo", "up")
    ip("-n", seg, "link", "add", "br0", "type", "bridge")
    ip("-n", seg, "addr", "add", f"{net}.1/24", "dev", "br0")
    ip("-n", seg, "link", "set", "br0", "up")
    # Broadcasts (wake-on-LAN, limited broadcast) need a route; it only leads onto the segment.
    ip("-n", seg, "route", "add", "default", "dev", "br0")
    for i, (hns, addr, mac, pings, ports) in enumerate(seg_hosts()):
        port = f"p{i}"
        ip("-n", seg, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", hns)
        ip("-n", hns, "link", "set", "eth0", "address", mac)
        ip("-n", hns, "addr", "add", f"{addr}/24", "dev", "eth0")
        ip("-n", hns, "link", "set", "eth0", "up")
        ip("-n", seg, "link", "set", port, "master", "br0")
        ip("-n", seg, "link", "set", port, "up")
        if not pings:
            run(["ip", "netns", "exec", hns, "sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"],
                capture_output=True)
    h2 = seg_hosts()[0]
    spawn("seg-open", ["ip", "netns", "exec", h2[0], sys.executable, os.path.join(LAB, "tcptool.py"),
                       "open", h2[1]] + [str(p) for p in h2[4]], "seg-open.log")
    dnet = E["LAB_DHCP_NET"]
    ip("-n", ns("dhcps"), "link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns", ns("dhcpc"))
    ip("-n", ns("dhcps"), "link", "set", "eth0", "address", "02:48:58:00:01:01")
    ip("-n", ns("dhcpc"), "link", "set", "eth0", "address", "02:48:58:00:01:02")
    ip("-n", ns("dhcps"), "addr", "add", f"{dnet}.1/24", "dev", "eth0")
    ip("-n", ns("dhcps"), "link", "set", "eth0", "up")
    ip("-n", ns("dhcps"), "route", "add", "default", "dev", "eth0")
    ip("-n", ns("dhcpc"), "link", "set", "eth0", "up")
    return True


def net_down():
    stop_component("seg-open", grace=3.0)
    ours = os.path.join(STATE, "netns")
    if not os.path.exists(ours):
        return False
    with open(ours) as f:
        names = [l.strip() for l in f if l.strip()]
    have = existing_netns()
    for n in names:
        if n in have:
            # Processes a test left inside the namespace are the lab's to end.
            r = subprocess.run(["ip", "netns", "pids", n], capture_output=True, text=True)
            for pid in r.stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            subprocess.run(["ip", "netns", "del", n], capture_output=True)
    os.unlink(ours)
    return True
