#!/usr/bin/env bash
# Memory of the program's main window with its terminal tabs: the proportional set size
# (smaps_rollup) summed over the program and every process below it (WebKit's web and network
# processes), idle and after each terminal tab up to TABS, tabs of the lab's fleet hosts as its
# ordinary user, the web terminal server running so that every page shows its shell's prompt
# (build/bin/ws_bench memory, under a private Xvfb, in a folder from `scripts/lab config` with
# a free web-terminal port). Figures are medians over RUNS; the built program itself
# (build/bin/harbix) is measured idle beside it. Goals: idle <= 150 MB, <= 80 MB per added tab.
#   bench/run ws_memory [RUNS [TABS]]      (default 3 runs, 10 tabs)
# The fleet is started when fewer than TABS of its addresses run, and stopped at the end then.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-3}
tabs=${2:-10}
. "$here/bench/fleet_env.sh"
need_fleet "$tabs"
flock /tmp/harbix-build.lock cmake --build build --target ws_bench harbix >/dev/null

work=$(mktemp -d)
xvfb= program=
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
  if [ "$started_fleet" = 1 ]; then lab fleet down >&2 || true; fi
}
trap cleanup EXIT
start_xvfb "$work"
mkdir "$work/run"
lab config "$work/run" >/dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i "s/^wssh_port = .*/wssh_port = $port/" "$work/run/config.ini"

# Kilobytes of PSS of a process and everything below it.
family_pss() {
  local total=0 pid
  for pid in $(ps -e -o pid=,ppid= | awk -v root="$1" '
      { parent[$1] = $2 } END { want[root] = 1; changed = 1
        while (changed) { changed = 0; for (p in parent) if (!(p in want) && (parent[p] in want)) { want[p] = 1; changed = 1 } }
        for (p in want) print p }'); do
    total=$(( total + $(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0) ))
  done
  echo "$total"
}

echo "lab fleet $LAB_FLEET_START .., $LAB_USER, $tabs tabs, $runs runs, web terminal on port $port, load $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$runs"); do
  (cd "$work/run" && HARBIX_BENCH_PASSWORD=$LAB_USER_PWD \
    "$here/build/bin/ws_bench" memory "$tabs" "$LAB_FLEET_START" 22 "$LAB_USER" 2>"$work/err") >"$work/run$i" || {
    echo "ws_memory: run $i failed:" >&2
    cat "$work/err" >&2
    exit 1
  }
  cd "$work/run"
  "$here/build/bin/harbix" >/dev/null 2>&1 &
  program=$!
  cd "$here"
  sleep 8
  echo "harbix $(family_pss "$program")" >>"$work/run$i"
  kill "$program"
  wait "$program" 2>/dev/null || true
  program=
done
echo "last run, per process (kB):"
sed 's/^/  /' "$work/run$runs"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
step() { for f in "$work"/run[0-9]*; do awk -v s="$1" '$1 == s { print $2 }' "$f"; done | median; }
idle=$(step idle)
program_idle=$(step harbix)
printf 'harbix main window idle (build/bin/harbix): %6.1f MB\n' "$(awk -v k="$program_idle" 'BEGIN { print k / 1024 }')"
printf '%-8s %8s %8s\n' step "MB" "added"
prev=$idle
printf '%-8s %8.1f\n' idle "$(awk -v k="$idle" 'BEGIN { print k / 1024 }')"
for n in $(seq "$tabs"); do
  cur=$(step "tabs=$n")
  printf '%-8s %8.1f %8.1f\n' "tabs=$n" "$(awk -v k="$cur" 'BEGIN { print k / 1024 }')" \
    "$(awk -v a="$prev" -v b="$cur" 'BEGIN { print (b - a) / 1024 }')"
  [ "$n" = 1 ] && first=$cur
  prev=$cur
done
awk -v i="$idle" -v f="$first" -v l="$prev" -v n="$tabs" 'BEGIN {
  printf "memory: idle %.1f MB (goal <= 150), first tab +%.1f MB, tabs 2..%d +%.1f MB each, all %d tabs +%.1f MB each (goal <= 80)\n",
    i / 1024, (f - i) / 1024, n, (n > 1 ? (l - f) / (n - 1) : 0) / 1024, n, (l - i) / n / 1024 }'
