"""What a lab host holds: accounts, homes, sshd configuration, the platform's command shims
and their data, logs, libvirt files and the storage node's bcache devices."""
import hashlib
import json
import os
import shlex
import shutil

from labcommon import E, AUTH_KEYS, KEYS, LAB, RUN, HOSTS_DIR, LOGS, BASE_SHIMS, PLATFORM_SHIMS, hosts, nic_links, run

# ----------------------------------------------------------------------------- keys and accounts

def ensure_test_keys_file():
    """The file of keys tests authorise for the lab user: root's, readable by everyone, so that
    sshd's strict modes take it; kept across down/up like the keys."""
    os.makedirs(AUTH_KEYS, mode=0o755, exist_ok=True)
    os.chmod(AUTH_KEYS, 0o755)
    path = os.path.join(AUTH_KEYS, E["LAB_USER"])
    if not os.path.exists(path):
        open(path, "a").close()
    os.chmod(path, 0o644)


def ensure_keys():
    os.makedirs(KEYS, mode=0o700, exist_ok=True)
    ensure_test_keys_file()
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


HOST_LOCALE = "C.UTF-8"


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
        f.write("# PAM for the lab's sshd: local accounts from the host's own files only; the\n"
                "# system locale for every session, as an installed server sets it.\n"
                "auth     required pam_unix.so\n"
                "account  required pam_unix.so\n"
                "password required pam_unix.so sha512\n"
                "session  required pam_unix.so\n"
                "session  required pam_env.so readenv=1 envfile=/etc/default/locale\n")
    # C.UTF-8 comes with the C library, so it exists without any locale package.
    os.makedirs(os.path.join(etc, "default"), exist_ok=True)
    with open(os.path.join(etc, "default", "locale"), "w") as f:
        f.write(f"LANG={HOST_LOCALE}\n")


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
        f"AuthorizedKeysFile .ssh/authorized_keys {AUTH_KEYS}/%u",
        "PermitRootLogin " + ("yes" if h["role"] == "client" else "no"),
        f"AllowUsers {users}",
        "PrintMotd no",
        "PrintLastLog no",
        "UseDNS no",
        "MaxStartups 200:30:400",
        "MaxSessions 100",
        "LoginGraceTime 120",
        "AcceptEnv LANG LC_*",
        "Subsystem sftp /usr/local/bin/lab-sftp-server",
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
    # Virtual and memory-backed devices (zram like loop) stand for no disk of a node.
    names = [n for n in names if not n.startswith(("loop", "ram", "zram", "sr", "dm-", "md", "nbd"))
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


# A node whose data disks are not mounted: no /opt/ssd, no /opt/sata (the cluster monitor's
# "错误" for a node it finds no disks on).
NO_DATA_DISKS = {"compute3"}


def disks(h):
    devs = real_block_devices()
    out = []
    mounts = ["", ""] if h["name"] in NO_DATA_DISKS else ["/opt/ssd", "/opt/sata"]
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


def data_fs(h):
    if h["name"] in NO_DATA_DISKS:
        return {}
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


def nics(h):
    """Link settings ethtool reports per interface ("*": any interface not named). The lab's
    interface that is left down is a copper port; whether a link is detected comes from the
    interface's real state."""
    main = ({"port": "FIBRE", "speed": "10000Mb/s"} if h["role"] == "compute"
            else {"port": "Twisted Pair", "speed": "1000Mb/s"})
    return {"*": main, nic_links()[0]: main, nic_links()[1]: {"port": "Twisted Pair", "speed": "1000Mb/s"}}


def host_json(h):
    server = h["role"] != "client"
    d = {"name": h["name"], "hostname": h["hostname"], "address": h["addr"], "role": h["role"],
         "controller": E["LAB_CONTROLLER"], "docker_port": int(E["LAB_DOCKER_PORT"]),
         "disks": disks(h), "data_fs": data_fs(h), "fake_sys_block": h["role"] == "compute",
         "versions": {"glusterfs": "7.9-1.ky10", "bcache": "1.0"},
         "nics": nics(h)}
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
        "chassis": {"power": "on", "bootdev": "none", "persistent": False, "valid": False},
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
    for sub in ("var_log", "opt", "tmp", "etc_work", "usr_upper", "usr_work", "var_upper", "var_work"):
        os.makedirs(os.path.join(hd, sub), exist_ok=True)
    os.chmod(os.path.join(hd, "tmp"), 0o1777)
    if h["name"] not in NO_DATA_DISKS:
        for sub in ("opt/ssd", "opt/sata"):
            os.makedirs(os.path.join(hd, sub), exist_ok=True)
        with open(os.path.join(hd, "opt", "ssd", "README"), "w") as f:
            f.write("local SSD storage of " + h["hostname"] + "\n")
    if h["role"] != "client":
        log_files(h, hd)
        libvirt_files(h, hd)
    if h["role"] == "compute":
        sys_block(h, hd)
    with open(os.path.join(hd, "host.env"), "w") as f:
        f.write(f"LAB_HOSTNAME={shlex.quote(h['hostname'])}\n"
                f"LAB_SSHD_LOG={shlex.quote(os.path.join(LOGS, 'sshd-' + h['name'] + '.log'))}\n")

