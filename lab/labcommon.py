"""Settings and small helpers shared by the lab's tools: where things are, which hosts exist."""
import json
import os
import subprocess

LAB = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(LAB)
RUN = os.path.abspath(os.environ.get("HARBIX_LAB_DIR") or os.path.join(REPO, "build", "lab"))
E = os.environ

PIDS = os.path.join(RUN, "pids")
STATE = os.path.join(RUN, "state")
KEYS = os.path.join(RUN, "keys")
# Keys tests authorise for a lab account, one file per account (sshd reads it beside the
# account's own ~/.ssh/authorized_keys).
AUTH_KEYS = os.path.join(RUN, "authorized_keys")
HOSTS_DIR = os.path.join(RUN, "hosts")
MYSQL = os.path.join(RUN, "mysql")
LOGS = os.path.join(RUN, "logs")

ACCOUNT_FILES = ["/etc/shadow", "/etc/passwd", "/etc/group", "/etc/gshadow"]
# Paths a host namespace hides; the run folder must not lie under them.
HIDDEN = ["/root", "/home", "/tmp", "/run", "/opt", "/usr/local", "/var/log"]

BASE_SHIMS = ["labhost.py", "lsblk", "df", "lsscsi", "lspci", "ethtool", "lab-sftp-server", "lab-sftp-fault"]
PLATFORM_SHIMS = ["ipmitool", "nova", "orvo-config-controller", "tl", "python", "rpm", "modinfo",
                  "gluster"]


class LabError(Exception):
    pass


def check_run_folder():
    """Refuses a run folder whose subfolders the lab must not create and delete: the root, the
    machine's system folders, a home folder, or the checkout (or a folder above it)."""
    real = os.path.realpath(RUN)
    parts = real.strip("/").split("/")
    system = real == "/" or len(parts) == 1 or parts[0] in ("proc", "sys", "dev")
    system = system or (len(parts) == 2 and parts[0] in ("usr", "var", "etc", "home", "lib", "opt", "srv", "boot"))
    system = system or real == os.path.realpath(os.path.expanduser("~"))
    repo = os.path.realpath(REPO)
    if system or repo == real or repo.startswith(real.rstrip("/") + "/"):
        raise LabError(f"refusing the lab folder {RUN} (HARBIX_LAB_DIR): "
                       + ("it is the root, a folder directly under it or a system folder" if system
                          else "it holds the checkout")
                       + "; the lab creates and deletes its hosts, pids, logs and mysql folders there. "
                       "Set HARBIX_LAB_DIR to a folder of the lab's own, such as " + os.path.join(REPO, "build", "lab"))


def say(text):
    print(f"lab: {text}", flush=True)


# ----------------------------------------------------------------------------- settings

def hosts():
    """The simulated hosts, in address order."""
    layout = [("controller", "LAB_CONTROLLER", "controller"),
            ("compute1", "LAB_COMPUTE1", "compute"),
            ("compute2", "LAB_COMPUTE2", "compute"),
            ("compute3", "LAB_COMPUTE3", "compute"),
            ("client", "LAB_CLIENT", "client")]
    out = []
    for name, var, role in layout:
        ports = [int(E["LAB_SSH_PORT"])]
        if role != "client":
            ports.append(int(E["LAB_DOCKER_PORT"]))
        out.append({"name": name, "addr": E[var], "hostname": E[var + "_NAME"], "role": role,
                    "ports": ports,
                    "root_pwd": E["LAB_CLIENT_ROOT_PWD"] if role == "client" else E["LAB_ROOT_PWD"]})
    return out


def host_by_name(name):
    for h in hosts():
        if h["name"] == name:
            return h
    raise LabError(f"no host named {name!r}; hosts are: " + ", ".join(h["name"] for h in hosts()))


def ns(name):
    return f"{E['LAB_NS_PREFIX']}-{name}"


def seg_hosts():
    """Test hosts of the isolated segment: (netns, address, mac, answers ping, open ports). The
    last one drops ICMP but takes connections on 22, as a firewalled server does."""
    net = E["LAB_SEG_NET"]
    return [(ns("h2"), f"{net}.2", "02:48:58:00:00:02", True, [22, 80, 3389]),
            (ns("h3"), f"{net}.3", "02:48:58:00:00:03", True, []),
            (ns("h4"), f"{net}.4", "02:48:58:00:00:04", False, []),
            (ns("h5"), f"{net}.5", "02:48:58:00:00:05", False, [22])]


def seg_names():
    """Host names the segment's name server gives its test hosts: (address, name)."""
    net = E["LAB_SEG_NET"]
    return [(f"{net}.2", "scan-h2"), (f"{net}.3", "scan-h3"), (f"{net}.4", "scan-h4"), (f"{net}.5", "scan-h5")]


def resolver_addresses():
    """The IPv4 name servers of the machine's /etc/resolv.conf, which a program run with
    `ip netns exec` asks too: the segment's name server takes these addresses inside it."""
    out = []
    try:
        with open("/etc/resolv.conf") as f:
            for line in f:
                words = line.split()
                if len(words) >= 2 and words[0] == "nameserver" and words[1].count(".") == 3:
                    out.append(words[1])
    except OSError:
        pass
    return out or ["127.0.0.1"]


def netns_names():
    return [ns("seg")] + [h[0] for h in seg_hosts()] + [ns("dhcps"), ns("dhcpc"), ns("mon")]


def nic_links():
    """The two interfaces the lab adds to the machine's own network namespace, where the hosts
    see them: (one that is up, whose traffic tests drive, one that is down)."""
    names = (f"{E['LAB_NS_PREFIX']}-mon0", f"{E['LAB_NS_PREFIX']}-mon1")
    if len(names[0]) > 15:
        raise LabError(f"LAB_NS_PREFIX {E['LAB_NS_PREFIX']!r} is too long for interface names (10 characters at most)")
    return names


NIC_MAC, NIC_PEER_MAC = "02:48:58:00:02:01", "02:48:58:00:02:02"  # PREFIX-mon0 and its peer


def proxy_settings():
    """The delay proxy's delay (ms each way), target and rate cap (bytes per second, 0: none)."""
    s = {"delay_ms": float(E["LAB_PROXY_DELAY_MS"]), "target": E["LAB_PROXY_TARGET"],
         "rate": float(E.get("LAB_PROXY_RATE") or 0)}
    path = os.path.join(STATE, "proxy.json")
    if os.path.exists(path):
        with open(path) as f:
            s.update(json.load(f))
    return s


def proxy_text(s):
    rate = f", at most {fmt_num(s['rate'])} bytes/s each way per connection" if s["rate"] else ""
    return (f"{E['LAB_PROXY_HOST']}:{E['LAB_PROXY_PORT']} -> {s['target']}, "
            f"{fmt_num(s['delay_ms'])} ms each way{rate}")


def fmt_num(x):
    return str(int(x)) if float(x).is_integer() else str(x)



def run(argv, **kw):
    kw.setdefault("check", True)
    try:
        return subprocess.run(argv, **kw)
    except subprocess.CalledProcessError as e:
        err = e.stderr.decode(errors="replace").strip() if isinstance(e.stderr, bytes) else (e.stderr or "")
        raise LabError(f"command failed: {' '.join(argv)}" + (f": {err}" if err else ""))

