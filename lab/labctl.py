#!/usr/bin/python3
"""The test lab: simulated deskora hosts, their database, faults and network segments.

Run through scripts/lab, which reads lab/lab.conf into the environment first. Every process
the lab starts is recorded in a PID file of the run folder, and only those are ever stopped.
"""
import fcntl
import hashlib
import json
import os
import shutil
import signal
import sys
import time

from hostfiles import ensure_keys
from labcommon import (ACCOUNT_FILES, AUTH_KEYS, E, HIDDEN, HOSTS_DIR, KEYS, LAB, LOGS, PIDS, RUN, STATE, LabError,
                       check_run_folder, fmt_num, host_by_name, hosts, netns_names, nic_links, ns, proxy_settings,
                       proxy_text, run,
                       say, seg_hosts, seg_names)
from labdb import (current_fixture, db_exec, large_loaded, load_fixture, mysql_paths, set_large, sql_text, start_db,
                   statement_log, wait_db)
from labhosts import start_host, start_proxy, start_silent, stop_host, wait_host
from labnet import existing_links, existing_netns, net_down, net_up
from labprocs import (anything_running, check_free, forget_pid, proc_start_time, read_pid, recorded,
                      stop_component, wait_open)
import labfleet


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

def lab_lock():
    """Serialises the commands that start or stop parts of one run folder's lab."""
    os.makedirs(RUN, exist_ok=True)
    fd = os.open(os.path.join(RUN, "lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        say("waiting for another scripts/lab command on " + RUN)
        fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


def starting_file():
    return os.path.join(STATE, "starting")


def stop_everything(fleet=True):
    """Ends every recorded process (a host with its login sessions) and removes the recorded
    network namespaces; returns what it stopped. The fleet is started and stopped on its own
    (`fleet up|down`), so an `up` that cleans after itself leaves a running fleet alone."""
    stopped = []
    if fleet:
        if labfleet.stop():
            stopped.append("fleet")
        try:
            os.unlink(labfleet.starting_file())
        except FileNotFoundError:
            pass
    for comp, label in (("proxy", "proxy"), ("silent", "silent")):
        if stop_component(comp):
            stopped.append(label)
    if net_down():
        stopped.append("network namespaces")
    for h in hosts():
        if stop_host(h):
            stopped.append(h["name"])
    if stop_component("mysql", grace=30.0):
        stopped.append("database")
    # Parts recorded under names this version does not start (an older or newer lab's).
    for comp in recorded():
        if labfleet.is_fleet(comp):
            continue
        if stop_component(comp, whole_namespace=comp.startswith("host-")):
            stopped.append(comp)
    for f in ("fixture", "proxy.json", "large"):
        try:
            os.unlink(os.path.join(STATE, f))
        except FileNotFoundError:
            pass
    return stopped


def forget_account_sums(when):
    """Drops the sums taken at `up`, saying so if the account files changed since; a running
    fleet keeps them for its own `down`."""
    if check_account_sums() is False:
        say(f"ERROR: the machine's account files (/etc/shadow, /etc/passwd, /etc/group) changed {when}")
    if labfleet.running():
        return
    try:
        os.unlink(sums_file())
    except FileNotFoundError:
        pass


def lab_running():
    """Whether a part of the lab other than the fleet runs."""
    return any(read_pid(c) for c in recorded() if not labfleet.is_fleet(c))


def on_signal(signum, frame):
    raise LabError(f"interrupted by signal {signum}")


def cmd_up(args):
    t0 = time.monotonic()
    require_tools()
    lab_lock()
    os.makedirs(STATE, exist_ok=True)
    if os.path.exists(starting_file()):
        # An earlier `up` was killed half way: what it recorded is ended, and the lab starts anew.
        stopped = stop_everything(fleet=False)
        forget_account_sums("while that lab ran")
        os.unlink(starting_file())
        say("an earlier `up` did not finish; removed what it left: " + (", ".join(stopped) or "nothing ran"))
    fresh = not lab_running()
    if fresh:
        for d in (HOSTS_DIR, LOGS):
            shutil.rmtree(d, ignore_errors=True)
        for comp in recorded():
            if not labfleet.is_fleet(comp):
                forget_pid(comp)
        for f in ("fixture", "proxy.json", "large"):
            try:
                os.unlink(os.path.join(STATE, f))
            except FileNotFoundError:
                pass
        record_account_sums()
    os.makedirs(PIDS, exist_ok=True)
    me = os.getpid()
    with open(starting_file(), "w") as f:
        f.write(f"{me} {proc_start_time(me)}\n")
    started, components, netns = [], [], False
    old = {sig: signal.signal(sig, on_signal) for sig in (signal.SIGTERM, signal.SIGHUP)}
    try:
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
        for h in hs:
            if start_host(h):
                started.append(h["name"])
                components.append("host-" + h["name"])
        if start_db():
            components.append("mysql")
        for comp, start in (("proxy", start_proxy), ("silent", start_silent)):
            if start():
                started.append(comp)
                components.append(comp)
        netns = net_up()
        if netns:
            started.append("network namespaces")
        for h in hs:
            wait_host(h)
        if "mysql" in components:
            started.append("database")
        wait_db()
        if current_fixture() is None:
            load_fixture("A")
        if not wait_open(E["LAB_PROXY_HOST"], int(E["LAB_PROXY_PORT"]), 10) or \
                not wait_open(E["LAB_SILENT"], int(E["LAB_SSH_PORT"]), 10):
            raise LabError("the delay proxy or the silent host did not come up; see " + LOGS)
    except BaseException:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)  # the clean-up below is not cut short
        # Half a lab is worse than none: what this `up` started is stopped again (all of it,
        # when it started from nothing), and its namespaces are removed.
        if fresh:
            stopped = stop_everything(fleet=False)
            forget_account_sums("while the lab started")
        else:
            stopped = []
            if netns and net_down():
                stopped.append("network namespaces")
            for comp in components:
                if stop_component(comp, grace=30.0 if comp == "mysql" else 10.0,
                                  whole_namespace=comp.startswith("host-")):
                    stopped.append(comp)
        os.unlink(starting_file())
        say("up failed; stopped what it had started: " + (", ".join(stopped) or "nothing"))
        raise
    finally:
        for sig, handler in old.items():
            signal.signal(sig, handler)
    os.unlink(starting_file())
    if started:
        say(f"up in {time.monotonic() - t0:.1f}s (started: {', '.join(started)}); fixture {current_fixture()}")
    else:
        say("already up; nothing to start")


def cmd_down(args):
    lab_lock()
    stopped = stop_everything()
    try:
        os.unlink(starting_file())
    except FileNotFoundError:
        pass
    say("down (stopped: " + (", ".join(stopped) if stopped else "nothing was running") + ")")
    return account_verdict()


def account_verdict():
    """Compares the machine's account files with the sums taken when the lab started and drops
    the sums; 3 if any byte changed."""
    same = check_account_sums()
    if same is None:
        return 0
    os.unlink(sums_file())
    if not same:
        say("ERROR: the machine's account files (/etc/shadow, /etc/passwd, /etc/group) changed while the lab ran")
        return 3
    say("the machine's /etc/shadow, /etc/passwd and /etc/group are byte-identical to before `up`")
    return 0


def cmd_fleet(args):
    usage = ("usage: scripts/lab fleet up [COUNT] | down   (COUNT consecutive addresses from LAB_FLEET_START, "
             f"{E['LAB_FLEET_COUNT']} if not given)")
    if not args or args[0] not in ("up", "down") or len(args) > 2 or (args[0] == "down" and len(args) > 1):
        raise LabError(usage)
    if args[0] == "down":
        lab_lock()
        stopped = labfleet.stop()
        try:
            os.unlink(labfleet.starting_file())
        except FileNotFoundError:
            pass
        say("fleet down" + ("" if stopped else " (it was not running)"))
        # The account files are checked here when the fleet was all that ran.
        return 0 if lab_running() else account_verdict()
    try:
        count = int(args[1]) if len(args) > 1 else int(E["LAB_FLEET_COUNT"])
    except ValueError:
        raise LabError(usage)
    t0 = time.monotonic()
    require_tools()
    labfleet.addresses(E["LAB_FLEET_START"], count)  # refused before anything waits or starts
    lab_lock()
    os.makedirs(STATE, exist_ok=True)
    record_account_sums()
    old = {sig: signal.signal(sig, on_signal) for sig in (signal.SIGTERM, signal.SIGHUP)}
    try:
        started = labfleet.up(count)
    except BaseException:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if not lab_running():
            forget_account_sums("while the fleet started")
        say("fleet up failed; stopped what it had started")
        raise
    finally:
        for sig, handler in old.items():
            signal.signal(sig, handler)
    s = labfleet.current()
    addrs = labfleet.addresses(s["start"], s["count"], check=False)
    if started:
        say(f"fleet up in {time.monotonic() - t0:.2f}s: {addrs[0]} .. {addrs[-1]} ({len(addrs)} addresses, "
            f"{len(labfleet.groups(addrs))} sshd)")
    else:
        say(f"fleet already up: {addrs[0]} .. {addrs[-1]} ({len(addrs)} addresses)")
    return 0


def cmd_status(args):
    rows = []
    for h in hosts():
        pid = read_pid("host-" + h["name"])
        rows.append((h["name"], f"{h['addr']} ports {','.join(map(str, h['ports']))}",
                     f"running (pid {pid})" if pid else "stopped"))
    for comp, where in (("mysql", f"{E['LAB_CONTROLLER']}:{E['LAB_MYSQL_PORT']}"),
                        ("proxy", proxy_text(proxy_settings())),
                        ("silent", f"{E['LAB_SILENT']}:{E['LAB_SSH_PORT']}"),
                        ("seg-open", "open ports of the segment's test host"),
                        ("seg-open5", "the open port of the segment's ICMP-blocking host"),
                        ("seg-dns", "name server of the segment")):
        pid = read_pid(comp)
        rows.append((comp, where, f"running (pid {pid})" if pid else "stopped"))
    have = existing_netns()
    for n in netns_names():
        rows.append((n, "network namespace", "present" if n in have else "absent"))
    links = existing_links()
    for n, what in zip(nic_links(), ("interface for traffic", "interface left down")):
        rows.append((n, what, "present" if n in links else "absent"))
    fleet = labfleet.current()
    if fleet:
        addrs = labfleet.addresses(fleet["start"], fleet["count"], check=False)
        gs = labfleet.group_rows()
        rows.append(("fleet", f"{addrs[0]} .. {addrs[-1]} port {E['LAB_SSH_PORT']} ({len(addrs)} addresses)",
                     f"running ({sum(1 for g in gs if g[1])} of {len(gs)} sshd)"))
        for comp, pid, first, last in gs:
            rows.append((comp, f"{first} .. {last}", f"running (pid {pid})" if pid else "stopped"))
    else:
        rows.append(("fleet", f"from {E['LAB_FLEET_START']} (scripts/lab fleet up [COUNT])", "stopped"))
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
        "LAB_AUTHORIZED_KEYS": os.path.join(AUTH_KEYS, E["LAB_USER"]),
        "LAB_KNOWN_HOSTS": os.path.join(RUN, "known_hosts"),
        "LAB_SILENT": E["LAB_SILENT"], "LAB_REFUSED": E["LAB_REFUSED"],
        "LAB_PROXY_HOST": E["LAB_PROXY_HOST"], "LAB_PROXY_PORT": E["LAB_PROXY_PORT"],
        "LAB_PROXY_TARGET": s["target"], "LAB_PROXY_DELAY_MS": fmt_num(s["delay_ms"]),
        "LAB_PROXY_RATE": fmt_num(s["rate"]),
        "LAB_MYSQL_HOST": E["LAB_CONTROLLER"], "LAB_MYSQL_PORT": E["LAB_MYSQL_PORT"],
        "LAB_MYSQL_USER": E["LAB_MYSQL_USER"], "LAB_MYSQL_PWD": E["LAB_MYSQL_PWD"],
        "LAB_MYSQL_LOG": mysql_paths()["statements"],
        "LAB_WSSH_PORT": E["LAB_WSSH_PORT"],
        "LAB_RESET_PWD": E["LAB_RESET_PWD"],
        "LAB_RESET_PWD_HASH": hashlib.md5(E["LAB_RESET_PWD"].encode()).hexdigest(),
        "LAB_IPMI_ADMIN_PWD": E["LAB_IPMI_ADMIN_PWD"],
        "LAB_FIXTURE": current_fixture() or "",
        "LAB_LARGE": "1" if large_loaded() else "0",
        "LAB_ACCOUNT_SUMS": sums_file(),
        "LAB_SEG_NS": ns("seg"), "LAB_SEG_SELF": f"{E['LAB_SEG_NET']}.1",
        "LAB_SEG_PING_HOSTS": ",".join(x[1] for x in seg if x[3]),
        "LAB_SEG_SILENT_HOSTS": ",".join(x[1] for x in seg if not x[3] and not x[4]),
        "LAB_SEG_TCP_HOSTS": ",".join(x[1] for x in seg if not x[3] and x[4]),
        "LAB_SEG_UNUSED": f"{E['LAB_SEG_NET']}.9",
        "LAB_SEG_PORT_HOST": seg[0][1], "LAB_SEG_OPEN_PORTS": ",".join(map(str, seg[0][4])),
        "LAB_SEG_MACS": ",".join(f"{x[1]}={x[2]}" for x in seg),
        "LAB_SEG_NAMES": ",".join(f"{a}={n}" for a, n in seg_names()),
        "LAB_DHCP_SERVER_NS": ns("dhcps"), "LAB_DHCP_SERVER_IF": "eth0",
        "LAB_DHCP_SERVER_ADDR": f"{E['LAB_DHCP_NET']}.1", "LAB_DHCP_SERVER_MASK": "255.255.255.0",
        "LAB_DHCP_CLIENT_NS": ns("dhcpc"), "LAB_DHCP_CLIENT_IF": "eth0",
        "LAB_DHCP_CLIENT_MAC": "02:48:58:00:01:02",
        "LAB_UDHCPC_SCRIPT": os.path.join(LAB, "udhcpc.script"),
        "LAB_NIC_IF": nic_links()[0], "LAB_NIC_DOWN_IF": nic_links()[1],
        "LAB_NIC_NS": ns("mon"), "LAB_NIC_NS_IF": "eth0",
    }
    fleet = labfleet.running()
    addrs = labfleet.addresses(fleet["start"], fleet["count"], check=False) if fleet else []
    v.update({
        "LAB_FLEET_START": fleet["start"] if fleet else E["LAB_FLEET_START"],
        "LAB_FLEET_COUNT": str(len(addrs)), "LAB_FLEET_LAST": addrs[-1] if addrs else "",
        "LAB_FLEET_KNOWN_HOSTS": labfleet.known_hosts_file(), "LAB_FLEET_HOSTS": labfleet.hosts_file(),
    })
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
                 ("b_colour", "(255, 255, 255)"), ("download_path", os.path.join(d, "harbixdownload")),
                 # The lab's hosts are trusted on first use: a program run against the lab
                 # (and the tests that drive it) must not stop at a host-key question.
                 ("host_key_checking", "accept-new")]),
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
    lab_lock()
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
    lab_lock()
    if args == ["stop"]:
        say("database " + ("stopped" if stop_component("mysql", grace=30.0) else "was not running"))
    elif args == ["start"]:
        if start_db():
            wait_db()
            say("database started")
        else:
            say("database already running")
    elif len(args) == 2 and args[0] == "log" and args[1] in ("on", "off"):
        if not read_pid("mysql"):
            raise LabError("the database is not running (scripts/lab up, or scripts/lab db start)")
        path = statement_log(args[1] == "on")
        say(f"statement log on, emptied: {path}" if args[1] == "on" else f"statement log off (kept in {path})")
    elif args == ["reload"]:
        # The whole small fixture again (schema included), with the node set that was loaded.
        if not read_pid("mysql"):
            raise LabError("the database is not running (scripts/lab up, or scripts/lab db start)")
        which = current_fixture() or "A"
        load_fixture(which)
        say(f"database reloaded: schema and fixture, node set {which}")
    elif len(args) == 2 and args[0] == "large" and args[1] in ("on", "off"):
        if not read_pid("mysql"):
            raise LabError("the database is not running (scripts/lab up, or scripts/lab db start)")
        set_large(args[1] == "on")
        say("large fixture " + ("loaded (20000 users, 2000 scenes, 5000 desktops)" if args[1] == "on"
                                else "removed"))
    else:
        raise LabError("usage: scripts/lab db stop|start|reload|large on|off|log on|off")
    return 0


def cmd_fixture(args):
    lab_lock()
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
    lab_lock()
    usage = ("usage: scripts/lab proxy [DELAY_MS [TARGET_HOST:PORT]] [--rate BYTES_PER_S]   (settings not given "
             "are kept; --rate 0 lifts the cap)")
    s = proxy_settings()
    args = list(args)
    if "--rate" in args:
        i = args.index("--rate")
        try:
            s["rate"] = float(args[i + 1])
        except (IndexError, ValueError):
            raise LabError(usage)
        if s["rate"] < 0:
            raise LabError(usage)
        del args[i:i + 2]
    if len(args) > 2:
        raise LabError(usage)
    if args:
        try:
            s["delay_ms"] = float(args[0])
        except ValueError:
            raise LabError(usage)
    if len(args) > 1:
        s["target"] = args[1]
    os.makedirs(STATE, exist_ok=True)
    with open(os.path.join(STATE, "proxy.json"), "w") as f:
        json.dump(s, f)
    stop_component("proxy")
    start_proxy()
    if not wait_open(E["LAB_PROXY_HOST"], int(E["LAB_PROXY_PORT"]), 10):
        raise LabError("the delay proxy did not come up; see " + os.path.join(LOGS, "proxy.log"))
    say("proxy " + proxy_text(s))
    return 0


def cmd_net(args):
    lab_lock()
    if args == ["up"]:
        require_tools()
        os.makedirs(STATE, exist_ok=True)
        say("network namespaces " + ("created" if net_up() else "already present"))
    elif args == ["down"]:
        say("network namespaces " + ("removed" if net_down() else "were not present"))
    else:
        raise LabError("usage: scripts/lab net up|down")
    return 0


def cmd_nic(args):
    if len(args) != 2 or args[0] not in ("rx", "tx") or not args[1].isdigit():
        raise LabError("usage: scripts/lab nic rx|tx BYTES   (the received or transmitted bytes of "
                       f"{nic_links()[0]} grow by BYTES)")
    if nic_links()[0] not in existing_links():
        raise LabError("the lab's interfaces are not there (scripts/lab up, or scripts/lab net up)")
    frames = [sys.executable, os.path.join(LAB, "tcptool.py"), "frames"]
    if args[0] == "rx":
        run(["ip", "netns", "exec", ns("mon")] + frames + ["eth0", args[1]], capture_output=True)
    else:
        run(frames + [nic_links()[0], args[1]], capture_output=True)
    return 0


COMMANDS = {"up": cmd_up, "down": cmd_down, "status": cmd_status, "env": cmd_env, "config": cmd_config,
            "host": cmd_host, "db": cmd_db, "fixture": cmd_fixture, "proxy": cmd_proxy, "net": cmd_net,
            "nic": cmd_nic, "fleet": cmd_fleet}


def main(argv):
    if not argv or argv[0] not in COMMANDS:
        print(__doc__.strip() + "\n\nusage: scripts/lab up|down|status|env|config DIR|host stop|start NAME|"
              "db stop|start|reload|large on|off|log on|off|fixture A|B|\n       proxy [DELAY_MS [HOST:PORT]] [--rate BYTES_PER_S]|"
              "net up|down|nic rx|tx BYTES|fleet up [COUNT]|fleet down", file=sys.stderr)
        return 2
    try:
        check_run_folder()
        return COMMANDS[argv[0]](argv[1:]) or 0
    except BrokenPipeError:  # a reader such as `grep -q` stopped reading
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
    except LabError as e:
        print(f"lab: error: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("lab: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
