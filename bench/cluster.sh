#!/usr/bin/env bash
# The cluster monitor's own CPU time per sampling cycle of 50 nodes (build/bin/cluster_bench:
# the monitor's loop logged in to 50 hosts of the lab's fleet, sampling at a 1-second interval,
# CPU of the whole process over CYCLES cycles after every node's first sample) against the CPU
# time of `parallel-ssh -p 50` running the same sampling command once on the same hosts (the
# CPU of parallel-ssh, sshpass and every ssh it starts). The fleet's hosts share this machine's
# kernel and have no data-disk mounts, so both sides sample this machine's first real disk.
# Runs alternate; the figures are medians. ratio = ours / parallel-ssh (goal <= 0.2x).
#   bench/run cluster [RUNS [COUNT [CYCLES]]]       (default 5 runs, 50 hosts, 5 cycles)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-5}
count=${2:-50}
cycles=${3:-5}
flock /tmp/harbix-build.lock cmake --build build --target cluster_bench >/dev/null
source bench/fleet_env.sh
need_fleet "$count"
if [ "${LAB_FLEET_COUNT:-0}" -lt "$count" ]; then
  echo "cluster: the fleet runs ${LAB_FLEET_COUNT:-0} addresses, fewer than $count" >&2
  exit 1
fi

disk=$(awk '$3 !~ /^(loop|ram|zram|sr)/ { print $3; exit }' /proc/diskstats)
command=$(build/bin/cluster_bench --command "$disk")
hosts=$(head -n "$count" "$LAB_FLEET_HOSTS" | tr '\n' ' ')
out=$(mktemp)
trap 'rm -f "$out" "$out.cpu" "$out.ours"' EXIT

# child_cpu_ms FILE COMMAND...: runs COMMAND and writes to FILE the CPU milliseconds (user +
# system) of everything it started and waited for.
child_cpu_ms() {
  python3 -c '
import resource, subprocess, sys
rc = subprocess.run(sys.argv[2:]).returncode
u = resource.getrusage(resource.RUSAGE_CHILDREN)
open(sys.argv[1], "w").write("%.2f\n" % ((u.ru_utime + u.ru_stime) * 1000))
sys.exit(rc)' "$@"
}

pssh_run() {
  SSHPASS=$LAB_VDI_USER_PWD child_cpu_ms "$out.cpu" sshpass -e parallel-ssh -A -p "$count" -t 60 -l "$LAB_VDI_USER" \
    -H "$hosts" -O UserKnownHostsFile="$LAB_FLEET_KNOWN_HOSTS" -O GlobalKnownHostsFile=/dev/null \
    -O StrictHostKeyChecking=yes -O PubkeyAuthentication=no -O ControlMaster=no -O ControlPath=none \
    "$command" >"$out" 2>/dev/null || true
  cat "$out.cpu"
}

echo "$count fleet hosts ($LAB_FLEET_START ..), disk $disk, $cycles cycles per run, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
ours=()
refs=()
for i in $(seq "$runs"); do
  mine=$(CLUSTER_BENCH_PWD=$LAB_VDI_USER_PWD build/bin/cluster_bench "$LAB_FLEET_HOSTS" "$LAB_VDI_USER" "$disk" \
    "$count" "$cycles" 2>"$out.ours" | tail -1)
  ref=$(pssh_run | tail -1)
  ok=$(grep -c '\[SUCCESS\]' "$out" || true)
  if [ "$ok" -ne "$count" ]; then
    echo "run $i: parallel-ssh ran the command on $ok of $count hosts" >&2
    exit 1
  fi
  echo "run $i: ours $mine ms CPU per cycle ($(cat "$out.ours"))   parallel-ssh $ref ms CPU"
  ours+=("$mine")
  refs+=("$ref")
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_ours=$(median "${ours[@]}")
m_ref=$(median "${refs[@]}")
echo "ours, CPU ms per cycle of $count nodes:   ${ours[*]}  median $m_ours"
echo "parallel-ssh -p $count, CPU ms, one run:   ${refs[*]}  median $m_ref"
awk -v a="$m_ours" -v b="$m_ref" -v n="$count" \
  'BEGIN { printf "cluster ratio ours/parallel-ssh, CPU per sampling cycle of %d nodes: %.3fx (goal <= 0.2x, lower is better)\n", n, a / b }'
