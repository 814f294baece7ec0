#!/usr/bin/env bash
# "执行并汇总" against parallel-ssh -i on the lab's fleet: COMMAND (default hostname) once on COUNT
# hosts, MAX_THREAD at a time, as the lab's ordinary user with its password. Ours is the
# workspace's engine (build/bin/summary_bench): the sessions are logged in once, as a batch
# connect leaves them, and each run is timed from its start to the last host's result delivered
# to the (stand-in) GUI thread; parallel-ssh's is `sshpass -e parallel-ssh -A -i -p MAX_THREAD`
# with the same command, whose every run logs in anew (that is how it works). Runs alternate;
# figures are medians; ratio = ours / parallel-ssh's (goal <= 1.5x).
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
ours_pid=
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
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
coproc OURS { HARBIX_BENCH_PASSWORD=$LAB_USER_PWD exec "$here/build/bin/summary_bench" "$count" "$LAB_FLEET_START" 22 \
  "$LAB_USER" "$parallel" "$command" 2>"$work/ours.err"; }
ours_pid=$OURS_PID
read -r word login_ms failed_logins <&"${OURS[0]}"
if [ "$word" != ready ] || [ "$failed_logins" != 0 ]; then
  echo "summary: $failed_logins of $count logins failed" >&2
  cat "$work/ours.err" >&2
  exit 1
fi

echo "lab fleet $LAB_FLEET_START .. ($count hosts), $LAB_USER with its password, $parallel at a time, command '$command', $runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "our batch login of the $count sessions (sshClient::connect, $parallel at a time, once): $login_ms ms"
ours=() refs=()
for i in $(seq "$runs"); do
  echo go >&"${OURS[1]}"
  read -r word ms ok failed groups <&"${OURS[0]}"
  if [ "$word" != collect ] || [ "$ok" != "$count" ]; then
    echo "summary: run $i: $ok of $count hosts ran the command" >&2
    cat "$work/ours.err" >&2
    exit 1
  fi
  secs=$(awk -v m="$ms" 'BEGIN { printf "%.3f", m / 1000 }')
  ours+=("$secs")
  ref=$(pssh_once)
  refs+=("$ref")
  printf 'run %d: ours %6.3f s (%d hosts, %d groups)   parallel-ssh -i %6.2f s\n' "$i" "$secs" "$ok" "$groups" "$ref"
done
exec {OURS[1]}>&-
wait "$ours_pid" 2>/dev/null || true
ours_pid=

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_ours=$(median "${ours[@]}")
m_ref=$(median "${refs[@]}")
echo "执行并汇总 on live sessions (s):  ${ours[*]}  median $m_ours"
echo "parallel-ssh -p $parallel -i (s):      ${refs[*]}  median $m_ref"
awk -v a="$m_ours" -v l="$login_ms" -v b="$m_ref" 'BEGIN { printf "with our one batch login counted in: %.2f s, %.2fx parallel-ssh\n", a + l / 1000, (a + l / 1000) / b }'
awk -v a="$m_ours" -v b="$m_ref" -v n="$count" 'BEGIN { printf "summary ratio ours/parallel-ssh, %d hosts: %.2fx (goal <= 1.5x)\n", n, a / b }'
