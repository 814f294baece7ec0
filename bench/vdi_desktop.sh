#!/usr/bin/env bash
# The desktop page's refresh of the large fixture's users (about 20,000) against the mysql
# client running the same statement on the same server (`mysql --batch -e`), runs alternating;
# then the search field's re-filter per keystroke, as GUI-thread processor time. Ours is
# build/bin/vdi_desktop_bench under a private Xvfb, timed from the refresh call to the list
# holding every row; mysql's from its start to its end. The large fixture is switched on for
# the measurement only and off again at the end (it changes the lab's shared database).
#   bench/run vdi_desktop [RUNS]      (default 7)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-7}
. "$here/bench/fleet_env.sh"   # lab, load_env, start_xvfb
# The lab that runs (HARBIX_LAB_SCRIPT: the scripts/lab of the checkout that started it).
if [ -n "${HARBIX_LAB_SCRIPT:-}" ]; then lab() { "$HARBIX_LAB_SCRIPT" "$@"; }; fi
load_env
[ -n "${HARBIX_BENCH_NO_BUILD:-}" ] || flock /tmp/harbix-build.lock cmake --build build --target vdi_desktop_bench >/dev/null

work=$(mktemp -d)
xvfb=
large_was=${LAB_LARGE:-0}
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  [ "$large_was" = 1 ] || lab db large off >&2 || true
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work"
[ "$large_was" = 1 ] || lab db large on >&2

statement="select id,name,real_name from brann_console.user_edu where deleted=0 and role<3 order by id DESC"
export MYSQL_PWD="$LAB_MYSQL_PWD" HARBIX_BENCH_PASSWORD="$LAB_MYSQL_PWD"
mysql_ms() {
  local start end n
  start=$(date +%s%N)
  n=$(mysql --batch -h "$LAB_MYSQL_HOST" -P "$LAB_MYSQL_PORT" -u "$LAB_MYSQL_USER" -e "$statement" | wc -l)
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $((n - 1))"
}
ours=() refs=()
for _ in $(seq "$runs"); do
  read -r us rows < <(mysql_ms)
  refs+=("$(awk -v u="$us" 'BEGIN {printf "%.1f", u / 1000}')")
  ref_rows=$rows
done
(cd "$work" && "$here/build/bin/vdi_desktop_bench" "$LAB_MYSQL_HOST" "$runs") >"$work/ours"
while read -r kind ms rows; do
  [ "$kind" = refresh ] && ours+=("$ms") && our_rows=$rows
done <"$work/ours"
# mysql once more after ours, so that neither side always runs on a warmer server
for _ in $(seq "$runs"); do
  read -r us rows < <(mysql_ms)
  refs+=("$(awk -v u="$us" 'BEGIN {printf "%.1f", u / 1000}')")
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
keys_cpu=$(awk '$1 == "key" {print $2}' "$work/ours")
keys_wall=$(awk '$1 == "key" {print $3}' "$work/ours")
m_ours=$(median "${ours[@]}")
m_ref=$(median "${refs[@]}")
echo "lab database $LAB_MYSQL_HOST, large fixture, $our_rows rows shown, $ref_rows from mysql; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "desktop page refresh (ms): ${ours[*]}  median $m_ours"
echo "mysql --batch -e (ms):     ${refs[*]}  median $m_ref"
echo "search keystroke, GUI-thread processor time (ms): $(echo $keys_cpu)  max $(printf '%s\n' $keys_cpu | sort -g | tail -1)"
echo "search keystroke, wall time incl. repaint (ms):   $(echo $keys_wall)  max $(printf '%s\n' $keys_wall | sort -g | tail -1)"
awk -v a="$m_ours" -v b="$m_ref" 'BEGIN {printf "desktop refresh ratio harbix/mysql: %.2fx (goal <= 1.0x)\n", a / b}'
