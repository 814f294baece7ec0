#!/usr/bin/env bash
# Batch connect through the workspace's window against parallel-ssh, on the lab's fleet: COUNT
# hosts as the lab's ordinary user with its password, MAX_THREAD at a time. Ours is timed from
# the press of "连接" to the last row's final state (build/bin/ws_bench connect, under a private
# Xvfb); parallel-ssh's is bench/fleet_pssh.sh (`-p MAX_THREAD ... true`). Runs alternate; the
# figures are medians; ratio = ours / parallel-ssh's (0.5 or less is the goal). The processor
# time the fleet's sshds spent on each run is printed beside it, then once the window-less
# logins (bench/ws_bench logins) that show where a login's time goes.
#   bench/run ws_connect [RUNS [COUNT [MAX_THREAD]]]      (default 5 runs, 100 hosts, 20 at a time)
# The fleet is started when fewer than COUNT of its addresses run, and stopped at the end then.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-5}
count=${2:-100}
parallel=${3:-20}
. "$here/bench/fleet_env.sh"
need_fleet "$count" "$count"
flock /tmp/harbix-build.lock cmake --build build --target ws_bench >/dev/null

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
  if [ "$started_fleet" = 1 ]; then lab fleet down >&2 || true; fi
}
trap cleanup EXIT
start_xvfb "$work"
mkdir "$work/run"

# Processor seconds of the fleet's sshds and everything they have reaped (the logins' children).
fleet_cpu() {
  local total=0 pid
  for f in "$LAB_DIR"/pids/fleet-*.pid; do
    pid=$(cut -d' ' -f1 "$f")
    total=$(( total + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$pid/stat") ))
  done
  awk -v t="$total" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", t / hz }'
}
spent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

ours=() refs=()
echo "lab fleet $LAB_FLEET_START .. ($count hosts, $LAB_FLEET_COUNT running), $LAB_USER with its password, $parallel at a time, $runs runs, 2 cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$runs"); do
  c0=$(fleet_cpu)
  read -r ms ok failed < <(cd "$work/run" && HARBIX_BENCH_PASSWORD=$LAB_USER_PWD \
    "$here/build/bin/ws_bench" connect "$count" "$LAB_FLEET_START" 22 "$LAB_USER" "$parallel" 2>"$work/ours.err")
  c1=$(fleet_cpu)
  if [ "$ok" != "$count" ]; then
    echo "ws_connect: run $i: $ok of $count hosts came online ($failed failed)" >&2
    cat "$work/ours.err" >&2
    exit 1
  fi
  secs=$(awk -v m="$ms" 'BEGIN { printf "%.2f", m / 1000 }')
  ours+=("$secs")
  ref=$(bash bench/fleet_pssh.sh "$count" "$parallel" 2>/dev/null | tail -1)
  c2=$(fleet_cpu)
  refs+=("$ref")
  printf 'run %d: ours %6.2f s (fleet sshd %5s s cpu; %s)   parallel-ssh %6.2f s (fleet sshd %5s s cpu)\n' \
    "$i" "$secs" "$(spent "$c0" "$c1")" "$(sed -n 's/^ws_bench: //p' "$work/ours.err" | tr '\n' ' ' | sed 's/ $//')" \
    "$ref" "$(spent "$c1" "$c2")"
done
echo "where a login's time goes, without the window ($count hosts, $parallel at a time):"
HARBIX_BENCH_PASSWORD=$LAB_USER_PWD build/bin/ws_bench logins "$count" "$LAB_FLEET_START" 22 "$LAB_USER" "$parallel" \
  | sed 's/^/  /'

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_ours=$(median "${ours[@]}")
m_ref=$(median "${refs[@]}")
echo "workspace batch connect (s):  ${ours[*]}  median $m_ours"
echo "parallel-ssh -p $parallel (s):     ${refs[*]}  median $m_ref"
awk -v a="$m_ours" -v b="$m_ref" -v n="$count" 'BEGIN { printf "batch connect ratio ours/parallel-ssh, %d hosts: %.2fx (goal <= 0.5x)\n", n, a / b }'
