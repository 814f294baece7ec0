#!/usr/bin/env bash
# "执行并汇总" against parallel-ssh -i on the lab's fleet: COMMAND (default hostname) once on COUNT
# hosts, MAX_THREAD at a time, as the lab's ordinary user with its password. Ours is the
# workspace's window (build/bin/summary_bench under a private Xvfb): its sessions are logged in
# once by a batch connect, then each run is timed from the press of "执行并汇总" to the result
# window showing every host's row; beside it the engine alone (workspace::CollectRun, to the last
# result delivered to the GUI thread). parallel-ssh's is `sshpass -e parallel-ssh -A -i -p
# MAX_THREAD` with the same command, whose every run logs in anew (that is how it works). Runs
# alternate; figures are medians; ratio = ours (the window) / parallel-ssh's (goal <= 1.5x).
#   bench/run summary [RUNS [COUNT [MAX_THREAD [COMMAND]]]]     (default 5 runs, 100 hosts, 20, hostname)
# The fleet is started when fewer than COUNT of its addresses run, and stopped at the end then.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-5}
count=${2:-100}
parallel=${3:-20}
command=${4:-hostname}
. "$here/bench/fleet_env.sh"
need_fleet "$count" "$count"
flock /tmp/harbix-build.lock cmake --build build --target summary_bench >/dev/null

work=$(mktemp -d)
ours_pid= xvfb=
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
  if [ "$started_fleet" = 1 ]; then lab fleet down >&2 || true; fi
}
trap cleanup EXIT
hosts=$(head -n "$count" "$LAB_FLEET_HOSTS" | tr '\n' ' ')

# One parallel-ssh run; prints its seconds, fails unless every host ran the command.
pssh_once() {
  local out="$work/pssh.out" t0 t1 ok
  t0=$(date +%s.%N)
  SSHPASS=$LAB_USER_PWD sshpass -e parallel-ssh -A -i -p "$parallel" -t 60 -l "$LAB_USER" -H "$hosts" \
    -O UserKnownHostsFile="$LAB_FLEET_KNOWN_HOSTS" -O GlobalKnownHostsFile=/dev/null \
    -O StrictHostKeyChecking=yes -O PubkeyAuthentication=no -O ControlMaster=no -O ControlPath=none \
    "$command" >"$out" 2>&1 || true
  t1=$(date +%s.%N)
  ok=$(grep -c '\[SUCCESS\]' "$out" || true)
  if [ "$ok" -ne "$count" ]; then
    echo "summary: parallel-ssh: $ok of $count hosts ran the command" >&2
    grep -v '\[SUCCESS\]' "$out" | head -20 >&2
    exit 1
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}

# Ours: logged in once, then one run per line written to it.
start_xvfb "$work"
mkdir "$work/run"
cd "$work/run"
coproc OURS { HARBIX_BENCH_PASSWORD=$LAB_USER_PWD exec "$here/build/bin/summary_bench" "$count" "$LAB_FLEET_START" 22 \
  "$LAB_USER" "$parallel" "$command" 2>"$work/ours.err"; }
ours_pid=$OURS_PID
read -r word login_ms online <&"${OURS[0]}"
cd "$here"
if [ "$word" != ready ] || [ "$online" != "$count" ]; then
  echo "summary: $online of $count hosts came online" >&2
  cat "$work/ours.err" >&2
  exit 1
fi

echo "lab fleet $LAB_FLEET_START .. ($count hosts), $LAB_USER with its password, $parallel at a time, command '$command', $runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "our batch connect of the $count sessions through the window ($parallel at a time, once): $login_ms ms"
# ask MODE: one run of ours (in this shell: the coprocess's pipes are its own); sets `secs` and
# `groups`.
ask() {
  local word ms ok
  echo "$1" >&"${OURS[1]}"
  read -r word ms ok groups <&"${OURS[0]}"
  if [ "$word" != "$1" ] || [ "$ok" != "$count" ]; then
    echo "summary: $1: $ok of $count hosts ran the command" >&2
    cat "$work/ours.err" >&2
    exit 1
  fi
  secs=$(awk -v m="$ms" 'BEGIN { printf "%.3f", m / 1000 }')
}
ours=() engine=() refs=()
for i in $(seq "$runs"); do
  ask window
  ours+=("$secs")
  ask engine
  esecs=$secs
  engine+=("$esecs")
  ref=$(pssh_once)
  refs+=("$ref")
  printf 'run %d: window %6.3f s, engine %6.3f s (%d hosts, %d groups)   parallel-ssh -i %6.2f s\n' \
    "$i" "${ours[-1]}" "$esecs" "$count" "$groups" "$ref"
done
exec {OURS[1]}>&-
wait "$ours_pid" 2>/dev/null || true
ours_pid=

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_ours=$(median "${ours[@]}")
m_engine=$(median "${engine[@]}")
m_ref=$(median "${refs[@]}")
echo "执行并汇总 in the window (s):     ${ours[*]}  median $m_ours"
echo "its engine alone (s):            ${engine[*]}  median $m_engine"
echo "parallel-ssh -p $parallel -i (s):      ${refs[*]}  median $m_ref"
awk -v a="$m_ours" -v l="$login_ms" -v b="$m_ref" 'BEGIN { printf "with our one batch connect counted in: %.2f s, %.2fx parallel-ssh\n", a + l / 1000, (a + l / 1000) / b }'
awk -v a="$m_ours" -v b="$m_ref" -v n="$count" 'BEGIN { printf "summary ratio ours/parallel-ssh, %d hosts: %.2fx (goal <= 1.5x)\n", n, a / b }'
