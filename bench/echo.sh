#!/usr/bin/env bash
# Keystroke echo on a shell while the same SSH connection carries a bulk SFTP transfer: our
# SSH core (ssh_bench echo modes) beside OpenSSH on one multiplexed connection (a ControlMaster
# with `ssh -tt` and `sftp` on it), against the lab's controller, files on tmpfs. Each key is
# one byte through a raw-mode `cat` on a pty; 300 keys 5 ms apart per run. Figures are
# median, 99th percentile and maximum in microseconds, each the median over the runs;
# ratio = OpenSSH's figure / ours (1.0 or more: ours answers at least as fast).
#   bench/run echo [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-3}
. "$here/bench/fleet_env.sh"   # load_env, need_controller
load_env
need_controller
host=$LAB_CONTROLLER user=$LAB_USER
flock /tmp/harbix-build.lock cmake --build build --target ssh_bench >/dev/null
export HARBIX_BENCH_KEY=$LAB_USER_KEY
ossh=(-i "$LAB_USER_KEY" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR)
work=$(mktemp -d /dev/shm/harbix-echo-XXXXXX)
chmod 755 "$work"
rdir=/dev/shm/harbix-echo-remote-$$
ssh "${ossh[@]}" "$user@$host" "mkdir -p $rdir && head -c 256M /dev/zero > $rdir/src"
trap 'rm -rf "$work"; ssh "${ossh[@]}" "$user@$host" "rm -rf $rdir" 2>/dev/null || true' EXIT
head -c 256M /dev/zero >"$work/src"
chmod 644 "$work/src"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v c="$1" '{ print $c }' "$2" | median; }
echo "lab controller $host, $runs runs of 300 keys, 2 cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in echo echo-get echo-put; do
  remote=$rdir/src local=$work/dst
  [ $mode = echo-put ] && remote=$rdir/up local=$work/src
  : >"$work/ours" ; : >"$work/ref"
  for _ in $(seq "$runs"); do
    build/bin/ssh_bench $mode "$host" 22 "$user" "$remote" "$local" 300 2>/dev/null >>"$work/ours"
    python3 bench/echo/echo_openssh.py $mode "$host" "$user" "$LAB_USER_KEY" "$remote" "$local" 300 >>"$work/ref"
  done
  o=($(column 1 "$work/ours") $(column 2 "$work/ours") $(column 3 "$work/ours"))
  r=($(column 1 "$work/ref") $(column 2 "$work/ref") $(column 3 "$work/ref"))
  printf '%-9s ours median %6s us  p99 %6s us  max %6s us   openssh median %6s us  p99 %6s us  max %6s us   ratio median %.2f p99 %.2f\n' \
    "$mode" "${o[0]}" "${o[1]}" "${o[2]}" "${r[0]}" "${r[1]}" "${r[2]}" \
    "$(awk -v a="${r[0]}" -v b="${o[0]}" 'BEGIN { print a / b }')" "$(awk -v a="${r[1]}" -v b="${o[1]}" 'BEGIN { print a / b }')"
done
