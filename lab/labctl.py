#!/usr/bin/python3
"""The test lab: simulated deskora hosts, their database, faults and network segments.

Run through scripts/lab, which reads lab/lab.conf into the environment first. Every process
the lab starts is recorded in a PID file of the run folder, and only those are ever stopped.
"""
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

LAB = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(LAB)
RUN = os.path.abspath(os.environ.get("HARBIX_LAB_DIR") or os.path.join(REPO, "build", "lab"))
E = os.environ

PIDS = os.path.join(RUN, "pids")
STATE = os.path.join(RUN, "state")
KEYS = os.path.join(RUN, "keys")
HOSTS_DIR = os.path.join(RUN, "hosts")
MYSQL = os.path.join(RUN, "mysql")
LOGS = os.path.join(RUN, "logs")

ACCOUNT_FILES = ["/etc/shadow", "/etc/passwd", "/etc/group", "/etc/gshadow"]
# Paths a host namespace hides; the run folder must not lie under them.
HIDDEN = ["/root", "/home", "/tmp", "/run", "/opt", "/usr/local", "/var/log"]

BASE_SHIMS = ["labhost.py", "lsblk", "df", "lsscsi", "lspci", "ethtool"]
PLATFORM_SHIMS = ["ipmitool", "nova", "orvo-config-controller", "tl", "python", "rpm", "modinfo",
                  "gluster"]


class LabError(Exception):
    pass


def say(text):
    print(f"lab: {text}", flush=True)


# ----------------------------------------------------------------------------- settings

def hosts():
    """The simulated hosts, in address order."""
    spec = [("controller", "LAB_CONTROLLER", "controller"),
            ("compute1", "LAB_COMPUTE1", "compute"),
            ("compute2", "LAB_COMPUTE2", "compute"),
            ("compute3", "LAB_COMPUTE3", "compute"),
            ("client", "LAB_CLIENT", "client")]
    out = []
    for name, var, role in spec:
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
    """Test hosts of the isolated segment: (netns, address, mac, answers ping, open ports)."""
    net = E["LAB_SEG_NET"]
    return [(ns("h2"), f"{net}.2", "02:48:58:00:00:02", True, [22, 80, 3389]),
            (ns("h3"), f"{net}.3", "02:48:58:00:00:03", True, []),
            (ns("h4"), f"{net}.4", "02:48:58:00:00:04", False, [])]


def netns_names():
    return [ns("seg")] + [h[0] for h in seg_hosts()] + [ns("dhcps"), ns("dhcpc")]


def proxy_settings():
    path = os.path.join(STATE, "proxy.json")
    if os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    return {"delay_ms": float(E["LAB_PROXY_DELAY_MS"]), "target": E["LAB_PROXY_TARGET"]}


def fmt_num(x):
    return str(int(x)) if float(x).is_integer() else str(x)


# ----------------------------------------------------------------------------- processes

def proc_start_time(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def write_pid(component, pid):
    os.makedirs(PIDS, exist_ok=True)
    with open(os.path.join(PIDS, component + ".pid"), "w") as f:
        f.write(f"{pid} {proc_start_time(pid)}\n")


def read_pid(component):
    """PID of a component if the recorded process is still the one the lab started."""
    try:
        with open(os.path.join(PIDS, component + ".pid")) as f:
            pid, start = f.read().split()
    except (OSError, ValueError):
        return None
    pid = int(pid)
    return pid if proc_start_time(pid) == start else None


def forget_pid(component):
    try:
        os.unlink(os.path.join(PIDS, component + ".pid"))
    except FileNotFoundError:
        pass


def spawn(component, argv, log):
    os.makedirs(LOGS, exist_ok=True)
    with open(os.path.join(LOGS, log), "ab") as out:
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                             start_new_session=True, close_fds=True)
    write_pid(component, p.pid)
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
    pid = read_pid(component)
    forget_pid(component)
    if pid is None:
        return False
    victims = [pid]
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
    return True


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


def run(argv, **kw):
    kw.setdefault("check", True)
    try:
        return subprocess.run(argv, **kw)
    except subprocess.CalledProcessError as e:
        err = e.stderr.decode(errors="replace").strip() if isinstance(e.stderr, bytes) else (e.stderr or "")
        raise LabError(f"command failed: {' '.join(argv)}" + (f": {err}" if err else ""))


# ----------------------------------------------------------------------------- checks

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


def wait_banner(addr, port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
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


def require_tools():
    need = {"/usr/sbin/sshd": "openssh-server", "/usr/bin/ssh-keygen": "openssh-client",
            "/usr/sbin/mariadbd": "mariadb-server", "/usr/bin/mariadb-install-db": "mariadb-server",
            "/usr/bin/mysql": "mariadb-client", "/usr/bin/unshare": "util-linux",
            "/usr/sbin/ip": "iproute2", "/usr/bin/openssl": "openssl",
            "/usr/lib/openssh/sftp-server": "openssh-sftp-server", "/bin/bash": "bash"}
    missing = sorted({pkg for path, pkg in need.items() if not os.path.exists(path)})
    if missing:
        raise LabError("missing programs; install the Debian packages " + " ".join(missing)
                       + " (scripts/bootstrap does)")
    if os.geteuid() != 0:
        raise LabError("the lab needs root (mount and network namespaces, ports 22 and 67)")
    for hidden in HIDDEN:
        if RUN == hidden or RUN.startswith(hidden + "/"):
            raise LabError(f"run folder {RUN} lies under {hidden}, which every lab host replaces "
                           "with its own; set HARBIX_LAB_DIR elsewhere")


def check_free(endpoints):
    taken = [f"{a}:{p}" for a, p in endpoints if tcp_state(a, p) == "open"]
    if taken:
        raise LabError("already in use by a program the lab did not start: " + ", ".join(taken)
                       + " (stop it, or change the addresses in lab/lab.conf)")


# ----------------------------------------------------------------------------- keys and accounts

def ensure_keys():
    os.makedirs(KEYS, mode=0o700, exist_ok=True)
    user_key = os.path.join(KEYS, "user_ed25519")
    if not os.path.exists(user_key):
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", f"{E['LAB_USER']}@harbix-lab",
             "-f", user_key])
    for h in hosts():
        d = os.path.join(KEYS, "hosts", h["name"])
        os.makedirs(d, exist_ok=True)
        for kind in ("ed25519", "ecdsa", "rsa"):
            key = os.path.join(d, f"ssh_host_{kind}_key")
            if not os.path.exists(key):
                run(["ssh-keygen", "-q", "-t", kind, "-N", "", "-C", f"root@{h['hostname']}", "-f", key])
    write_known_hosts()


def write_known_hosts():
    """known_hosts naming every lab endpoint (the delay proxy shows the controller's keys)."""
    lines = []
    for h in hosts():
        names = [f"[{h['addr']}]:{p}" if p != 22 else h["addr"] for p in h["ports"]]
        if h["addr"] == E["LAB_CONTROLLER"]:
            p = int(E["LAB_PROXY_PORT"])
            names.append(f"[{E['LAB_PROXY_HOST']}]:{p}" if p != 22 else E["LAB_PROXY_HOST"])
        for kind in ("ed25519", "ecdsa", "rsa"):
            with open(os.path.join(KEYS, "hosts", h["name"], f"ssh_host_{kind}_key.pub")) as f:
                key = " ".join(f.read().split()[:2])
            lines.append(f"{','.join(names)} {key}")
    with open(os.path.join(RUN, "known_hosts"), "w") as f:
        f.write("\n".join(lines) + "\n")


def crypt_sha512(password):
    out = run(["openssl", "passwd", "-6", "-stdin"], input=password + "\n", capture_output=True, text=True)
    return out.stdout.strip()


def lab_users():
    base = int(E["LAB_UID_BASE"])
    return [(E["LAB_VDI_USER"], base + 1, E["LAB_VDI_USER_PWD"], "deskora VDI user"),
            (E["LAB_USER"], base + 2, E["LAB_USER_PWD"], "field engineer")]


def account_files(h, hd):
    """Private copies of passwd, group and shadow: the machine's, with the lab's accounts."""
    users = lab_users()
    names = {u[0] for u in users}
    with open("/etc/passwd") as f:
        passwd = [l for l in f.read().splitlines() if l.split(":")[0] not in names]
    with open("/etc/group") as f:
        group = [l for l in f.read().splitlines() if l.split(":")[0] not in names]
    with open("/etc/shadow") as f:
        shadow = [l for l in f.read().splitlines() if l.split(":")[0] not in names]
    shadow = [("root:" + crypt_sha512(h["root_pwd"]) + ":20000:0:99999:7:::") if l.startswith("root:") else l
              for l in shadow]
    for name, uid, pwd, gecos in users:
        passwd.append(f"{name}:x:{uid}:{uid}:{gecos}:/home/{name}:/bin/bash")
        group.append(f"{name}:x:{uid}:")
        shadow.append(f"{name}:{crypt_sha512(pwd)}:20000:0:99999:7:::")
    etc = os.path.join(hd, "etc_upper")
    os.makedirs(os.path.join(etc, "pam.d"), exist_ok=True)
    for fname, lines, mode in (("passwd", passwd, 0o644), ("group", group, 0o644), ("shadow", shadow, 0o640)):
        path = os.path.join(etc, fname)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(path, mode)
    shutil.chown(os.path.join(etc, "shadow"), "root", "shadow")
    with open(os.path.join(etc, "pam.d", "sshd"), "w") as f:
        f.write("# PAM for the lab's sshd: local accounts from the host's own files only.\n"
                "auth     required pam_unix.so\n"
                "account  required pam_unix.so\n"
                "password required pam_unix.so sha512\n"
                "session  required pam_unix.so\n")


SHELL_RC = """[ -z "$PS1" ] && return
PS1='\\u@\\h:\\w\\$ '
bind 'set enable-bracketed-paste off' 2>/dev/null
alias ll='ls -l'
"""


def homes(h, hd):
    root = os.path.join(hd, "root")
    os.makedirs(os.path.join(root, ".ssh"), mode=0o700, exist_ok=True)
    os.chmod(root, 0o700)
    with open(os.path.join(root, ".bashrc"), "w") as f:
        f.write("export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n" + SHELL_RC)
    with open(os.path.join(root, ".profile"), "w") as f:
        f.write('[ -f ~/.bashrc ] && . ~/.bashrc\n')
    home = os.path.join(hd, "home")
    os.makedirs(home, exist_ok=True)
    os.chmod(home, 0o755)
    with open(os.path.join(KEYS, "user_ed25519.pub")) as f:
        pub = f.read()
    for name, uid, _, _ in lab_users():
        d = os.path.join(home, name)
        os.makedirs(os.path.join(d, ".ssh"), exist_ok=True)
        with open(os.path.join(d, ".bashrc"), "w") as f:
            f.write(SHELL_RC)
        with open(os.path.join(d, ".profile"), "w") as f:
            f.write('[ -f ~/.bashrc ] && . ~/.bashrc\n')
        if name == E["LAB_USER"]:
            with open(os.path.join(d, ".ssh", "authorized_keys"), "w") as f:
                f.write(pub)
        for dirpath, dirnames, filenames in os.walk(d):
            os.chown(dirpath, uid, uid)
            for fn in filenames:
                os.chown(os.path.join(dirpath, fn), uid, uid)
        os.chmod(d, 0o750)
        os.chmod(os.path.join(d, ".ssh"), 0o700)


def sshd_config(h, hd):
    keys = os.path.join(KEYS, "hosts", h["name"])
    ssh_port, docker_port = E["LAB_SSH_PORT"], E["LAB_DOCKER_PORT"]
    users = " ".join(["root"] + [u[0] for u in lab_users()])
    lines = [f"ListenAddress {h['addr']}:{p}" for p in h["ports"]]
    lines += [f"HostKey {keys}/ssh_host_{k}_key" for k in ("ed25519", "ecdsa", "rsa")]
    lines += [
        "PidFile none",
        "UsePAM yes",
        "PasswordAuthentication yes",
        "KbdInteractiveAuthentication yes",
        "PubkeyAuthentication yes",
        "AuthorizedKeysFile .ssh/authorized_keys",
        "PermitRootLogin " + ("yes" if h["role"] == "client" else "no"),
        f"AllowUsers {users}",
        "PrintMotd no",
        "PrintLastLog no",
        "UseDNS no",
        "MaxStartups 200:30:400",
        "MaxSessions 100",
        "LoginGraceTime 120",
        "AcceptEnv LANG LC_*",
        "Subsystem sftp /usr/lib/openssh/sftp-server",
        "LogLevel VERBOSE",
    ]
    if h["role"] != "client":
        lines += [f"Match LocalPort {docker_port}", "    PermitRootLogin yes", "    AllowUsers root",
                  f"Match LocalPort {ssh_port}", "    PermitRootLogin no"]
    d = os.path.join(hd, "ssh")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "sshd_config"), "w") as f:
        f.write("# sshd of lab host " + h["name"] + "\n" + "\n".join(lines) + "\n")


# ----------------------------------------------------------------------------- host contents

def real_block_devices():
    """Two block devices of this machine to stand for a node's SSD and SATA disks, so that the
    disk figures the program reads from /proc/diskstats exist."""
    with open("/proc/diskstats") as f:
        names = [l.split()[2] for l in f if len(l.split()) > 3]
    names = [n for n in names if not n.startswith(("loop", "ram", "sr", "dm-", "md"))
             and os.path.exists(f"/sys/block/{n}")]
    names = names or ["vda"]
    pick = (names + names)[:2]
    out = []
    for n in pick:
        try:
            with open(f"/sys/block/{n}/dev") as f:
                majmin = f.read().strip()
            with open(f"/sys/block/{n}/size") as f:
                size = int(f.read()) * 512
        except OSError:
            majmin, size = "254:0", 512 << 30
        out.append((n, majmin, size))
    return out


def human(n):
    for unit in ("B", "K", "M", "G", "T", "P"):
        if n < 1024 or unit == "P":
            return f"{n:.1f}{unit}".replace(".0", "") if unit != "B" else f"{n}B"
        n /= 1024.0


BCACHE = {  # per storage node: (dirty data, free cache %, hit ratio %, write-back %) of bcache0, bcache1
    "compute1": [("1.2G", "71", "93", "10"), ("512.3M", "71", "88", "20")],
    "compute2": [("3.4G", "58", "90", "10"), ("0.0k", "58", "97", "10")],
    "compute3": [("256.0k", "84", "76", "40"), ("12.8M", "84", "81", "10")],
}
CACHE_DEV = {"compute1": "sde", "compute2": "sde", "compute3": "sdd"}


def disks(h):
    devs = real_block_devices()
    out = []
    mounts = ["/opt/ssd", "/opt/sata"]
    seen = set()
    for (name, majmin, size), mount in zip(devs, mounts):
        if name in seen:
            continue
        seen.add(name)
        out.append({"name": name, "majmin": majmin, "size": human(size), "mount": mount})
    if h["role"] == "compute":
        brick2 = "" if h["name"] == "compute3" else "/gluster/brick2"
        bc = [{"name": "bcache0", "majmin": "251:0", "size": "3.6T", "mount": "/gluster/brick1"},
              {"name": "bcache1", "majmin": "251:128", "size": "3.6T", "mount": brick2}]
        out += [{"name": "sdb", "majmin": "8:16", "size": "3.6T", "children": [bc[0]]},
                {"name": "sdc", "majmin": "8:32", "size": "3.6T", "children": [bc[1]]}]
        cache = CACHE_DEV[h["name"]]
        out.append({"name": cache, "majmin": "8:64" if cache == "sde" else "8:48",
                    "size": "894.3G", "children": bc})
    return out


def data_fs():
    devs = real_block_devices()
    return {"/opt/ssd": {"device": "/dev/" + devs[0][0], "size": "1.8T", "used": "412G", "avail": "1.4T",
                         "pct": 23, "kb": 1873933696, "kb_used": 431798272, "kb_avail": 1442135424},
            "/opt/sata": {"device": "/dev/" + devs[1][0], "size": "7.3T", "used": "2.9T", "avail": "4.4T",
                          "pct": 40, "kb": 7811937280, "kb_used": 3113566208, "kb_avail": 4698371072}}


def gluster(h):
    computes = [x for x in hosts() if x["role"] == "compute"]
    uuids = {"compute1": "4f1c2d3e-1111-4a5b-8c6d-7e8f9a0b1c01",
             "compute2": "5a2d3e4f-2222-4b6c-9d7e-8f9a0b1c2d02",
             "compute3": "6b3e4f5a-3333-4c7d-8e8f-9a0b1c2d3e03"}
    peers = [{"uuid": uuids[c["name"]], "host": c["addr"], "state": "Connected", "shd_pid": 2400 + i}
             for i, c in enumerate(computes) if c["name"] != h["name"]]
    peers.append({"uuid": uuids[h["name"]], "host": "localhost", "state": "Connected", "shd_pid": 2399})
    c1, c2, c3 = (c["addr"] for c in computes)
    gv0 = [{"path": f"{a}:/gluster/brick{b}/gv0", "port": 49152 + b, "online": "Y", "pid": 3100 + i}
           for i, (a, b) in enumerate([(c1, 1), (c2, 1), (c1, 2), (c2, 2)])]
    gv1 = [{"path": f"{c3}:/gluster/brick1/gv1", "port": 49154, "online": "Y", "pid": 3200},
           {"path": f"{c3}:/gluster/brick2/gv1", "port": "N/A", "online": "N", "pid": "N/A"}]
    return {"peers": peers,
            "volumes": [{"name": "gv0", "id": "7b8c9d0e-0001-4f1a-9b2c-3d4e5f6a7b01", "bricks": gv0},
                        {"name": "gv1", "id": "7b8c9d0e-0002-4f1a-9b2c-3d4e5f6a7b02", "bricks": gv1}]}


def host_json(h):
    server = h["role"] != "client"
    d = {"name": h["name"], "hostname": h["hostname"], "address": h["addr"], "role": h["role"],
         "controller": E["LAB_CONTROLLER"], "docker_port": int(E["LAB_DOCKER_PORT"]),
         "disks": disks(h), "data_fs": data_fs(), "fake_sys_block": h["role"] == "compute",
         "versions": {"glusterfs": "7.9-1.ky10", "bcache": "1.0"},
         "nic": ({"port": "FIBRE", "speed": "10000Mb/s"} if h["role"] == "compute"
                 else {"port": "Twisted Pair", "speed": "1000Mb/s"})}
    if h["role"] == "compute":
        d["gluster"] = gluster(h)
    if server:
        scsi = [["[0:0:0:0]", "disk", "ATA", "INTEL SSDSC2KB48", "0110", "/dev/sda"]]
        if h["role"] == "compute":
            scsi += [["[1:0:0:0]", "disk", "ATA", "ST4000NM0035-1V4", "TN04", "/dev/sdb"],
                     ["[2:0:0:0]", "disk", "ATA", "ST4000NM0035-1V4", "TN04", "/dev/sdc"],
                     ["[3:0:0:0]", "disk", "ATA", "INTEL SSDSC2KG96", "0DV1", "/dev/" + CACHE_DEV[h["name"]]]]
        scsi.append(["[4:0:0:0]", "cd/dvd", "AMI", "Virtual CDROM0", "1.00", "/dev/sr0"])
        nic = ("Intel Corporation Ethernet Controller X710 for 10GbE SFP+ (rev 02)" if h["role"] == "compute"
               else "Intel Corporation I350 Gigabit Network Connection (rev 01)")
        pci = ["00:00.0 Host bridge: Intel Corporation Sky Lake-E DMI3 Registers (rev 07)",
               "00:11.5 SATA controller: Intel Corporation C620 Series Chipset Family SSATA Controller [AHCI mode] (rev 09)",
               "00:17.0 SATA controller: Intel Corporation C620 Series Chipset Family SATA Controller [AHCI mode] (rev 09)",
               "03:00.0 VGA compatible controller: ASPEED Technology, Inc. ASPEED Graphics Family (rev 41)",
               f"18:00.0 Ethernet controller: {nic}",
               f"18:00.1 Ethernet controller: {nic}",
               "5e:00.0 Serial Attached SCSI controller: Broadcom / LSI SAS3008 PCI-Express Fusion-MPT SAS-3 (rev 02)"]
    else:
        scsi = [["[0:0:0:0]", "disk", "ATA", "KINGSTON SA400S3", "B1D1", "/dev/sda"]]
        pci = ["00:00.0 Host bridge: Intel Corporation Device 4e24",
               "00:02.0 VGA compatible controller: Intel Corporation JasperLake [UHD Graphics] (rev 01)",
               "01:00.0 Ethernet controller: Realtek Semiconductor Co., Ltd. RTL8111/8168/8411 PCI Express Gigabit Ethernet Controller (rev 15)"]
    d["scsi"], d["pci"] = scsi, pci
    return d


def ipmi_state(h):
    last = h["addr"].split(".")[-1]
    board = {"controller": "X11DPi-NT", "compute": "X11DPG-QT", "client": "-"}[h["role"]]
    empty = {"name": "", "callin": True, "link": False, "ipmi": False, "priv": "NO ACCESS"}
    users = [dict(empty, id=1),
             {"id": 2, "name": "ADMIN", "callin": False, "link": False, "ipmi": True, "priv": "ADMINISTRATOR",
              "password": E["LAB_IPMI_ADMIN_PWD"]},
             {"id": 3, "name": "operator", "callin": True, "link": True, "ipmi": True, "priv": "OPERATOR"}]
    users += [dict(empty, id=i) for i in range(4, 11)]
    return {
        "fru": [
            {"FRU Device Description": "Builtin FRU Device (ID 0)", "fields": [
                ["Chassis Type", "Rack Mount Chassis"], ["Chassis Part Number", "CSE-829UTS-R1K62P-T"],
                ["Chassis Serial", f"C8290LK{last}NA0421"], ["Chassis Extra", "deskora"],
                ["Board Mfg Date", "Mon Mar  4 08:00:00 2024"], ["Board Mfg", "Supermicro"],
                ["Board Product", board], ["Board Serial", f"OM19BS0{last}512"],
                ["Board Part Number", board], ["Product Manufacturer", "Supermicro"],
                ["Product Name", "SYS-2029U-TR4"], ["Product Part Number", "SYS-2029U-TR4"],
                ["Product Version", "0123456789"], ["Product Serial", f"S3964870{last}"]]},
            {"FRU Device Description": "PSU1 FRU (ID 1)", "fields": [
                ["Board Mfg", "Supermicro Power"], ["Board Product", "PWS-1K62A-1R"],
                ["Board Serial", f"P1K62AJ03{last}"], ["Product Manufacturer", "Supermicro"],
                ["Product Name", "PWS-1K62A-1R"], ["Product Serial", f"P1K62AJ03{last}"]]}],
        "sdr": [["CPU1 Temp", "43 degrees C", "ok"], ["CPU2 Temp", "46 degrees C", "ok"],
                ["System Temp", "31 degrees C", "ok"], ["Peripheral Temp", "38 degrees C", "ok"],
                ["FAN1", "5600 RPM", "ok"], ["FAN2", "5500 RPM", "ok"], ["FAN3", "no reading", "ns"],
                ["12V", "12.19 Volts", "ok"], ["5VCC", "5.02 Volts", "ok"], ["VBAT", "3.05 Volts", "ok"],
                ["PS1 Status", "0x01", "ok"], ["PS2 Status", "0x09", "cr"]],
        "sel": [["11/20/2026", "03:14:07", "Power Supply #0xc8", "Power Supply AC lost", "Asserted"],
                ["11/20/2026", "03:16:52", "Power Supply #0xc8", "Power Supply AC lost", "Deasserted"],
                ["12/02/2026", "21:40:11", "Temperature #0x01", "Upper Non-critical going high", "Asserted"],
                ["12/14/2026", "08:02:33", "Memory #0xe2", "Correctable ECC", "Asserted"]],
        "lan": {"ipsrc": "static", "ipaddr": f"10.10.10.{last}", "netmask": "255.255.255.0",
                "defgw": "10.10.10.1", "macaddr": f"ac:1f:6b:4a:10:{int(last):02x}"},
        "users": users,
    }


RPMS = """kernel-4.19.90-52.22.v2207.ky10.x86_64
openssh-server-8.2p1-9.p03.ky10.x86_64
python2-2.7.18-13.ky10.x86_64
qemu-kvm-4.1.0-63.ky10.x86_64
libvirt-6.2.0-32.ky10.x86_64
glusterfs-7.9-1.ky10.x86_64
glusterfs-server-7.9-1.ky10.x86_64
glusterfs-fuse-7.9-1.ky10.x86_64
bcache-tools-1.0.8-3.ky10.x86_64
mariadb-server-10.3.39-1.ky10.x86_64
openstack-nova-compute-20.6.1-1.ky10.noarch
deskora-orvo-5.2.0-20260910.ky10.noarch
deskora-brann-console-5.2.0-20260910.ky10.noarch
"""

MODINFO_BCACHE = """filename:       /lib/modules/4.19.90-52.22.v2207.ky10.x86_64/kernel/drivers/md/bcache/bcache.ko.xz
version:        1.0
license:        GPL
author:         Kent Overstreet <kent.overstreet@gmail.com>
author:         Kent Overstreet <koverstreet@google.com>
description:    Bcache: a Linux block layer cache
srcversion:     A4C4F9E8D6E3B1E0B5B1E0F
depends:        crc64
retpoline:      Y
intree:         Y
name:           bcache
vermagic:       4.19.90-52.22.v2207.ky10.x86_64 SMP mod_unload modversions
"""


def usr_local(h, hd):
    ul = os.path.join(hd, "usr_local")
    for sub in ("bin", "sbin", "etc/lab/modinfo", "lib/lab-python", "share", "lib"):
        os.makedirs(os.path.join(ul, sub), exist_ok=True)
    shims = BASE_SHIMS + (PLATFORM_SHIMS if h["role"] != "client" else [])
    for s in shims:
        shutil.copy2(os.path.join(LAB, "shims", s), os.path.join(ul, "bin", s))
    if h["role"] != "client":
        shutil.copytree(os.path.join(LAB, "python", "nimbroclient"),
                        os.path.join(ul, "lib", "lab-python", "nimbroclient"), dirs_exist_ok=True)
    etc = os.path.join(ul, "etc", "lab")

    def put(name, text, mode=0o644):
        path = os.path.join(etc, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, mode)

    put("host.json", json.dumps(host_json(h), indent=1, ensure_ascii=False))
    put("inputrc", "set enable-bracketed-paste off\n")
    if h["role"] != "client":
        put("ipmi.json", json.dumps(ipmi_state(h), indent=1), 0o600)
        put("rpm.list", RPMS)
        put("modinfo/bcache", MODINFO_BCACHE)
        ctl = E["LAB_CONTROLLER"]
        put("admin.env", "\n".join([
            "export OS_USERNAME=admin", f"export OS_PASSWORD={E['LAB_OS_ADMIN_PWD']}",
            "export OS_PROJECT_NAME=admin", "export OS_USER_DOMAIN_NAME=Default",
            "export OS_PROJECT_DOMAIN_NAME=Default", f"export OS_AUTH_URL=http://{ctl}:5000/v3",
            "export OS_IDENTITY_API_VERSION=3", "export OS_IMAGE_API_VERSION=2",
            "export OS_COMPUTE_API_VERSION=2.1", ""]), 0o600)
        put("my.cnf", f"[client]\nhost={ctl}\nport={E['LAB_MYSQL_PORT']}\nuser={E['LAB_MYSQL_USER']}\n"
                      f"password={E['LAB_MYSQL_PWD']}\ndefault-character-set=utf8\n", 0o600)


def sys_block(h, hd):
    """/sys/block of a storage node: the machine's devices plus the node's bcache devices."""
    sb = os.path.join(hd, "sys_block")
    os.makedirs(sb, exist_ok=True)
    for entry in os.listdir("/sys/block"):
        os.symlink(os.path.realpath(os.path.join("/sys/block", entry)), os.path.join(sb, entry))
    for i, (dirty, avail, hit, wb) in enumerate(BCACHE[h["name"]]):
        b = os.path.join(sb, f"bcache{i}", "bcache")
        os.makedirs(os.path.join(b, "cache", "stats_hour"), exist_ok=True)
        os.makedirs(os.path.join(b, "stats_hour"), exist_ok=True)
        files = {"dirty_data": dirty, "writeback_percent": wb, "state": "dirty" if dirty[0] != "0" else "clean",
                 "cache_mode": "writethrough [writeback] writearound none",
                 "cache/cache_available_percent": avail, "cache/stats_hour/cache_hit_ratio": hit,
                 "stats_hour/cache_hit_ratio": hit}
        for rel, value in files.items():
            with open(os.path.join(b, rel), "w") as f:
                f.write(value + "\n")
        with open(os.path.join(sb, f"bcache{i}", "dev"), "w") as f:
            f.write(f"251:{i * 128}\n")


# Where the fixture's desktops run: instance id -> lab host names (set A first, then set B).
PLACEMENT = {1: ["compute1"], 2: ["compute2"], 3: ["compute1"], 4: ["compute3"], 5: ["compute2"],
             6: ["controller", "compute1"], 7: ["compute3"], 8: ["compute2"], 9: ["compute3"],
             10: ["compute1"]}
INSTANCE_UUIDS = {1: "3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01", 2: "7a2d4c6e-1f3b-4a58-b9c0-2e4f6a8b0c02",
                  3: "b41e7d90-3c2a-4f16-8d5e-9a0b1c2d3e03", 4: "c52f8ea1-4d3b-4027-9e6f-0b1c2d3e4f04",
                  5: "d6309fb2-5e4c-4138-af70-1c2d3e4f5a05", 6: "e741a0c3-6f5d-4249-b081-2d3e4f5a6b06",
                  7: "f852b1d4-7a6e-435a-8192-3e4f5a6b7c07", 8: "0963c2e5-8b7f-446b-92a3-4f5a6b7c8d08",
                  9: "1a74d3f6-9c80-457c-a3b4-5a6b7c8d9e09", 10: "2b85e407-ad91-468d-b4c5-6b7c8d9e0f10"}


def domain_xml(num, uuid):
    name = "instance-%08x" % num
    return f"""<!--
WARNING: THIS IS AN AUTO-GENERATED FILE. CHANGES TO IT ARE LIKELY TO BE
OVERWRITTEN AND LOST. Changes to this xml configuration should be made using:
  virsh edit {name}
or other application using the libvirt API.
-->

<domain type='kvm'>
  <name>{name}</name>
  <uuid>{uuid}</uuid>
  <metadata>
    <nova:instance xmlns:nova="http://openstack.org/xmlns/libvirt/nova/1.0">
      <nova:package version="20.6.1"/>
      <nova:flavor name="vdi.4c8g">
        <nova:memory>8192</nova:memory>
        <nova:vcpus>4</nova:vcpus>
      </nova:flavor>
    </nova:instance>
  </metadata>
  <memory unit='KiB'>8388608</memory>
  <currentMemory unit='KiB'>8388608</currentMemory>
  <vcpu placement='static'>4</vcpu>
  <os>
    <type arch='x86_64' machine='pc-i440fx-4.1'>hvm</type>
    <boot dev='hd'/>
  </os>
  <features>
    <acpi/>
    <apic/>
  </features>
  <cpu mode='host-model' check='partial'>
    <topology sockets='1' cores='4' threads='1'/>
  </cpu>
  <clock offset='localtime'/>
  <devices>
    <emulator>/usr/libexec/qemu-kvm</emulator>
    <disk type='file' device='disk'>
      <driver name='qemu' type='qcow2' cache='none'/>
      <source file='/gluster/mnt/gv0/volume-{uuid}'/>
      <target dev='vda' bus='virtio'/>
    </disk>
    <interface type='bridge'>
      <mac address='fa:16:3e:5c:{num:02x}:01'/>
      <source bridge='qbr{uuid[:11]}'/>
      <model type='virtio'/>
    </interface>
    <graphics type='vnc' port='{5900 + num}' autoport='no' listen='0.0.0.0'>
      <listen type='address' address='0.0.0.0'/>
    </graphics>
    <video>
      <model type='qxl' ram='65536' vram='65536' vgamem='16384' heads='1' primary='yes'/>
    </video>
  </devices>
</domain>
"""


def qemu_log(num, uuid):
    name = "instance-%08x" % num
    return (f"2026-12-14 07:58:{num:02d}.412+0000: starting up libvirt version: 6.2.0, package: 32.ky10, "
            f"qemu version: 4.1.0qemu-kvm-4.1.0-63.ky10, kernel: 4.19.90-52.22.v2207.ky10.x86_64, hostname: node\n"
            f"LC_ALL=C PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin HOME=/var/lib/libvirt/qemu/domain-{num}-{name} "
            f"/usr/libexec/qemu-kvm -name guest={name},debug-threads=on -S -machine pc-i440fx-4.1,accel=kvm "
            f"-m 8192 -smp 4,sockets=1,cores=4,threads=1 -uuid {uuid} -no-user-config -nodefaults "
            f"-vnc 0.0.0.0:{num} -device qxl-vga,id=video0 -msg timestamp=on\n"
            f"2026-12-14T07:58:{num:02d}.533017Z qemu-kvm: -chardev pty,id=charserial0: char device redirected to /dev/pts/{num} (label charserial0)\n"
            f"2026-12-14T09:12:40.118342Z qemu-kvm: warning: host doesn't support requested feature: CPUID.07H:EBX.hle [bit 4]\n")


def libvirt_files(h, hd):
    xml_dir = os.path.join(hd, "etc_upper", "libvirt", "qemu")
    log_dir = os.path.join(hd, "var_log", "libvirt", "qemu")
    os.makedirs(xml_dir, exist_ok=True)
    os.makedirs(log_dir, exist_ok=True)
    for num, where in PLACEMENT.items():
        if h["name"] in where:
            uuid = INSTANCE_UUIDS[num]
            name = "instance-%08x" % num
            with open(os.path.join(xml_dir, name + ".xml"), "w") as f:
                f.write(domain_xml(num, uuid))
            with open(os.path.join(log_dir, name + ".log"), "w") as f:
                f.write(qemu_log(num, uuid))


JOB_NAMES = ["sync_instance_status", "backup_database", "clean_expired_sessions",
             "refresh_template_cache", "collect_node_metrics", "rebuild_scene_desktops"]
JOB_COUNT = 60


def jobs():
    """The scheduler's jobs: (id, name, created_at, failed)."""
    out = []
    for i in range(1, JOB_COUNT + 1):
        minutes = 8 * 60 + i * 10
        stamp = f"2026-12-14 {minutes // 60:02d}:{minutes % 60:02d}:{(i * 7) % 60:02d}"
        out.append((i, JOB_NAMES[i % len(JOB_NAMES)], stamp, i % 13 == 0))
    return out


def jobs_sql():
    rows = ",\n".join(f" ({i}, '{n}', '{'failed' if bad else 'success'}', '{t}')" for i, n, t, bad in jobs())
    return f"INSERT INTO brann_console.task_scheduledtask (id, name, status, created_at) VALUES\n{rows};\n"


def scheduler_log(h):
    lines = []
    for i, name, stamp, bad in jobs():
        lines.append(f"{stamp},101 INFO [vdi-scheduler] job-{i} {name} submitted")
        lines.append(f"{stamp},214 INFO [vdi-scheduler] job-{i} {name} running on {h['hostname']}")
        if bad:
            lines.append(f"{stamp},870 ERROR [vdi-scheduler] job-{i} {name} failed: timed out waiting for compute")
            lines.append(f"{stamp},871 WARNING [vdi-scheduler] job-{i} will be retried at the next period")
        else:
            lines.append(f"{stamp},655 INFO [vdi-scheduler] job-{i} {name} finished in 0.{i % 9 + 1}s")
    return "\n".join(lines) + "\n"


def service_log(service, seed):
    lines = []
    for i in range(40):
        sec = (seed * 7 + i * 13) % 60
        req = hashlib.md5(f"{service}{i}".encode()).hexdigest()
        req = f"req-{req[:8]}-{req[8:12]}-{req[12:16]}-{req[16:20]}-{req[20:32]}"
        stamp = f"2026-12-14 09:{i:02d}:{sec:02d}.{(i * 37) % 1000:03d}"
        level = "ERROR" if i % 11 == 5 else "WARNING" if i % 7 == 3 else "INFO"
        text = {"ERROR": "failed to attach volume: 远程存储不可用",
                "WARNING": "slow response from glusterfs, 1.8s",
                "INFO": "GET /api/v1/desktops HTTP/1.1 200"}[level]
        lines.append(f"{stamp} {2200 + seed} {level} {service} [{req}] {text}")
    lines.append("桌面 ERROR")
    return "\n".join(lines) + "\n"


def log_files(h, hd):
    vdi = os.path.join(hd, "var_log", "vdi")
    os.makedirs(vdi, exist_ok=True)
    files = {"compute.log": service_log("nova.compute", 1), "kelpa-agent.log": service_log("kelpa.agent", 2)}
    if h["role"] == "controller":
        files["vdi-scheduler.log"] = scheduler_log(h)
        files["db.log"] = service_log("orvo.db", 3) + "2026-12-14 10:00:00.000 2203 INFO orvo.db last line ends in ERROR"
        files["vdi-api.log"] = service_log("vdi.api", 4)
        brann = os.path.join(hd, "etc_upper", "brann", "log")
        os.makedirs(brann, exist_ok=True)
        for name, seed in (("brannconsole.log", 5), ("init.log", 6), ("console_init.log", 7),
                           ("console_standalone.log", 8)):
            with open(os.path.join(brann, name), "w", encoding="utf-8") as f:
                f.write(service_log("brann." + name.split(".")[0], seed))
    for name, text in files.items():
        with open(os.path.join(vdi, name), "w", encoding="utf-8") as f:
            f.write(text)


def prepare_host(h):
    hd = os.path.join(HOSTS_DIR, h["name"])
    if os.path.exists(hd):
        shutil.rmtree(hd)
    os.makedirs(hd)
    account_files(h, hd)
    homes(h, hd)
    sshd_config(h, hd)
    usr_local(h, hd)
    for sub in ("var_log", "opt/ssd", "opt/sata", "tmp", "etc_work", "usr_upper", "usr_work", "var_upper",
                "var_work"):
        os.makedirs(os.path.join(hd, sub), exist_ok=True)
    os.chmod(os.path.join(hd, "tmp"), 0o1777)
    with open(os.path.join(hd, "opt", "ssd", "README"), "w") as f:
        f.write("local SSD storage of " + h["hostname"] + "\n")
    if h["role"] != "client":
        log_files(h, hd)
        libvirt_files(h, hd)
    if h["role"] == "compute":
        sys_block(h, hd)
    with open(os.path.join(hd, "host.env"), "w") as f:
        f.write(f"LAB_HOSTNAME={h['hostname']}\nLAB_SSHD_LOG={os.path.join(LOGS, 'sshd-' + h['name'] + '.log')}\n")


# ----------------------------------------------------------------------------- hosts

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
    if not all(wait_banner(h["addr"], p, 15.0) for p in h["ports"]):
        log = os.path.join(LOGS, "sshd-" + h["name"] + ".log")
        tail = ""
        for path in (log, os.path.join(LOGS, "host-" + h["name"] + ".log")):
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    tail += "".join(f.readlines()[-5:])
        raise LabError(f"host {h['name']} ({h['addr']}) did not come up:\n{tail}")


def stop_host(h):
    return stop_component("host-" + h["name"], whole_namespace=True)


# ----------------------------------------------------------------------------- database

def mysql_paths():
    return {"data": os.path.join(MYSQL, "data"), "sock": os.path.join(MYSQL, "mysqld.sock"),
            "pid": os.path.join(MYSQL, "mysqld.pid"), "log": os.path.join(LOGS, "mysqld.log")}


def fresh_datadir():
    """A new data folder, copied from an empty server's that is created once and kept."""
    m = mysql_paths()
    pristine = os.path.join(MYSQL, "pristine")
    if not os.path.isdir(os.path.join(pristine, "mysql")):
        staging = pristine + ".new"
        shutil.rmtree(staging, ignore_errors=True)
        os.makedirs(staging)
        os.makedirs(LOGS, exist_ok=True)
        with open(os.path.join(LOGS, "mysql-install.log"), "wb") as out:
            r = subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={staging}", "--user=root",
                                "--auth-root-authentication-method=socket", "--skip-name-resolve"],
                               stdout=out, stderr=out, cwd=MYSQL)
        if r.returncode != 0:
            raise LabError("mariadb-install-db failed; see " + os.path.join(LOGS, "mysql-install.log"))
        shutil.rmtree(pristine, ignore_errors=True)
        os.rename(staging, pristine)
    shutil.rmtree(m["data"], ignore_errors=True)
    shutil.copytree(pristine, m["data"], symlinks=True)


def start_db():
    if read_pid("mysql"):
        return False
    m = mysql_paths()
    check_free([(E["LAB_CONTROLLER"], int(E["LAB_MYSQL_PORT"]))])
    os.makedirs(MYSQL, exist_ok=True)
    if current_fixture() is None or not os.path.isdir(os.path.join(m["data"], "mysql")):
        fresh_datadir()
    argv = ["mariadbd", "--no-defaults", f"--datadir={m['data']}", f"--socket={m['sock']}",
            f"--pid-file={m['pid']}", f"--bind-address={E['LAB_CONTROLLER']}", f"--port={E['LAB_MYSQL_PORT']}",
            "--user=root", f"--log-error={m['log']}", "--skip-name-resolve", "--innodb-buffer-pool-size=64M",
            "--character-set-server=utf8mb4", "--collation-server=utf8mb4_general_ci",
            "--max-connections=400", "--skip-log-bin", "--innodb-flush-log-at-trx-commit=2"]
    spawn("mysql", argv, "mysqld.out")
    return True


def wait_db():
    if not wait_open(E["LAB_CONTROLLER"], int(E["LAB_MYSQL_PORT"]), 30.0):
        raise LabError("the database did not come up; see " + mysql_paths()["log"])
    deadline = time.monotonic() + 15
    while not os.path.exists(mysql_paths()["sock"]) and time.monotonic() < deadline:
        time.sleep(0.05)


def sql_text(name):
    with open(os.path.join(LAB, "sql", name), encoding="utf-8") as f:
        text = f.read()
    subst = {"@CTL@": E["LAB_CONTROLLER"], "@CN1@": E["LAB_COMPUTE1"], "@CN2@": E["LAB_COMPUTE2"],
             "@CN3@": E["LAB_COMPUTE3"], "@CTL_NAME@": E["LAB_CONTROLLER_NAME"],
             "@CN1_NAME@": E["LAB_COMPUTE1_NAME"], "@CN2_NAME@": E["LAB_COMPUTE2_NAME"],
             "@CN3_NAME@": E["LAB_COMPUTE3_NAME"], "@MYSQL_USER@": E["LAB_MYSQL_USER"].replace("'", "''"),
             "@MYSQL_PWD@": E["LAB_MYSQL_PWD"].replace("\\", "\\\\").replace("'", "''")}
    for k, v in subst.items():
        text = text.replace(k, v)
    return text


def db_exec(sql):
    r = subprocess.run(["mysql", "--no-defaults", f"--socket={mysql_paths()['sock']}", "-u", "root",
                        "--default-character-set=utf8mb4"], input=sql.encode(), capture_output=True)
    if r.returncode != 0:
        raise LabError("loading SQL failed: " + r.stderr.decode(errors="replace").strip())


def load_fixture(which):
    db_exec(sql_text("schema.sql") + sql_text("fixture.sql") + jobs_sql()
            + sql_text(f"nodes_{which.lower()}.sql"))
    with open(os.path.join(STATE, "fixture"), "w") as f:
        f.write(which.upper() + "\n")


def current_fixture():
    try:
        with open(os.path.join(STATE, "fixture")) as f:
            return f.read().strip()
    except OSError:
        return None


# ----------------------------------------------------------------------------- faults

def start_proxy():
    if read_pid("proxy"):
        return False
    s = proxy_settings()
    check_free([(E["LAB_PROXY_HOST"], int(E["LAB_PROXY_PORT"]))])
    spawn("proxy", [sys.executable, os.path.join(LAB, "tcptool.py"), "delay",
                    f"{E['LAB_PROXY_HOST']}:{E['LAB_PROXY_PORT']}", s["target"], fmt_num(s["delay_ms"])],
          "proxy.log")
    return True


def start_silent():
    if read_pid("silent"):
        return False
    check_free([(E["LAB_SILENT"], int(E["LAB_SSH_PORT"]))])
    spawn("silent", [sys.executable, os.path.join(LAB, "tcptool.py"), "silent",
                     f"{E['LAB_SILENT']}:{E['LAB_SSH_PORT']}"], "silent.log")
    return True


# ----------------------------------------------------------------------------- network namespaces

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


# ----------------------------------------------------------------------------- accounts check

def account_sums():
    out = {}
    for path in ACCOUNT_FILES:
        if os.path.exists(path):
            with open(path, "rb") as f:
                out[path] = hashlib.sha256(f.read()).hexdigest()
    return out


def sums_file():
    return os.path.join(STATE, "accounts.sha256")


def record_account_sums():
    if not os.path.exists(sums_file()):
        with open(sums_file(), "w") as f:
            for path, digest in account_sums().items():
                f.write(f"{digest}  {path}\n")


def check_account_sums():
    """True when the machine's account files are byte-identical to the ones seen at `up`."""
    if not os.path.exists(sums_file()):
        return None
    with open(sums_file()) as f:
        before = {l.split()[1]: l.split()[0] for l in f if l.strip()}
    return before == account_sums()


# ----------------------------------------------------------------------------- commands

def anything_running():
    if not os.path.isdir(PIDS):
        return False
    return any(read_pid(f[:-4]) for f in os.listdir(PIDS) if f.endswith(".pid"))


def cmd_up(args):
    t0 = time.monotonic()
    require_tools()
    fresh = not anything_running()
    os.makedirs(STATE, exist_ok=True)
    if fresh:
        for d in (HOSTS_DIR, PIDS, LOGS):
            shutil.rmtree(d, ignore_errors=True)
        for f in ("fixture", "proxy.json"):
            try:
                os.unlink(os.path.join(STATE, f))
            except FileNotFoundError:
                pass
        record_account_sums()
    os.makedirs(PIDS, exist_ok=True)
    ensure_keys()
    hs = hosts()
    # Everything that must be free is checked before anything starts.
    endpoints = [(E["LAB_REFUSED"], int(E["LAB_SSH_PORT"]))]
    endpoints += [(h["addr"], p) for h in hs if not read_pid("host-" + h["name"]) for p in h["ports"]]
    if not read_pid("mysql"):
        endpoints.append((E["LAB_CONTROLLER"], int(E["LAB_MYSQL_PORT"])))
    if not read_pid("proxy"):
        endpoints.append((E["LAB_PROXY_HOST"], int(E["LAB_PROXY_PORT"])))
    if not read_pid("silent"):
        endpoints.append((E["LAB_SILENT"], int(E["LAB_SSH_PORT"])))
    check_free(endpoints)
    if not os.path.exists(os.path.join(STATE, "netns")):
        clash = sorted(set(netns_names()) & existing_netns())
        if clash:
            raise LabError("network namespaces already exist that the lab did not create: " + ", ".join(clash)
                           + " (remove them, or change LAB_NS_PREFIX in lab/lab.conf)")
    started = []
    for h in hs:
        if start_host(h):
            started.append(h["name"])
    db_started = start_db()
    if start_proxy():
        started.append("proxy")
    if start_silent():
        started.append("silent")
    if net_up():
        started.append("network namespaces")
    for h in hs:
        wait_host(h)
    if db_started:
        started.append("database")
    wait_db()
    if current_fixture() is None:
        load_fixture("A")
    if not wait_open(E["LAB_PROXY_HOST"], int(E["LAB_PROXY_PORT"]), 10) or \
            not wait_open(E["LAB_SILENT"], int(E["LAB_SSH_PORT"]), 10):
        raise LabError("the delay proxy or the silent host did not come up; see " + LOGS)
    if started:
        say(f"up in {time.monotonic() - t0:.1f}s (started: {', '.join(started)}); fixture {current_fixture()}")
    else:
        say("already up; nothing to start")


def cmd_down(args):
    stopped = []
    if stop_component("proxy"):
        stopped.append("proxy")
    if stop_component("silent"):
        stopped.append("silent")
    if net_down():
        stopped.append("network namespaces")
    for h in hosts():
        if stop_host(h):
            stopped.append(h["name"])
    if stop_component("mysql", grace=30.0):
        stopped.append("database")
    for f in ("fixture", "proxy.json"):
        try:
            os.unlink(os.path.join(STATE, f))
        except FileNotFoundError:
            pass
    say("down (stopped: " + (", ".join(stopped) if stopped else "nothing was running") + ")")
    same = check_account_sums()
    if same is None:
        return 0
    os.unlink(sums_file())
    if not same:
        say("ERROR: the machine's account files (/etc/shadow, /etc/passwd, /etc/group) changed while the lab ran")
        return 3
    say("the machine's /etc/shadow, /etc/passwd and /etc/group are byte-identical to before `up`")
    return 0


def cmd_status(args):
    rows = []
    for h in hosts():
        pid = read_pid("host-" + h["name"])
        rows.append((h["name"], f"{h['addr']} ports {','.join(map(str, h['ports']))}",
                     f"running (pid {pid})" if pid else "stopped"))
    for comp, where in (("mysql", f"{E['LAB_CONTROLLER']}:{E['LAB_MYSQL_PORT']}"),
                        ("proxy", f"{E['LAB_PROXY_HOST']}:{E['LAB_PROXY_PORT']} -> {proxy_settings()['target']}, "
                                  f"{fmt_num(proxy_settings()['delay_ms'])} ms each way"),
                        ("silent", f"{E['LAB_SILENT']}:{E['LAB_SSH_PORT']}"),
                        ("seg-open", "open ports of the segment's test host")):
        pid = read_pid(comp)
        rows.append((comp, where, f"running (pid {pid})" if pid else "stopped"))
    have = existing_netns()
    for n in netns_names():
        rows.append((n, "network namespace", "present" if n in have else "absent"))
    for name, where, st in rows:
        print(f"{name:<14} {st:<22} {where}")
    print(f"{'fixture':<14} {current_fixture() or '-'}")
    print(f"{'run folder':<14} {RUN}")
    return 0 if anything_running() else 1


def env_lines():
    s = proxy_settings()
    seg = seg_hosts()
    v = {
        "LAB_DIR": RUN,
        "LAB_CONTROLLER": E["LAB_CONTROLLER"], "LAB_COMPUTE1": E["LAB_COMPUTE1"],
        "LAB_COMPUTE2": E["LAB_COMPUTE2"], "LAB_COMPUTE3": E["LAB_COMPUTE3"], "LAB_CLIENT": E["LAB_CLIENT"],
        "LAB_CONTROLLER_NAME": E["LAB_CONTROLLER_NAME"], "LAB_COMPUTE1_NAME": E["LAB_COMPUTE1_NAME"],
        "LAB_COMPUTE2_NAME": E["LAB_COMPUTE2_NAME"], "LAB_COMPUTE3_NAME": E["LAB_COMPUTE3_NAME"],
        "LAB_CLIENT_NAME": E["LAB_CLIENT_NAME"],
        "LAB_SSH_PORT": E["LAB_SSH_PORT"], "LAB_DOCKER_PORT": E["LAB_DOCKER_PORT"],
        "LAB_ROOT_PWD": E["LAB_ROOT_PWD"], "LAB_CLIENT_ROOT_PWD": E["LAB_CLIENT_ROOT_PWD"],
        "LAB_VDI_USER": E["LAB_VDI_USER"], "LAB_VDI_USER_PWD": E["LAB_VDI_USER_PWD"],
        "LAB_USER": E["LAB_USER"], "LAB_USER_PWD": E["LAB_USER_PWD"],
        "LAB_USER_KEY": os.path.join(KEYS, "user_ed25519"),
        "LAB_KNOWN_HOSTS": os.path.join(RUN, "known_hosts"),
        "LAB_SILENT": E["LAB_SILENT"], "LAB_REFUSED": E["LAB_REFUSED"],
        "LAB_PROXY_HOST": E["LAB_PROXY_HOST"], "LAB_PROXY_PORT": E["LAB_PROXY_PORT"],
        "LAB_PROXY_TARGET": s["target"], "LAB_PROXY_DELAY_MS": fmt_num(s["delay_ms"]),
        "LAB_MYSQL_HOST": E["LAB_CONTROLLER"], "LAB_MYSQL_PORT": E["LAB_MYSQL_PORT"],
        "LAB_MYSQL_USER": E["LAB_MYSQL_USER"], "LAB_MYSQL_PWD": E["LAB_MYSQL_PWD"],
        "LAB_WSSH_PORT": E["LAB_WSSH_PORT"],
        "LAB_RESET_PWD": E["LAB_RESET_PWD"],
        "LAB_RESET_PWD_HASH": hashlib.md5(E["LAB_RESET_PWD"].encode()).hexdigest(),
        "LAB_IPMI_ADMIN_PWD": E["LAB_IPMI_ADMIN_PWD"],
        "LAB_FIXTURE": current_fixture() or "",
        "LAB_ACCOUNT_SUMS": sums_file(),
        "LAB_SEG_NS": ns("seg"), "LAB_SEG_SELF": f"{E['LAB_SEG_NET']}.1",
        "LAB_SEG_PING_HOSTS": ",".join(x[1] for x in seg if x[3]),
        "LAB_SEG_SILENT_HOSTS": ",".join(x[1] for x in seg if not x[3]),
        "LAB_SEG_UNUSED": f"{E['LAB_SEG_NET']}.9",
        "LAB_SEG_PORT_HOST": seg[0][1], "LAB_SEG_OPEN_PORTS": ",".join(map(str, seg[0][4])),
        "LAB_SEG_MACS": ",".join(f"{x[1]}={x[2]}" for x in seg),
        "LAB_DHCP_SERVER_NS": ns("dhcps"), "LAB_DHCP_SERVER_IF": "eth0",
        "LAB_DHCP_SERVER_ADDR": f"{E['LAB_DHCP_NET']}.1", "LAB_DHCP_SERVER_MASK": "255.255.255.0",
        "LAB_DHCP_CLIENT_NS": ns("dhcpc"), "LAB_DHCP_CLIENT_IF": "eth0",
        "LAB_DHCP_CLIENT_MAC": "02:48:58:00:01:02",
        "LAB_UDHCPC_SCRIPT": os.path.join(LAB, "udhcpc.script"),
    }
    return [f"{k}={val}" for k, val in v.items()]


def cmd_env(args):
    for line in env_lines():
        print(line)
    return 0


def cmd_config(args):
    if len(args) != 1:
        raise LabError("usage: scripts/lab config DIR")
    d = os.path.abspath(args[0])
    os.makedirs(d, exist_ok=True)
    reset_hash = hashlib.md5(E["LAB_RESET_PWD"].encode()).hexdigest()
    sections = [
        ("default", [("is_maximized", "False"), ("last_rect", "0,0,0,0")]),
        ("ssh", [("timeout", "10"), ("max_thread", "8"), ("f_colour", "(0, 0, 0)"),
                 ("b_colour", "(255, 255, 255)"), ("download_path", os.path.join(d, "harbixdownload"))]),
        ("deskora", [("vdi_root_pwd", E["LAB_ROOT_PWD"]), ("docker_port", E["LAB_DOCKER_PORT"]),
                     ("vdi_user", E["LAB_VDI_USER"]), ("vdi_user_pwd", E["LAB_VDI_USER_PWD"]),
                     ("mysql_pwd", E["LAB_MYSQL_PWD"]), ("wssh_port", E["LAB_WSSH_PORT"]),
                     ("client_root_pwd", E["LAB_CLIENT_ROOT_PWD"]), ("reset_pwd", E["LAB_RESET_PWD"]),
                     ("reset_pwd_hash", reset_hash)]),
    ]
    write_ini(os.path.join(d, "config.ini"), sections)
    write_ini(os.path.join(d, "template.ini"), [("sshclient", [
        ("host", E["LAB_CONTROLLER"]), ("port", E["LAB_SSH_PORT"]), ("user", E["LAB_VDI_USER"]),
        ("password", E["LAB_VDI_USER_PWD"]), ("desc", "harbix lab: controller and compute nodes"),
        ("num", str(sum(1 for h in hosts() if h["role"] != "client")))])])
    say(f"wrote {os.path.join(d, 'config.ini')} and {os.path.join(d, 'template.ini')}")
    return 0


def write_ini(path, sections):
    with open(path, "w", encoding="utf-8") as f:
        for name, items in sections:
            f.write(f"[{name}]\n")
            for k, v in items:
                f.write(f"{k} = {v}\n")
            f.write("\n")
    os.chmod(path, 0o600)


def cmd_host(args):
    if len(args) != 2 or args[0] not in ("stop", "start"):
        raise LabError("usage: scripts/lab host stop|start NAME")
    h = host_by_name(args[1])
    if args[0] == "stop":
        say(f"host {h['name']} " + ("stopped" if stop_host(h) else "was not running"))
    else:
        if start_host(h) is None:
            say(f"host {h['name']} already running")
        else:
            wait_host(h)
            say(f"host {h['name']} started")
    return 0


def cmd_db(args):
    if args == ["stop"]:
        say("database " + ("stopped" if stop_component("mysql", grace=30.0) else "was not running"))
    elif args == ["start"]:
        if start_db():
            wait_db()
            say("database started")
        else:
            say("database already running")
    else:
        raise LabError("usage: scripts/lab db stop|start")
    return 0


def cmd_fixture(args):
    if len(args) != 1 or args[0].upper() not in ("A", "B"):
        raise LabError("usage: scripts/lab fixture A|B   (A: the controller is also a compute node; B: it is not)")
    if not read_pid("mysql"):
        raise LabError("the database is not running (scripts/lab up, or scripts/lab db start)")
    which = args[0].upper()
    db_exec(sql_text(f"nodes_{which.lower()}.sql"))
    with open(os.path.join(STATE, "fixture"), "w") as f:
        f.write(which + "\n")
    say(f"fixture {which}: " + ("the controller is also a compute node" if which == "A"
                                else "the controller is not a compute node"))
    return 0


def cmd_proxy(args):
    s = proxy_settings()
    if args:
        try:
            s["delay_ms"] = float(args[0])
        except ValueError:
            raise LabError("usage: scripts/lab proxy [DELAY_MS [TARGET_HOST:PORT]]")
    if len(args) > 1:
        s["target"] = args[1]
    os.makedirs(STATE, exist_ok=True)
    with open(os.path.join(STATE, "proxy.json"), "w") as f:
        json.dump(s, f)
    stop_component("proxy")
    start_proxy()
    if not wait_open(E["LAB_PROXY_HOST"], int(E["LAB_PROXY_PORT"]), 10):
        raise LabError("the delay proxy did not come up; see " + os.path.join(LOGS, "proxy.log"))
    say(f"proxy {E['LAB_PROXY_HOST']}:{E['LAB_PROXY_PORT']} -> {s['target']}, {fmt_num(s['delay_ms'])} ms each way")
    return 0


def cmd_net(args):
    if args == ["up"]:
        require_tools()
        os.makedirs(STATE, exist_ok=True)
        say("network namespaces " + ("created" if net_up() else "already present"))
    elif args == ["down"]:
        say("network namespaces " + ("removed" if net_down() else "were not present"))
    else:
        raise LabError("usage: scripts/lab net up|down")
    return 0


COMMANDS = {"up": cmd_up, "down": cmd_down, "status": cmd_status, "env": cmd_env, "config": cmd_config,
            "host": cmd_host, "db": cmd_db, "fixture": cmd_fixture, "proxy": cmd_proxy, "net": cmd_net}


def main(argv):
    if not argv or argv[0] not in COMMANDS:
        print(__doc__.strip() + "\n\nusage: scripts/lab up|down|status|env|config DIR|host stop|start NAME|"
              "db stop|start|fixture A|B|proxy [DELAY_MS [HOST:PORT]]|net up|down", file=sys.stderr)
        return 2
    try:
        return COMMANDS[argv[0]](argv[1:]) or 0
    except LabError as e:
        print(f"lab: error: {e}", file=sys.stderr)
        if argv[0] == "up" and anything_running():
            print("lab: some parts were started; `scripts/lab down` stops them", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
