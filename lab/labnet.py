"""The lab's network namespaces: the isolated segment with its test hosts, the DHCP pair, and the
monitors' interfaces (two veth pairs from the machine's namespace into one of the lab's, one
of them left down)."""
import os
import signal
import subprocess
import sys

from labcommon import (E, LAB, NIC_MAC, NIC_PEER_MAC, STATE, LabError, netns_names, nic_links, ns, resolver_addresses,
                       run, seg_hosts, seg_names)
from labprocs import is_zombie, read_pid, spawn, stop_component


def existing_netns():
    r = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
    return {line.split()[0] for line in r.stdout.splitlines() if line.strip()}


def ip(*args):
    run(["ip"] + list(args), capture_output=True)


def existing_links():
    """Interface names of the machine's own network namespace."""
    return set(os.listdir("/sys/class/net"))


def links_file():
    return os.path.join(STATE, "links")


def set_sysctl(path, value):
    with open(os.path.join("/proc/sys", path), "w") as f:
        f.write(value)


def net_up():
    ours = os.path.join(STATE, "netns")
    have = existing_netns()
    wanted = netns_names()
    links = nic_links()
    if os.path.exists(ours) and all(n in have for n in wanted) and read_pid("seg-open") and read_pid("seg-open5") \
            and set(links) <= existing_links():
        # A lab started before the segment had its name server gets it here.
        return seg_dns_up()
    if not os.path.exists(ours):
        clash = [n for n in wanted if n in have]
        if clash:
            raise LabError("network namespaces already exist that the lab did not create: " + ", ".join(clash)
                           + " (remove them, or change LAB_NS_PREFIX in lab/lab.conf)")
    else:
        net_down()
    if not os.path.exists(links_file()):
        clash = [n for n in links if n in existing_links()]
        if clash:
            raise LabError("network interfaces already exist that the lab did not create: " + ", ".join(clash)
                           + " (remove them, or change LAB_NS_PREFIX in lab/lab.conf)")
    # Recorded before they exist, so that whatever a killed `up` made is found again.
    with open(ours, "w") as f:
        f.write("\n".join(wanted) + "\n")
    with open(links_file(), "w") as f:
        f.write("\n".join(links) + "\n")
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
    h2, h5 = seg_hosts()[0], seg_hosts()[3]
    spawn("seg-open", ["ip", "netns", "exec", h2[0], sys.executable, os.path.join(LAB, "tcptool.py"),
                       "open", h2[1]] + [str(p) for p in h2[4]], "seg-open.log")
    spawn("seg-open5", ["ip", "netns", "exec", h5[0], sys.executable, os.path.join(LAB, "tcptool.py"),
                        "open", h5[1]] + [str(p) for p in h5[4]], "seg-open5.log")
    seg_dns_up()
    dnet = E["LAB_DHCP_NET"]
    ip("-n", ns("dhcps"), "link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns", ns("dhcpc"))
    ip("-n", ns("dhcps"), "link", "set", "eth0", "address", "02:48:58:00:01:01")
    ip("-n", ns("dhcpc"), "link", "set", "eth0", "address", "02:48:58:00:01:02")
    ip("-n", ns("dhcps"), "addr", "add", f"{dnet}.1/24", "dev", "eth0")
    ip("-n", ns("dhcps"), "link", "set", "eth0", "up")
    ip("-n", ns("dhcps"), "route", "add", "default", "dev", "eth0")
    ip("-n", ns("dhcpc"), "link", "set", "eth0", "up")
    monitor_links()
    return True


def seg_dns_up():
    """A name server inside the segment, so that reverse look-ups of its hosts made there get
    their names (the machine's resolver cannot be reached from it). It takes the addresses the
    machine's /etc/resolv.conf names, on the segment's own loopback interface, so nothing of the
    machine's configuration changes and nothing outside the namespace sees it. Without an
    upstream, and with private reverse zones answered locally, a look-up of an address it does
    not know fails at once instead of timing out. True when it started it."""
    pid = read_pid("seg-dns")
    if pid and not is_zombie(pid):
        return False
    seg = ns("seg")
    addrs = resolver_addresses()
    for a in addrs:
        if not a.startswith("127."):
            subprocess.run(["ip", "-n", seg, "addr", "add", f"{a}/32", "dev", "lo"], capture_output=True)
    argv = ["ip", "netns", "exec", seg, "/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
            "--no-resolv", "--no-hosts", "--no-poll", "--bogus-priv", "--bind-interfaces", "--port=53",
            "--user=root", "--pid-file=", "--log-facility=-"]
    argv += [f"--listen-address={a}" for a in addrs]
    argv += [f"--host-record={name},{addr}" for addr, name in seg_names()]
    spawn("seg-dns", argv, "seg-dns.log")
    return True


def monitor_links():
    """The interfaces the hosts' monitors see: PREFIX-mon0, a veth end whose peer is eth0 of the
    namespace `mon`, and PREFIX-mon1, likewise with eth1 but left down. None has an address or
    takes part in routing, and IPv6 is off on every end, so the counters move only with the
    frames a test sends (tcptool.py frames), which no protocol of the machine takes up."""
    up_if, down_if = nic_links()
    mon = ns("mon")
    for key in ("all", "default"):
        run(["ip", "netns", "exec", mon, "sysctl", "-q", "-w", f"net.ipv6.conf.{key}.disable_ipv6=1"],
            capture_output=True)
    ip("link", "add", up_if, "address", NIC_MAC, "type", "veth", "peer", "name", "eth0", "address", NIC_PEER_MAC,
       "netns", mon)
    ip("link", "add", down_if, "type", "veth", "peer", "name", "eth1", "netns", mon)
    for link in (up_if, down_if):
        set_sysctl(f"net/ipv6/conf/{link}/disable_ipv6", "1")
        set_sysctl(f"net/ipv4/conf/{link}/forwarding", "0")
    ip("-n", mon, "link", "set", "eth0", "up")
    ip("link", "set", up_if, "up")


def net_down():
    stop_component("seg-open", grace=3.0)
    stop_component("seg-open5", grace=3.0)
    stop_component("seg-dns", grace=3.0)
    # Links first: deleting a veth end takes its peer at once, while a namespace goes in the background.
    links = remove_links()
    ours = os.path.join(STATE, "netns")
    if not os.path.exists(ours):
        return links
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


def remove_links():
    if not os.path.exists(links_file()):
        return False
    with open(links_file()) as f:
        names = [l.strip() for l in f if l.strip()]
    for n in names:
        if n in existing_links():
            subprocess.run(["ip", "link", "del", n], capture_output=True)
    os.unlink(links_file())
    return True
