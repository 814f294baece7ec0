#!/bin/bash
# Runs as the first process of a lab host's own mount (and UTS) namespace: puts the host's
# private files over the machine's, then becomes the host's sshd.
# Usage (by scripts/lab): unshare --mount --uts --propagation private -- host-init.sh HOSTDIR
set -euo pipefail
hd=$1
# shellcheck source=/dev/null
. "$hd/host.env"
hostname "$LAB_HOSTNAME"

bind() { mount --bind "$1" "$2"; }
for f in passwd group shadow; do bind "$hd/etc/$f" "/etc/$f"; done
bind "$hd/etc/pam.d/sshd" /etc/pam.d/sshd
bind "$hd/usr_local" /usr/local
bind "$hd/root" /root
bind "$hd/home" /home
bind "$hd/var_log" /var/log
bind "$hd/opt" /opt
[ -d "$hd/etc_brann" ] && bind "$hd/etc_brann" /etc/brann
[ -d "$hd/etc_libvirt" ] && bind "$hd/etc_libvirt" /etc/libvirt
[ -d "$hd/sys_block" ] && bind "$hd/sys_block" /sys/block
sshd_config=$hd/ssh/sshd_config
sshd_log=$LAB_SSHD_LOG
# Last: the run folder may not be reachable once /tmp and /run are the host's own.
bind "$hd/tmp" /tmp
mount -t tmpfs -o mode=0755,size=16m lab-run /run
mkdir -p /run/sshd
chmod 0755 /run/sshd
exec /usr/sbin/sshd -D -f "$sshd_config" -E "$sshd_log"
