#!/usr/bin/env bash
# OpenSSH's side of the batch-login benchmark: parallel-ssh logs in to COUNT addresses of the
# lab's fleet with the lab user's password, PARALLEL at a time, runs `true` on each and ends;
# the last line of standard output is the seconds that took. The fleet is started first when
# fewer than COUNT of its addresses run.
#   bench/fleet_pssh.sh [COUNT [PARALLEL]]      (default 100 hosts, 20 at a time)
# The password reaches ssh through sshpass (from the environment, never on a command line)
# typing it at parallel-ssh's one prompt, and parallel-ssh's askpass handing it to each ssh;
# public keys are off, so every host costs a password login, as a batch connect's does.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-100}
parallel=${2:-20}
lab() { "$repo/scripts/lab" "$@"; }

lab fleet up "$count" >&2
while IFS= read -r line; do declare "${line?}"; done < <(lab env)
if [ "$LAB_FLEET_COUNT" -lt "$count" ]; then
  echo "fleet_pssh: the fleet runs $LAB_FLEET_COUNT addresses, fewer than $count" >&2
  exit 1
fi
hosts=$(head -n "$count" "$LAB_FLEET_HOSTS" | tr '\n' ' ')
out=$(mktemp)
trap 'rm -f "$out"' EXIT

start=$(date +%s.%N)
SSHPASS=$LAB_USER_PWD sshpass -e parallel-ssh -A -p "$parallel" -t 60 -l "$LAB_USER" -H "$hosts" \
  -O UserKnownHostsFile="$LAB_FLEET_KNOWN_HOSTS" -O GlobalKnownHostsFile=/dev/null \
  -O StrictHostKeyChecking=yes -O PubkeyAuthentication=no -O ControlMaster=no -O ControlPath=none \
  true >"$out" 2>&1 || true
end=$(date +%s.%N)

ok=$(grep -c '\[SUCCESS\]' "$out" || true)
if [ "$ok" -ne "$count" ]; then
  echo "fleet_pssh: $ok of $count hosts ran true; parallel-ssh said:" >&2
  grep -v '\[SUCCESS\]' "$out" >&2
  exit 1
fi
secs=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.2f", b - a}')
echo "parallel-ssh -p $parallel, $count fleet hosts ($LAB_FLEET_START ..), password login and true, load $(cut -d' ' -f1-3 /proc/loadavg): $secs s" >&2
echo "$secs"
