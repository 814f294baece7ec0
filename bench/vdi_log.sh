#!/usr/bin/env bash
# The log page's fetch and highlighting of a 200,000-line log on the lab's controller
# (build/bin/vdi_log_bench: login, "tail -n 200000" over an exec channel, the style runs of
# every ERROR and WARNING) against `ssh host tail -n 200000 FILE > /dev/null`. The log is
# made in the controller's own /tmp first (one line in five a warning or an error, some
# Chinese text) and removed afterwards. Runs alternate, whole processes with login on both
# sides; the figures are medians. ratio = ours / ssh's: 2.0 or less is the goal.
#   bench/run vdi_log [RUNS [LINES]]      (default 7 runs of 200000 lines)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-7}
lines=${2:-200000}

. "$here/bench/fleet_env.sh"   # load_env, need_controller
load_env
need_controller
host=$LAB_CONTROLLER
flock /tmp/harbix-build.lock cmake --build build --target vdi_log_bench >/dev/null
ours=build/bin/vdi_log_bench
ossh=(-i "$LAB_USER_KEY" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
  -o LogLevel=ERROR)
user=$LAB_USER
log=/tmp/harbix-bench-vdi-log-$$.log
ssh "${ossh[@]}" "$user@$host" "awk -v n=$lines 'BEGIN { for (i = 1; i <= n; i++) {
  lvl = (i % 11 == 5) ? \"ERROR\" : (i % 7 == 3) ? \"WARNING\" : \"INFO\";
  printf \"2026-12-14 09:%02d:%02d.%03d 2201 %s nova.compute [req-%08x-0000-4000-8000-%012d] 桌面 %d 挂载卷 /dev/vdb\\n\",
    (i / 60) % 60, i % 60, i % 1000, lvl, i, i, i } }' > $log"
trap 'ssh "${ossh[@]}" "$user@$host" "rm -f $log" 2>/dev/null || true' EXIT
export HARBIX_BENCH_PASSWORD=$LAB_USER_PWD

now() { date +%s.%N; }
ours_t=()
refs=()
echo "lab controller $host, $lines lines ($(ssh "${ossh[@]}" "$user@$host" "wc -c < $log") bytes)," \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$runs"); do
  s0=$(now)
  read -r bytes got styled _ < <("$ours" "$host" 22 "$user" "$log" "$lines")
  s1=$(now)
  ssh "${ossh[@]}" "$user@$host" tail -n "$lines" "$log" >/dev/null
  s2=$(now)
  if [ "$got" != "$lines" ]; then
    echo "run $i: ours read $got lines, not $lines" >&2
    exit 1
  fi
  o=$(awk -v a="$s0" -v b="$s1" 'BEGIN { printf "%.3f", b - a }')
  r=$(awk -v a="$s1" -v b="$s2" 'BEGIN { printf "%.3f", b - a }')
  ours_t+=("$o")
  refs+=("$r")
  echo "run $i: ours $o s ($bytes bytes, $styled styled words)   ssh tail $r s"
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_ours=$(median "${ours_t[@]}")
m_ref=$(median "${refs[@]}")
echo "ours fetch + highlight (s): ${ours_t[*]}  median $m_ours"
echo "ssh tail > /dev/null (s):   ${refs[*]}  median $m_ref"
awk -v o="$m_ours" -v r="$m_ref" 'BEGIN { printf "ratio ours/ssh %.2f (goal <= 2.00)\n", o / r }'
