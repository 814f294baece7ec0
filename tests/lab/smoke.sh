#!/usr/bin/env bash
# Smoke test of the lab (scripts/lab up must have run): real OpenSSH logins to every host with
# every account, su to root, the platform commands in the forms the program parses, writes that
# persist, the database, the faults and the network namespaces.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
lab=$repo/scripts/lab
pty=$here/ptyssh.py

if ! "$lab" status >/dev/null; then
  echo "lab smoke: the lab is not up (run scripts/lab up first)" >&2
  exit 1
fi
while IFS= read -r line; do export "${line?}"; done < <("$lab" env)
# Whatever happens below, leave the lab as the other tests expect it (put_back, defined once
# the helpers are, puts back what the checks write on the hosts).
restore() {
  "$lab" db log off >/dev/null 2>&1
  "$lab" proxy "$LAB_PROXY_DELAY_MS" "$LAB_PROXY_TARGET" --rate "$LAB_PROXY_RATE" >/dev/null 2>&1
  "$lab" db start >/dev/null 2>&1
  "$lab" host start compute3 >/dev/null 2>&1
  "$lab" fixture "${LAB_FIXTURE:-A}" >/dev/null 2>&1
  declare -F put_back >/dev/null && put_back >/dev/null 2>&1
  rm -rf "${tmp:-}"
}
trap restore EXIT
tmp=$(mktemp -d)

failures=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
# expect NAME ACTUAL WANTED: exact comparison of two texts.
expect() {
  if [ "$2" == "$3" ]; then pass "$1"; else fail "$1"; printf '     wanted: %q\n     got:    %q\n' "$3" "$2"; fi
}
# expect_match NAME TEXT REGEX (extended, whole text searched line by line).
expect_match() {
  if grep -Eq -- "$3" <<<"$2"; then pass "$1"; else fail "$1"; printf '     no line matching %s in:\n%s\n' "$3" "$2" | head -20; fi
}

# No locale (or other) variables go along, as the program sends none.
sshopts=(-o UserKnownHostsFile="$LAB_KNOWN_HOSTS" -o StrictHostKeyChecking=yes -o ConnectTimeout=5
         -o LogLevel=ERROR -o NumberOfPasswordPrompts=1 -o 'SendEnv=-*')
# pw_ssh PASSWORD_VARIABLE USER HOST PORT COMMAND: password login; the password stays in the environment.
pw_ssh() {
  local var=$1 user=$2 host=$3 port=$4; shift 4
  SSHPASS=${!var} sshpass -e ssh -n "${sshopts[@]}" -o PubkeyAuthentication=no -p "$port" "$user@$host" "$@"
}
key_ssh() {
  local user=$1 host=$2 port=$3; shift 3
  ssh -n "${sshopts[@]}" -o BatchMode=yes -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no \
      -i "$LAB_USER_KEY" -p "$port" "$user@$host" "$@"
}
root_ssh() { local host=$1; shift; pw_ssh LAB_ROOT_PWD root "$host" "$LAB_DOCKER_PORT" "$@"; }
vdi_ssh() { local host=$1; shift; pw_ssh LAB_VDI_USER_PWD "$LAB_VDI_USER" "$host" "$LAB_SSH_PORT" "$@"; }
sql() { MYSQL_PWD=$LAB_MYSQL_PWD mysql -h "$LAB_MYSQL_HOST" -P "$LAB_MYSQL_PORT" -u "$LAB_MYSQL_USER" \
          --default-character-set=utf8 -N -B --connect-timeout=5 -e "$1" 2>&1; }

# What the checks below write on the hosts, taken first and put back at the end: compute1's
# write-back threshold of bcache1, compute3's BMC (LAN settings, user passwords), the admin
# file written on the controller.
saved_wb=$(root_ssh "$LAB_COMPUTE1" 'cat /sys/block/bcache1/bcache/writeback_percent')
root_ssh "$LAB_COMPUTE3" 'cp -p /usr/local/etc/lab/ipmi.json /root/.lab-smoke-ipmi.json'
saved_lan=$(root_ssh "$LAB_COMPUTE3" 'ipmitool lan print')
put_back() {
  [[ "${saved_wb:-}" =~ ^[0-9]+$ ]] && root_ssh "$LAB_COMPUTE1" "echo $saved_wb >/sys/block/bcache1/bcache/writeback_percent"
  root_ssh "$LAB_COMPUTE3" 'if [ -f /root/.lab-smoke-ipmi.json ]; then mv /root/.lab-smoke-ipmi.json /usr/local/etc/lab/ipmi.json; fi'
  root_ssh "$LAB_CONTROLLER" 'rm -f /root/admin.src'
}

servers=("$LAB_CONTROLLER" "$LAB_COMPUTE1" "$LAB_COMPUTE2" "$LAB_COMPUTE3")
all_hosts=("${servers[@]}" "$LAB_CLIENT")
names=("$LAB_CONTROLLER_NAME" "$LAB_COMPUTE1_NAME" "$LAB_COMPUTE2_NAME" "$LAB_COMPUTE3_NAME" "$LAB_CLIENT_NAME")

echo "== logins: every host with every documented account"
for i in "${!all_hosts[@]}"; do
  h=${all_hosts[$i]}
  expect "$h: $LAB_VDI_USER by password on $LAB_SSH_PORT" "$(vdi_ssh "$h" 'id -un; hostname')" "$LAB_VDI_USER"$'\n'"${names[$i]}"
  expect "$h: $LAB_USER by password on $LAB_SSH_PORT" "$(pw_ssh LAB_USER_PWD "$LAB_USER" "$h" "$LAB_SSH_PORT" 'id -un')" "$LAB_USER"
  expect "$h: $LAB_USER by key on $LAB_SSH_PORT" "$(key_ssh "$LAB_USER" "$h" "$LAB_SSH_PORT" 'id -un')" "$LAB_USER"
done
for h in "${servers[@]}"; do
  expect "$h: root on the container port $LAB_DOCKER_PORT" "$(root_ssh "$h" 'id -u')" "0"
  pw_ssh LAB_ROOT_PWD root "$h" "$LAB_SSH_PORT" true 2>/dev/null
  expect "$h: root refused on port $LAB_SSH_PORT" "$?" "5"
  pw_ssh LAB_VDI_USER_PWD "$LAB_VDI_USER" "$h" "$LAB_DOCKER_PORT" true 2>/dev/null
  expect "$h: $LAB_VDI_USER refused on the container port" "$?" "5"
done
expect "client: root on port $LAB_SSH_PORT" "$(pw_ssh LAB_CLIENT_ROOT_PWD root "$LAB_CLIENT" "$LAB_SSH_PORT" 'id -u')" "0"
pw_ssh LAB_ROOT_PWD root "$LAB_CLIENT" "$LAB_SSH_PORT" true 2>/dev/null
expect "client: the servers' root password does not open the client" "$?" "5"

echo "== the hosts' locale: UTF-8, as installed servers have"
for h in "${all_hosts[@]}"; do
  expect "$h: a login shell's charmap" "$(vdi_ssh "$h" '$SHELL -lc "locale charmap"')" "UTF-8"
done
# Python would give its children a UTF-8 LC_CTYPE of its own in the C locale: not here.
typed=$(SSHPASS=$LAB_USER_PWD PYTHONCOERCECLOCALE=0 "$pty" 'expect:$ ' 'send:echo typed-' 'contains:typed-' \
        'send:你' 'send:好' 'send:\n' 'expect:$ ' print -- sshpass -e ssh -tt "${sshopts[@]}" \
        -o PubkeyAuthentication=no "$LAB_USER@$LAB_CONTROLLER" | tr -d '\r' | sed -n 2p)
expect "the shell's line editor keeps Chinese typed one key at a time" "$typed" "typed-你好"

echo "== su to root with the lab's root password, prompts"
su_run() {  # su_run HOST ROOT_PASSWORD_VARIABLE COMMAND: VDI user login, LANG=C su, command, output
  SSHPASS=$LAB_VDI_USER_PWD "$pty" 'expect:$ ' 'send:LANG=C su\n' 'expect::' "sendenv:$2" 'expect:# ' \
    "send:$3\n" 'expect:# ' print -- sshpass -e ssh -tt "${sshopts[@]}" -o PubkeyAuthentication=no \
    -p "$LAB_SSH_PORT" "$LAB_VDI_USER@$1" | tr -d '\r' | sed -n 2p
}
for h in "${servers[@]}"; do
  expect "$h: su gives a root shell" "$(su_run "$h" LAB_ROOT_PWD 'id -u')" "0"
done
expect "client: su with the client's root password" "$(su_run "$LAB_CLIENT" LAB_CLIENT_ROOT_PWD 'id -u')" "0"

echo "== platform commands on the controller"
attr=$(root_ssh "$LAB_CONTROLLER" 'orvo-config-controller --make_src > /root/admin.src; source /root/admin.src; nova show e741a0c3-6f5d-4249-b081-2d3e4f5a6b06 | grep ATTR')
expect "nova show: host attribute on line 1" "$(sed -n 1p <<<"$attr" | cut -d'|' -f3 | xargs)" "$LAB_CONTROLLER_NAME"
expect "nova show: instance name on line 3" "$(sed -n 3p <<<"$attr" | cut -d'|' -f3 | xargs)" "instance-00000006"
root_ssh "$LAB_CONTROLLER" 'env -u OS_AUTH_URL nova show e741a0c3-6f5d-4249-b081-2d3e4f5a6b06' >/dev/null 2>&1
expect "nova needs the admin environment" "$?" "1"
expect "rpm and modinfo versions" \
  "$(vdi_ssh "$LAB_CONTROLLER" "rpm -qa|grep glusterfs-server;modinfo bcache | grep version| head -1 | awk '{print \$2}'")" \
  $'glusterfs-server-7.9-1.ky10.x86_64\n1.0'
logs=$(vdi_ssh "$LAB_CONTROLLER" 'for f in /var/log/vdi/compute.log /var/log/vdi/kelpa-agent.log /var/log/vdi/db.log /etc/brann/log/brannconsole.log /etc/brann/log/init.log /etc/brann/log/console_init.log /etc/brann/log/console_standalone.log; do echo "$f $(grep -c ERROR "$f") $(grep -c WARNING "$f")"; done')
expect "seven log files, each with ERROR and WARNING lines" "$(awk '$2 > 0 && $3 > 0' <<<"$logs" | wc -l)" "7"
expect "a log ends in ERROR without a line end" "$(vdi_ssh "$LAB_CONTROLLER" 'tail -c 5 /var/log/vdi/db.log')" "ERROR"
expect "request ids can be filtered" "$(vdi_ssh "$LAB_CONTROLLER" "grep --text 'req-' /var/log/vdi/compute.log | wc -l")" "40"
jobs=$(vdi_ssh "$LAB_CONTROLLER" 'timeout 3 tl /var/log/vdi/vdi-scheduler.log | grep "job-13 "')
expect_match "tl follows the scheduler log (job-13 failed)" "$jobs" '^2026-12-14 10:10:31,870 ERROR \[vdi-scheduler\] job-13 '
expect_match "domain XML of the desktop on the controller" \
  "$(root_ssh "$LAB_CONTROLLER" 'cat /etc/libvirt/qemu/instance-00000006.xml')" '^  <name>instance-00000006</name>$'
expect_match "QEMU log of the desktop on the controller" \
  "$(root_ssh "$LAB_CONTROLLER" 'cat /var/log/libvirt/qemu/instance-00000006.log')" 'qemu-kvm -name guest=instance-00000006'

echo "== the node's Python console"
vnc_reply() {  # prints the interpreter's reply line to the console query
  sed -n 2p | tr -d '\r'
}
query="c.compute.get_instance_vnc_console('e741a0c3-6f5d-4249-b081-2d3e4f5a6b06')"
reply=$(SSHPASS=$LAB_ROOT_PWD "$pty" 'expect:# ' 'send:python\n' 'expect:>>> ' \
  'send:from nimbroclient.client import client as c\n' 'expect:>>> ' "send:$query\n" 'expect:>>> ' print \
  'send:python\n' 'expect:>>> ' -- sshpass -e ssh -tt "${sshopts[@]}" -o PubkeyAuthentication=no \
  -p "$LAB_DOCKER_PORT" "root@$LAB_CONTROLLER" | vnc_reply)
expect_match "console reply (container login: https)" "$reply" \
  "^\{u'console': \{u'type': u'novnc', u'url': u'https://$LAB_CONTROLLER:6080/vnc_lite.html\?token=[0-9a-f]{32}', u'password': u'[0-9a-f]{8}', u'port': [0-9]+\}\}$"
reply=$(SSHPASS=$LAB_VDI_USER_PWD "$pty" 'expect:$ ' 'send:LANG=C su\n' 'expect::' sendenv:LAB_ROOT_PWD 'expect:# ' \
  'send:python\n' 'expect:>>> ' 'send:from nimbroclient.client import client as c\n' 'expect:>>> ' \
  "send:$query\n" 'expect:>>> ' print -- sshpass -e ssh -tt "${sshopts[@]}" -o PubkeyAuthentication=no \
  -p "$LAB_SSH_PORT" "$LAB_VDI_USER@$LAB_COMPUTE1" | vnc_reply)
expect_match "console reply (VDI user and su: http)" "$reply" "u'url': u'http://$LAB_CONTROLLER:6080/"

echo "== storage nodes: gluster, bcache, disks"
expect_match "gluster pool list" "$(root_ssh "$LAB_COMPUTE1" 'gluster pool list')" $'^[0-9a-f-]{36}\tlocalhost\tConnected $'
expect "gluster pool list: header and three peers" "$(root_ssh "$LAB_COMPUTE1" 'gluster pool list | wc -l')" "4"
status=$(root_ssh "$LAB_COMPUTE3" 'gluster volume status')
expect_match "gluster volume status" "$status" "^Brick $LAB_COMPUTE3:/gluster/brick2/gv1 +N/A +0 +N +N/A$"
bcache_cmd="lsblk -no NAME,MOUNTPOINT;echo '---split---';cat /sys/block/bcache*/bcache/dirty_data;echo '---split---';cat /sys/block/bcache*/bcache/cache/cache_available_percent;echo '---split---';cat /sys/block/bcache*/bcache/cache/stats_hour/cache_hit_ratio;echo '---split---';cat /sys/block/bcache*/bcache/writeback_percent"
out=$(vdi_ssh "$LAB_COMPUTE3" "$bcache_cmd")
expect "bcache read: five sections" "$(grep -c -- '---split---' <<<"$out")" "4"
expect "bcache read: the unmounted brick" "$(grep -A1 '^sdc *$' <<<"$out" | tail -1 | xargs)" "└─bcache1"
expect "bcache read: write-back thresholds" "$(awk '/---split---/{n++; next} n==4' <<<"$out")" $'40\n10'
root_ssh "$LAB_COMPUTE1" 'echo 35 >/sys/block/bcache1/bcache/writeback_percent'
expect "writeback_percent write shows in a later read" \
  "$(vdi_ssh "$LAB_COMPUTE1" 'cat /sys/block/bcache*/bcache/writeback_percent')" $'10\n35'
dfout=$(vdi_ssh "$LAB_COMPUTE2" "df -h /opt/ssd /opt/sata | tail -2 | awk '{print \$1}'")
expect_match "df names the SSD and SATA devices" "$dfout" '^/dev/'
for dev in $dfout; do
  expect_match "$dev has I/O figures in /proc/diskstats" \
    "$(vdi_ssh "$LAB_COMPUTE2" "cat /proc/diskstats | grep \"${dev##*/} \" | awk '{print \$13}'")" '^[0-9]+$'
done
ssd=$(sed -n 1p <<<"$dfout"); ssd=${ssd##*/}
sample="top -bn1 | grep 'Cpu(s)' | awk '{print \$8}' && free | grep Mem | awk '{print (\$2-\$7)/\$2 * 100}' && cat /proc/diskstats | grep \"$ssd \" | awk '{print \$13}' && date +%s%3N"
expect "cluster sampling command gives four lines" "$(vdi_ssh "$LAB_COMPUTE2" "$sample" | wc -l)" "4"
basic="lsblk | sed 's/├─//g' |sed 's/└─//g' |sed '1d' | awk '{print \$1,\$7}';echo '-separate-';uname -r;echo '-separate-';LANG=c lscpu | grep -E 'Model name|Socket\(s\)|Core\(s\)|Thread\(s\)';echo '-separate-';lspci | grep -i Ethernet;echo '-separate-';lsscsi"
out=$(vdi_ssh "$LAB_COMPUTE1" "$basic")
expect "system information: five sections" "$(grep -c -- '-separate-' <<<"$out")" "4"
expect_match "system information: block devices with mount points" "$out" '^bcache0 /gluster/brick1$'
expect "system information: two Ethernet controllers" "$(grep -c 'Ethernet controller: Intel' <<<"$out")" "2"
expect_match "system information: SCSI devices" "$out" '^\[1:0:0:0\] +disk +ATA +ST4000NM0035-1V4 +TN04 +/dev/sdb$'
ethtool_lines() { vdi_ssh "$1" "ethtool $2 | grep -E 'Speed|Port|Link detected'"; }
expect "ethtool: speed, port and link" "$(ethtool_lines "$LAB_COMPUTE1" "$LAB_NIC_IF")" \
  $'\tSpeed: 10000Mb/s\n\tPort: FIBRE\n\tLink detected: yes'
expect "ethtool on the controller: twisted pair" "$(ethtool_lines "$LAB_CONTROLLER" "$LAB_NIC_IF")" \
  $'\tSpeed: 1000Mb/s\n\tPort: Twisted Pair\n\tLink detected: yes'
expect "ethtool of the interface that is down" "$(ethtool_lines "$LAB_COMPUTE1" "$LAB_NIC_DOWN_IF")" \
  $'\tSpeed: Unknown!\n\tPort: Twisted Pair\n\tLink detected: no'
vdi_ssh "$LAB_COMPUTE1" "ethtool no-such-if" >/dev/null 2>&1
expect "ethtool of an interface that does not exist fails" "$?" "1"

echo "== the monitors' views"
# The interface's received and transmitted bytes as the system monitor reads them.
counters() { vdi_ssh "$LAB_COMPUTE2" "cat /proc/net/dev | awk '{print \$1,\$2,\$10}'" | awk -v i="$LAB_NIC_IF:" '$1 == i {print $2, $3}'; }
before=$(counters)
"$lab" nic rx 100000 && "$lab" nic tx 4321
after=$(counters)
expect "the hosts see $LAB_NIC_IF in /proc/net/dev, its counters moved by the bytes sent" \
  "$(awk -v b="$before" 'BEGIN {split(b, x, " ")} {print $1 - x[1], $2 - x[2]}' <<<"$after")" "100000 4321"
out=$(vdi_ssh "$LAB_CONTROLLER" "lsblk; lsblk -no NAME,MOUNTPOINT; df /opt/ssd /opt/sata | tail -2 | awk '{print \$1}'")
expect "the disk views: two data file systems" "$(grep -c '^/dev/' <<<"$out")" "2"
expect "... and no zram device (left out like loop devices)" "$(grep -c zram <<<"$out")" "0"
expect "compute3 has no data disks: df finds neither" \
  "$(vdi_ssh "$LAB_COMPUTE3" "df -h /opt/ssd /opt/sata | tail -2 | awk '{print \$1}'" 2>/dev/null)" ""
expect "... and says why" "$(vdi_ssh "$LAB_COMPUTE3" 'df -h /opt/ssd /opt/sata' 2>&1)" \
  $'df: /opt/ssd: No such file or directory\ndf: /opt/sata: No such file or directory'
expect "... and lsblk mounts nothing under /opt" "$(vdi_ssh "$LAB_COMPUTE3" 'lsblk -no NAME,MOUNTPOINT' | grep -c ' /opt/')" "0"

echo "== the other forms of the platform commands"
# host | command (as root) | a line the output must have
while IFS='|' read -r host cmd want; do
  if [ "$host" == "$LAB_CLIENT" ]; then
    out=$(pw_ssh LAB_CLIENT_ROOT_PWD root "$host" "$LAB_SSH_PORT" "$cmd" 2>&1)
  else
    out=$(root_ssh "$host" "$cmd" 2>&1)
  fi
  expect_match "$cmd" "$out" "$want"
done <<EOF
$LAB_CONTROLLER|source <(orvo-config-controller --make_src); nova list|^\\| 3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01 \\| tpl-win10-edu +\\| ACTIVE
$LAB_CONTROLLER|rpm -q glusterfs-server bcache-tools|^bcache-tools-1\\.0\\.8-3\\.ky10\\.x86_64$
$LAB_CONTROLLER|modinfo nosuchmodule|^modinfo: ERROR: Module nosuchmodule not found\\.$
$LAB_CONTROLLER|gluster pool list|^Connection failed\\. Please check if gluster daemon is operational\\.$
$LAB_COMPUTE2|gluster volume info|^Brick4: $LAB_COMPUTE2:/gluster/brick2/gv0$
$LAB_COMPUTE2|gluster --version|^glusterfs 7\\.9$
$LAB_COMPUTE2|lsscsi|^\\[3:0:0:0\\] +disk +ATA +INTEL SSDSC2KG96 +0DV1 +/dev/sde$
$LAB_COMPUTE2|df -h /|^Filesystem +Size +Used +Avail +Use% +Mounted on$
$LAB_CLIENT|lspci|^01:00\\.0 Ethernet controller: Realtek
EOF

echo "== ipmitool: reads and writes that persist"
expect_match "fru print" "$(root_ssh "$LAB_COMPUTE2" 'ipmitool fru print')" '^ Product Name +: SYS-2029U-TR4$'
expect "sdr list: name | value | status" "$(root_ssh "$LAB_COMPUTE2" 'ipmitool sdr list' | awk -F'|' 'NF >= 3' | wc -l)" "12"
expect_match "sel list" "$(root_ssh "$LAB_COMPUTE2" 'ipmitool sel list')" '^ +1 \| 11/20/2026 \| 03:14:07 \| Power Supply'
expect_match "user list" "$(root_ssh "$LAB_COMPUTE2" 'ipmitool user list 1')" \
  '^2   ADMIN            false   false      true       ADMINISTRATOR$'
root_ssh "$LAB_COMPUTE3" 'ipmitool lan set 1 ipsrc static && ipmitool lan set 1 ipaddr 10.10.10.213 && ipmitool lan set 1 netmask 255.255.0.0 && ipmitool lan set 1 defgw ipaddr 10.10.0.254' >/dev/null
expect "lan set shows in a later lan print" \
  "$(root_ssh "$LAB_COMPUTE3" 'ipmitool lan print' | grep -E '^(IP Address|Subnet Mask|Default Gateway IP)')" \
  $'IP Address Source       : Static Address\nIP Address              : 10.10.10.213\nSubnet Mask             : 255.255.0.0\nDefault Gateway IP      : 10.10.0.254'
root_ssh "$LAB_COMPUTE3" 'ipmitool lan set 1 ipsrc dhcp' >/dev/null
expect_match "lan set ipsrc dhcp" "$(root_ssh "$LAB_COMPUTE3" 'ipmitool lan print')" '^IP Address Source +: DHCP Address$'
root_ssh "$LAB_COMPUTE3" "ipmitool user set password 3 'new pass'\"'\"'word'" >/dev/null
expect "user set password keeps the whole password" \
  "$(root_ssh "$LAB_COMPUTE3" "ipmitool user test 3 16 'new pass'\"'\"'word'")" "Success"
vdi_ssh "$LAB_COMPUTE3" 'ipmitool lan print' >/dev/null 2>&1
expect "ipmitool needs root" "$?" "1"

echo "== database"
expect "controller also a compute node (fixture A)" \
  "$(sql "select ip from orvo.nodes where role='compute' and ip in(select ip from orvo.nodes where deleted=0 and role='controller')")" "$LAB_CONTROLLER"
expect "compute nodes grouped by address" \
  "$(sql "select ip from orvo.nodes where deleted=0 and role='compute' group by ip order by ip" | wc -l)" "4"
"$lab" fixture B >/dev/null
expect "fixture B: controller is not a compute node" \
  "$(sql "select count(*) from orvo.nodes where role='compute' and ip in(select ip from orvo.nodes where deleted=0 and role='controller')")" "0"
expect "fixture B: the controller's desktop moved to a compute node" \
  "$(sql "select host from nova.instances where uuid='e741a0c3-6f5d-4249-b081-2d3e4f5a6b06'")" "$LAB_COMPUTE1_NAME"
"$lab" fixture A >/dev/null
expect "fixture A again" "$(sql "select count(*) from orvo.nodes where role='compute' and ip='$LAB_CONTROLLER'")" "1"
expect "templates of every listed type code" "$(sql "select group_concat(distinct type_code order by type_code) from brann_console.images where deleted=0 and type_code<5")" "1,2,3,4"
expect "instances with one, two and three volumes" \
  "$(sql "select group_concat(n order by n) from (select count(*) n from nova.block_device_mapping where deleted=0 group by instance_uuid) t" | tr ',' '\n' | sort -u | xargs)" "1 2 3"
expect "a volume without image" "$(sql "select count(*) from nova.block_device_mapping where deleted=0 and image_id is null")" "2"
expect "scheduler jobs, newest first" "$(sql "select id from brann_console.task_scheduledtask ORDER BY id DESC limit 50" | sed -n '1p;50p' | xargs)" "60 11"
expect "bricks with cache devices" "$(sql 'select count(*) from brann_console.glusterfs_storage_device as a INNER JOIN brann_console.host_extra as b INNER JOIN brann_console.glusterfs_cache_device as c where a.node_id=b.id and a.deleted=0 and a.cache_id=c.id')" "6"
expect "personal users" "$(sql 'select name from brann_console.user_edu where deleted=0 and role<3 order by id DESC' | paste -sd,)" "vemu-locked,陈'明,zhaoliu,o'brien,lisi,zhangsan"
expect "teaching scenes with classrooms" "$(sql "select m.name, p.name from brann_console.mode m join brann_console.pool p on p.id=m.pool_id where m.deleted=0 and m.product_type='vdi' order by m.id desc")" $'305\'实训\t305实验室\n软件实训\t202机房\n计算机一班\t101教室'
sql "update brann_console.images set status='alive' where name='uos-lab'; commit" >/dev/null
expect "deskora may write" "$(sql "select status from brann_console.images where name='uos-lab'")" "alive"
sql "update brann_console.images set status='error' where name='uos-lab'; commit" >/dev/null
# The statement log: what one connection sent, in order, commits included; nothing from before
# `on` or after `off`.
statements() {  # statements MARKER: the statements of the connection that sent the marker
  awk -F'\t' -v m="$1" '{split($(NF-1), w, " "); id = w[1]; cmd = w[2]; if (cmd == "Query") q[++n] = id SUBSEP $NF}
    END {for (i = 1; i <= n; i++) {split(q[i], p, SUBSEP); if (index(p[2], m)) mine = p[1]}
         for (i = 1; i <= n; i++) {split(q[i], p, SUBSEP); if (p[1] == mine) print p[2]}}' "$LAB_MYSQL_LOG"
}
sql "select 'lab-smoke-before-$$'" >/dev/null
"$lab" db log on >/dev/null
sql "select 'lab-smoke-$$'; start transaction; update brann_console.images set status='error' where name='uos-lab'; commit" >/dev/null
"$lab" db log off >/dev/null
sql "select 'lab-smoke-after-$$'" >/dev/null
expect "the statement log has what a connection sent, commits included" "$(statements "lab-smoke-$$")" \
  "select 'lab-smoke-$$'"$'\n'"start transaction"$'\n'"update brann_console.images set status='error' where name='uos-lab'"$'\n'"commit"
expect "... and nothing from before it was switched on or after it was switched off" \
  "$(grep -c -e "lab-smoke-before-$$" -e "lab-smoke-after-$$" "$LAB_MYSQL_LOG")" "0"

echo "== faults"
"$lab" host stop compute3 >/dev/null
out=$(vdi_ssh "$LAB_COMPUTE3" true 2>&1)
expect_match "a stopped host refuses" "$out" 'Connection refused'
"$lab" host start compute3 >/dev/null
expect "a restarted host accepts again" "$(vdi_ssh "$LAB_COMPUTE3" 'id -un')" "$LAB_VDI_USER"
expect_match "its BMC settings survived the restart" "$(root_ssh "$LAB_COMPUTE3" 'ipmitool lan print')" '^IP Address +: 10.10.10.213$'
"$lab" db stop >/dev/null
expect_match "a stopped database refuses" "$(sql 'select 1')" "Can't connect"
"$lab" db start >/dev/null
expect "a restarted database keeps its rows" "$(sql 'select count(*) from brann_console.task_scheduledtask')" "60"
out=$(timeout 30 ssh -n "${sshopts[@]}" -o BatchMode=yes -o ConnectTimeout=2 "$LAB_VDI_USER@$LAB_SILENT" true 2>&1)
expect "the silent host: ssh fails" "$?" "255"
expect_match "the silent host: ssh times out" "$out" 'timed out'
out=$(ssh -n "${sshopts[@]}" -o BatchMode=yes "$LAB_VDI_USER@$LAB_REFUSED" true 2>&1)
expect_match "the refused address" "$out" 'Connection refused'
expect "a login through the delay proxy" "$(pw_ssh LAB_VDI_USER_PWD "$LAB_VDI_USER" "$LAB_PROXY_HOST" "$LAB_PROXY_PORT" hostname)" "$LAB_CONTROLLER_NAME"
rtt=$(python3 - "$LAB_PROXY_HOST" "$LAB_PROXY_PORT" <<'EOF'
import socket, sys, time
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
s.recv(256)                       # the server's identification
t = time.monotonic()
s.sendall(b"SSH-2.0-labprobe\r\n")  # answered by the server's key exchange offer
s.recv(256)
print(int((time.monotonic() - t) * 1000))
EOF
)
if [ "$rtt" -ge $((2 * LAB_PROXY_DELAY_MS)) ] && [ "$rtt" -lt $((2 * LAB_PROXY_DELAY_MS + 3000)) ]; then
  pass "the delay proxy adds ${LAB_PROXY_DELAY_MS} ms each way (round trip ${rtt} ms)"
else
  fail "the delay proxy round trip is ${rtt} ms, wanted at least $((2 * LAB_PROXY_DELAY_MS)) ms"
fi
"$lab" proxy "$LAB_PROXY_DELAY_MS" --rate 1048576 >/dev/null
expect "the proxy's settings show the cap" "$("$lab" env | grep '^LAB_PROXY_RATE=')" "LAB_PROXY_RATE=1048576"
head -c 4194304 /dev/urandom >"$tmp/4m"
t0=$(date +%s%N)
SSHPASS=$LAB_VDI_USER_PWD sshpass -e scp -q "${sshopts[@]}" -o PubkeyAuthentication=no -P "$LAB_PROXY_PORT" \
  "$tmp/4m" "$LAB_VDI_USER@$LAB_PROXY_HOST:/tmp/lab-smoke-4m"
ms=$((($(date +%s%N) - t0) / 1000000))
# 4 MiB at 1 MiB/s is 4 s at least; without the cap it takes about one.
if [ "$ms" -ge 4000 ] && [ "$ms" -lt 9000 ]; then
  pass "4 MiB through the proxy capped at 1 MiB/s take ${ms} ms"
else
  fail "4 MiB through the proxy capped at 1 MiB/s take ${ms} ms, wanted 4000 to 9000"
fi
expect "... and arrive whole" "$(vdi_ssh "$LAB_CONTROLLER" 'sha256sum </tmp/lab-smoke-4m; rm -f /tmp/lab-smoke-4m')" \
  "$(sha256sum <"$tmp/4m")"
"$lab" proxy "$LAB_PROXY_DELAY_MS" "$LAB_PROXY_TARGET" --rate "$LAB_PROXY_RATE" >/dev/null
expect "the proxy's settings are as before" "$("$lab" env | grep '^LAB_PROXY_')" \
  "$(printf 'LAB_PROXY_HOST=%s\nLAB_PROXY_PORT=%s\nLAB_PROXY_TARGET=%s\nLAB_PROXY_DELAY_MS=%s\nLAB_PROXY_RATE=%s' \
     "$LAB_PROXY_HOST" "$LAB_PROXY_PORT" "$LAB_PROXY_TARGET" "$LAB_PROXY_DELAY_MS" "$LAB_PROXY_RATE")"

echo "== network namespaces"
seg() { ip netns exec "$LAB_SEG_NS" "$@"; }
for a in ${LAB_SEG_PING_HOSTS//,/ }; do
  seg ping -c1 -W2 "$a" >/dev/null 2>&1; expect "segment: $a answers ping" "$?" "0"
done
for a in ${LAB_SEG_SILENT_HOSTS//,/ } ${LAB_SEG_TCP_HOSTS//,/ } "$LAB_SEG_UNUSED"; do
  seg ping -c1 -W1 "$a" >/dev/null 2>&1; expect "segment: $a is silent" "$?" "1"
done
for a in ${LAB_SEG_TCP_HOSTS//,/ }; do
  seg bash -c "exec 3<>/dev/tcp/$a/22" 2>/dev/null; expect "segment: port 22 open on $a" "$?" "0"
done
expect "segment: only the lab's links" "$(seg ip -o link show | awk -F': ' '{print $2}' | cut -d@ -f1 | sort | xargs)" "br0 lo p0 p1 p2 p3"
for p in ${LAB_SEG_OPEN_PORTS//,/ }; do
  seg bash -c "exec 3<>/dev/tcp/$LAB_SEG_PORT_HOST/$p" 2>/dev/null; expect "segment: port $p open on $LAB_SEG_PORT_HOST" "$?" "0"
done
seg bash -c "exec 3<>/dev/tcp/$LAB_SEG_PORT_HOST/443" 2>/dev/null; expect "segment: port 443 closed" "$?" "1"
mac=$(seg ip neigh show "${LAB_SEG_PORT_HOST}" | awk '{print $5}')
expect "segment: the port host has its documented MAC" "$LAB_SEG_PORT_HOST=$mac" "$(tr ',' '\n' <<<"$LAB_SEG_MACS" | grep "^$LAB_SEG_PORT_HOST=")"
h2ns=${LAB_SEG_NS%-*}-h2
ip netns exec "$h2ns" python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 9)); s.settimeout(10); sys.stdout.write(str(len(s.recv(200))))' >"$tmp/wol" 2>&1 &
receiver=$!
for _ in $(seq 200); do  # until the receiver is bound
  ip netns exec "$h2ns" ss -Hlun 'sport = :9' | grep -q . && break; sleep 0.05
done
seg python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.sendto(b"\xff" * 6 + bytes.fromhex("024858000002") * 16, ("255.255.255.255", 9))'
wait "$receiver"
expect "segment: a broadcast wake-on-LAN packet reaches the test hosts" "$(cat "$tmp/wol")" "102"
cat >"$tmp/udhcpd.conf" <<EOF
start ${LAB_DHCP_SERVER_ADDR%.*}.101
end ${LAB_DHCP_SERVER_ADDR%.*}.110
interface $LAB_DHCP_SERVER_IF
lease_file $tmp/leases
pidfile $tmp/udhcpd.pid
opt subnet $LAB_DHCP_SERVER_MASK
opt router $LAB_DHCP_SERVER_ADDR
EOF
touch "$tmp/leases"
ip netns exec "$LAB_DHCP_SERVER_NS" busybox udhcpd -f "$tmp/udhcpd.conf" >"$tmp/udhcpd.log" 2>&1 &
dhcpd=$!
lease=$(ip netns exec "$LAB_DHCP_CLIENT_NS" timeout 60 udhcpc -i "$LAB_DHCP_CLIENT_IF" -n -q -f -t 10 -T 1 \
        -s "$LAB_UDHCPC_SCRIPT" 2>/dev/null)
kill "$dhcpd" 2>/dev/null; wait "$dhcpd" 2>/dev/null
expect_match "DHCP: a real client gets a lease across the namespace pair" "$lease" "^dhcp_ip=${LAB_DHCP_SERVER_ADDR%.*}\.(10[1-9]|110)$"
expect_match "DHCP: from the server namespace's address" "$lease" "^dhcp_serverid=$LAB_DHCP_SERVER_ADDR$"

echo "== the machine's own accounts"
(cd / && sha256sum --quiet -c "$LAB_ACCOUNT_SUMS") >/dev/null 2>&1
expect "/etc/shadow, /etc/passwd, /etc/group unchanged since up" "$?" "0"
grep -q "^$LAB_VDI_USER:" /etc/passwd
expect "the lab's accounts exist only inside the hosts" "$?" "1"
for d in /etc /usr /var; do
  probe=$d/harbix-lab-probe-$$
  expect "a host writes its own $d" "$(root_ssh "$LAB_COMPUTE1" "echo lab > $probe && cat $probe")" "lab"
  [ ! -e "$probe" ]; expect "... and not the machine's $d" "$?" "0"
  root_ssh "$LAB_COMPUTE1" "rm $probe"
done

echo "== settings files for the program"
"$lab" config "$tmp/cfg" >/dev/null
expect "config.ini sections" "$(grep '^\[' "$tmp/cfg/config.ini" | xargs)" "[default] [ssh] [deskora]"
expect "config.ini deskora keys" "$(awk -F' = ' '/^\[deskora\]/{on=1; next} /^\[/{on=0} on && NF==2 {print $1}' "$tmp/cfg/config.ini" | xargs)" \
  "vdi_root_pwd docker_port vdi_user vdi_user_pwd mysql_pwd wssh_port client_root_pwd reset_pwd reset_pwd_hash"
expect "template.ini" "$(cut -d' ' -f1 "$tmp/cfg/template.ini" | xargs)" "[sshclient] host port user password desc num"
expect "one blank line after each section" "$(grep -c '^$' "$tmp/cfg/config.ini")" "3"

echo "== what the checks changed is put back"
put_back
expect "compute1: bcache1's write-back threshold as before" \
  "$(vdi_ssh "$LAB_COMPUTE1" 'cat /sys/block/bcache1/bcache/writeback_percent')" "$saved_wb"
expect "compute3: the BMC's LAN settings as before" "$(root_ssh "$LAB_COMPUTE3" 'ipmitool lan print')" "$saved_lan"
expect "compute3: the BMC user's password set above is gone" \
  "$(root_ssh "$LAB_COMPUTE3" "ipmitool user test 3 16 'new pass'\"'\"'word'")" "Failure: password incorrect"
root_ssh "$LAB_CONTROLLER" 'test -e /root/admin.src'
expect "controller: no admin file left in /root" "$?" "1"

echo
if ((failures)); then echo "lab smoke: $failures check(s) failed"; exit 1; fi
echo "lab smoke: all checks passed"
