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

from hostfiles import ensure_keys, jobs_sql, prepare_host
from labcommon import (ACCOUNT_FILES, E, HIDDEN, HOSTS_DIR, KEYS, LAB, LOGS, MYSQL, PIDS, RUN, STATE, LabError,
                       fmt_num, host_by_name, hosts, netns_names, ns, proxy_settings, run, say, seg_hosts)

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
    except BrokenPipeError:  # a reader such as `grep -q` stopped reading
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
    except LabError as e:
        print(f"lab: error: {e}", file=sys.stderr)
        if argv[0] == "up" and anything_running():
            print("lab: some parts were started; `scripts/lab down` stops them", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
