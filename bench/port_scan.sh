#!/usr/bin/env bash
# A TCP connect scan of every port of 127.0.0.1 by the scanner's engine (build/bin/scan_driver
# ports, its bounded connects on one thread) against `nmap -sT -p- 127.0.0.1`. Runs alternate;
# each run checks that both found the same open ports; the figures are medians of wall time;
# ratio = ours / nmap's (1.5 or less is the goal).
#   bench/run port_scan [RUNS]      (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-5}
flock /tmp/harbix-build.lock cmake --build build --target scan_driver >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
spent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

ours=() refs=()
echo "127.0.0.1, ports 1-65535, $runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), nmap $(nmap --version | awk 'NR==1 {print $3}')"
for i in $(seq "$runs"); do
  t0=$(now)
  build/bin/scan_driver ports 127.0.0.1 1 65535 >"$work/ours"
  t1=$(now)
  nmap -sT -p- 127.0.0.1 -oG "$work/nmap" >/dev/null
  t2=$(now)
  mine=$(awk '$1 == "open" {print $3}' "$work/ours" | sort -n | tr '\n' ' ')
  theirs=$(grep -o '[0-9]*/open/' "$work/nmap" | cut -d/ -f1 | sort -n | tr '\n' ' ')
  # Other programs on the machine open and close listeners meanwhile: a difference is shown,
  # not fatal.
  note=""
  [ "$mine" != "$theirs" ] && note="   (nmap found: $theirs)"
  ours+=("$(spent "$t0" "$t1")")
  refs+=("$(spent "$t1" "$t2")")
  printf 'run %d: ours %6.3f s   nmap %6.3f s   (%d open: %s)%s\n' "$i" "${ours[-1]}" "${refs[-1]}" \
    "$(wc -w <<<"$mine")" "$mine" "$note"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_ours=$(median "${ours[@]}")
m_ref=$(median "${refs[@]}")
echo "scan_driver ports (s):     ${ours[*]}  median $m_ours"
echo "nmap -sT -p- (s):          ${refs[*]}  median $m_ref"
awk -v a="$m_ours" -v b="$m_ref" 'BEGIN { printf "port scan ratio ours/nmap, 127.0.0.1 1-65535: %.2fx (goal <= 1.5x)\n", a / b }'
