"""The fleet: a run of consecutive loopback addresses, every one a real OpenSSH server taking the
lab's ordinary logins on port 22, for batch connects and their benchmarks.

sshd listens on at most 16 addresses, so the fleet is a few groups of up to 16 addresses, each
served by one `sshd -D`. All of them run in one mount and UTS namespace, set up like a lab
host's (fleet-init.sh: overlays of /etc, /usr and /var, private /root, /home, /tmp, /run, ...):
the fleet is one machine with many addresses. They share one set of host keys (keys/fleet),
generated once and kept across `down`/`up`. Nothing is added to the machine's interfaces: the
kernel routes all of 127.0.0.0/8 to `lo`.
"""
import ipaddress
import json
import os
import shutil
import time
from concurrent.futures import ThreadPoolExecutor

from hostfiles import account_files, ensure_test_keys_file, homes, lab_users
from labcommon import E, AUTH_KEYS, KEYS, LAB, PIDS, RUN, STATE, LabError, hosts, run, say
from labprocs import check_free, pid_file, proc_start_time, read_pid, recorded, spawn, stop_components, wait_banner

GROUP = 16  # sshd's limit of listening sockets
INIT = "fleet"  # PID record of the namespace's first process; its sshds are fleet-01, fleet-02, ...

FLEET_DIR = os.path.join(RUN, "fleet")
FLEET_KEYS = os.path.join(KEYS, "fleet")
KINDS = ("ed25519", "ecdsa", "rsa")


def is_fleet(component):
    return component == INIT or component.startswith(INIT + "-")


def state_file():
    return os.path.join(STATE, "fleet.json")


def starting_file():
    return os.path.join(STATE, "fleet-starting")


def known_hosts_file():
    return os.path.join(RUN, "fleet_known_hosts")


def hosts_file():
    return os.path.join(RUN, "fleet_hosts")


def port():
    return int(E["LAB_SSH_PORT"])


def addresses(start, count, check=True):
    """count consecutive addresses from start (carrying into the higher octets), all inside
    127.0.0.0/8 and (checked before a start) none of them an address of the lab's hosts and peers."""
    try:
        first = ipaddress.IPv4Address(start)
    except ValueError:
        raise LabError(f"LAB_FLEET_START {start!r} is not an IPv4 address")
    if count < 1:
        raise LabError(f"a fleet needs at least one address, not {count}")
    loop = ipaddress.IPv4Network("127.0.0.0/8")
    last = int(first) + count - 1
    if first not in loop or last > int(loop.broadcast_address) - 1 or int(first) <= int(loop.network_address) + 1:
        raise LabError(f"the fleet {start} + {count} does not fit in 127.0.0.2 .. 127.255.255.254")
    out = [str(ipaddress.IPv4Address(int(first) + i)) for i in range(count)]
    if not check:
        return out
    lab = {h["addr"] for h in hosts()} | {E["LAB_PROXY_HOST"], E["LAB_SILENT"], E["LAB_REFUSED"]}
    clash = sorted(lab & set(out), key=lambda a: int(ipaddress.IPv4Address(a)))
    if clash:
        raise LabError(f"the fleet {out[0]} .. {out[-1]} takes addresses of the lab: " + ", ".join(clash)
                       + " (change LAB_FLEET_START)")
    return out


def groups(addrs):
    return [addrs[i:i + GROUP] for i in range(0, len(addrs), GROUP)]


def component(i):
    return f"{INIT}-{i + 1:02d}"


HOST_NAME = "lab-fleet"


def current():
    """The running fleet's {start, count}, or None when no fleet was started."""
    try:
        with open(state_file()) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def group_rows():
    """(component, pid or None, first address, last address) of every group of the fleet that
    was started."""
    s = current()
    if not s:
        return []
    rows = []
    for i, g in enumerate(groups(addresses(s["start"], s["count"], check=False))):
        rows.append((component(i), read_pid(component(i)), g[0], g[-1]))
    return rows


def running():
    """The fleet's {start, count} when every one of its sshds still runs."""
    s = current()
    rows = group_rows()
    return s if rows and all(r[1] for r in rows) else None


# ----------------------------------------------------------------------------- files

def ensure_keys():
    """The fleet's host keys (one set for every address) and the lab user's key."""
    os.makedirs(FLEET_KEYS, mode=0o700, exist_ok=True)
    ensure_test_keys_file()
    user_key = os.path.join(KEYS, "user_ed25519")
    if not os.path.exists(user_key):
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", f"{E['LAB_USER']}@harbix-lab", "-f", user_key])
    for kind in KINDS:
        key = os.path.join(FLEET_KEYS, f"ssh_host_{kind}_key")
        if not os.path.exists(key):
            run(["ssh-keygen", "-q", "-t", kind, "-N", "", "-C", "root@lab-fleet", "-f", key])


def write_lists(addrs):
    """known_hosts for the fleet's addresses, and the address list (one a line, as parallel-ssh's
    -h takes it)."""
    names = ",".join(a if port() == 22 else f"[{a}]:{port()}" for a in addrs)
    lines = []
    for kind in KINDS:
        with open(os.path.join(FLEET_KEYS, f"ssh_host_{kind}_key.pub")) as f:
            lines.append(f"{names} {' '.join(f.read().split()[:2])}")
    for path, text in ((known_hosts_file(), "\n".join(lines) + "\n"), (hosts_file(), "\n".join(addrs) + "\n")):
        with open(path + ".new", "w") as f:
            f.write(text)
        os.replace(path + ".new", path)


def sshd_config(addrs):
    users = " ".join(u[0] for u in lab_users())
    lines = [f"ListenAddress {a}:{port()}" for a in addrs]
    lines += [f"HostKey {FLEET_KEYS}/ssh_host_{k}_key" for k in KINDS]
    lines += [
        "PidFile none",
        "UsePAM yes",
        "PasswordAuthentication yes",
        "KbdInteractiveAuthentication yes",
        "PubkeyAuthentication yes",
        f"AuthorizedKeysFile .ssh/authorized_keys {AUTH_KEYS}/%u",
        # Root comes only through su, as on the servers' port 22.
        "PermitRootLogin no",
        f"AllowUsers {users}",
        "PrintMotd no",
        "PrintLastLog no",
        "UseDNS no",
        # A batch of a hundred logins arrives at once, 16 addresses to an sshd.
        "MaxStartups 400:30:800",
        "MaxSessions 100",
        "LoginGraceTime 120",
        "AcceptEnv LANG LC_*",
        "Subsystem sftp /usr/lib/openssh/sftp-server",
        "LogLevel INFO",
    ]
    return "# sshd of a group of the lab's fleet\n" + "\n".join(lines) + "\n"


def template_dir():
    return os.path.join(FLEET_DIR, "template")


def config_file(i):
    return os.path.join(FLEET_DIR, component(i) + ".sshd_config")


def log_file(name):
    return os.path.join(FLEET_DIR, "logs", name + ".log")


def prepare(addrs):
    """What every group copies into its own namespace (accounts and homes, made once: the
    password hashes cost), and each group's sshd configuration."""
    shutil.rmtree(FLEET_DIR, ignore_errors=True)
    t = template_dir()
    os.makedirs(t)
    account_files({"root_pwd": E["LAB_ROOT_PWD"]}, t)
    homes(None, t)
    for sub in ("opt", "tmp"):
        os.makedirs(os.path.join(t, sub), exist_ok=True)
    os.chmod(os.path.join(t, "tmp"), 0o1777)
    os.makedirs(os.path.join(FLEET_DIR, "logs"))
    for i, g in enumerate(groups(addrs)):
        with open(config_file(i), "w") as f:
            f.write(sshd_config(g))


# ----------------------------------------------------------------------------- start and stop

def listening(addrs):
    """The addresses of addrs on which something listens on the fleet's port (from the kernel's
    socket table, without connecting)."""
    want = {f"{int(ipaddress.IPv4Address(a)).to_bytes(4, 'big')[::-1].hex().upper()}:{port():04X}": a
            for a in addrs}
    out = set()
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[3] == "0A" and fields[1] in want:
                out.add(want[fields[1]])
    return out


def wait_up(comps, gs, seconds=15.0):
    deadline = time.monotonic() + seconds
    pending = list(range(len(gs)))
    while pending and time.monotonic() < deadline:
        # An sshd records itself once it starts; a record whose process is gone is an sshd that ended.
        dead = [i for i in pending if read_pid(comps[i]) is None
                and (os.path.exists(pid_file(comps[i])) or read_pid(INIT) is None)]
        if dead:
            raise LabError(f"fleet group {comps[dead[0]]} ({gs[dead[0]][0]} .. {gs[dead[0]][-1]}) ended:\n"
                           + log_tail(dead[0]))
        have = listening([a for i in pending for a in gs[i]])
        pending = [i for i in pending if not set(gs[i]) <= have]
        if pending:
            time.sleep(0.02)
    if pending:
        raise LabError(f"fleet group {comps[pending[0]]} did not come up:\n" + log_tail(pending[0]))
    # Listening is not serving: each sshd greets once before the fleet counts as up (all at once,
    # since every greeting costs an sshd child its start).
    with ThreadPoolExecutor(len(gs)) as pool:
        greeted = list(pool.map(lambda i: wait_banner(gs[i][0], port(), 10.0, lambda: read_pid(comps[i]) is not None),
                                range(len(gs))))
    for i, ok in enumerate(greeted):
        if not ok:
            raise LabError(f"fleet group {comps[i]} does not greet on {gs[i][0]}:{port()}:\n" + log_tail(i))


def log_tail(i):
    text = ""
    for path in (log_file("sshd-" + component(i)), log_file(INIT)):
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                text += "".join(f.readlines()[-5:])
    return text


def stop():
    """Ends every recorded sshd of the fleet with its login sessions; True if one ran."""
    stopped = bool(stop_components([c for c in recorded() if is_fleet(c)], whole_namespace=True))
    for path in (state_file(), known_hosts_file(), hosts_file()):
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
    shutil.rmtree(FLEET_DIR, ignore_errors=True)
    return stopped


def up(count):
    """Starts a fleet of count addresses from LAB_FLEET_START (a running fleet of at least that
    many stays as it is). Returns the number of addresses started, 0 if nothing was to do."""
    start = E["LAB_FLEET_START"]
    addrs = addresses(start, count)
    os.makedirs(STATE, exist_ok=True)
    if os.path.exists(starting_file()):
        # An earlier `fleet up` was killed half way: what it recorded is ended first.
        left = stop()
        os.unlink(starting_file())
        say("an earlier `fleet up` did not finish; removed what it left" + ("" if left else " (nothing ran)"))
    s = running()
    if s and s["start"] == start and s["count"] >= count:
        return 0
    stop()
    me = os.getpid()
    with open(starting_file(), "w") as f:
        f.write(f"{me} {proc_start_time(me)}\n")
    try:
        ensure_keys()
        check_free([(a, port()) for a in addrs])
        gs = groups(addrs)
        prepare(addrs)
        comps = [component(i) for i in range(len(gs))]
        spawn(INIT, ["unshare", "--mount", "--uts", "--propagation", "private", "--",
                     "/bin/bash", os.path.join(LAB, "fleet-init.sh"), template_dir(), HOST_NAME, PIDS,
                     os.path.join(FLEET_DIR, "logs")] + [config_file(i) for i in range(len(gs))],
              log_file(INIT))
        wait_up(comps, gs)
        write_lists(addrs)
        with open(state_file(), "w") as f:
            json.dump({"start": start, "count": count}, f)
    except BaseException:
        stop()
        os.unlink(starting_file())
        raise
    os.unlink(starting_file())
    return count
