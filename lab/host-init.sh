#!/bin/bash
# Runs as the first process of a lab host's own mount (and UTS) namespace: puts the host's
# private files over the machine's, then becomes the host's sshd.
# Usage (by scripts/lab): unshare --mount --uts --propagation private -- host-init.sh HOSTDIR
set -euo pipefail
hd=$1
# shellcheck source=/dev/null
. "$hd/host.env"
hostname "$LAB_HOSTNAME"

# /etc: the machine's, seen through an overlay whose upper layer holds the host's own passwd,
# group, shadow, PAM, brann and libvirt files; whatever the host writes there stays in it.
overlay() { mount -t overlay "lab-${1#/}" -o "lowerdir=$1,upperdir=$2,workdir=$3" "$1"; }
overlay /etc "$hd/etc_upper" "$hd/etc_work"
# /usr and /var likewise, so that a host's root can change them without touching the machine.
overlay /usr "$hd/usr_upper" "$hd/usr_work"
overlay /var "$hd/var_upper" "$hd/var_work"
bind() { mount --bind "$1" "$2"; }
bind "$hd/usr_local" /usr/local
bind "$hd/root" /root
bind "$hd/home" /home
bind "$hd/var_log" /var/log
bind "$hd/opt" /opt
[ -d "$hd/sys_block" ] && bind "$hd/sys_block" /sys/block
sshd_config=$hd/ssh/sshd_config
sshd_log=$LAB_SSHD_LOG
# Last: the run folder may not be reachable once /tmp and /run are the host's own.
bind "$hd/tmp" /tmp
mount -t tmpfs -o mode=0755,size=16m lab-run /run
mkdir -p /run/sshd
chmod 0755 /run/sshd
exec /usr/sbin/sshd -D -f "$sshd_config" -E "$sshd_log"
