#!/bin/bash
# Runs as the first process of the fleet's own mount (and UTS) namespace: the same view as a lab
# host's (host-init.sh), except that the private layers live on a tmpfs that only this namespace
# sees, so the fleet costs the run folder no files and whatever its sessions write is gone with
# it. Then starts one sshd per group configuration; each records itself (PID and start time, as
# the lab's other processes do) before it becomes sshd, and this process waits for them.
# Usage (by scripts/lab): unshare --mount --uts --propagation private -- fleet-init.sh TEMPLATE HOSTNAME PIDS LOGS CONFIG...
set -euo pipefail
template=$1
hostname "$2"
pids=$3
logs=$4
shift 4

# /run first: it becomes the tmpfs holding the layers (and sshd's own /run/sshd).
mount -t tmpfs -o mode=0755,size=256m lab-fleet /run
p=/run/lab
mkdir -p $p/etc_work $p/usr_upper $p/usr_work $p/var_upper $p/var_work /run/sshd
cp -a "$template/etc_upper" "$template/root" "$template/home" "$template/opt" "$template/tmp" $p/
chmod 0700 $p
overlay() { mount -t overlay "lab-${1#/}" -o "lowerdir=$1,upperdir=$2,workdir=$3" "$1"; }
overlay /etc $p/etc_upper $p/etc_work
overlay /usr $p/usr_upper $p/usr_work
overlay /var $p/var_upper $p/var_work
# /usr/local and /var/log are private through the overlays already.
for d in root:/root home:/home opt:/opt tmp:/tmp; do
  mount --bind "$p/${d%%:*}" "${d#*:}"
done

# No command substitutions here: each would cost a fork, and a fleet starts many sshds.
for config in "$@"; do
  name=${config##*/}
  name=${name%.sshd_config}
  (
    read -r stat </proc/$BASHPID/stat
    read -ra f <<<"${stat##*) }"
    echo "$BASHPID ${f[19]}" >"$pids/$name.pid.$BASHPID.new"
    mv -f "$pids/$name.pid.$BASHPID.new" "$pids/$name.pid"
    exec /usr/sbin/sshd -D -f "$config" -E "$logs/sshd-$name.log"
  ) &
done
wait
