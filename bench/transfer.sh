#!/usr/bin/env bash
# The transfer engine (tasks and their scheduler, bench/transfer_bench.cpp) beside OpenSSH's
# sftp, against the lab's controller, files on tmpfs:
#   one 512 MiB file through a task, download and upload, on loopback and through the lab's
#   delay proxy (10 ms each way), against `sftp get` / `sftp put`;
#   1,000 files of 4 KiB through the queue (one task each, two at a time) against
#   `sftp -b` with `put dir/*` / `get dir/*`, on loopback and through the proxy.
# Every case runs ours and OpenSSH's alternately REPEATS times (default 3); figures are medians
# of whole runs, login included for both. ratio = OpenSSH's time / ours (1.0 or more: ours at
# least as fast). Our copies are checked byte for byte afterwards.
#   bench/run transfer [all|loopback|proxy|small|small-proxy] [REPEATS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
which=${1:-all}
repeats=${2:-3}
case "$which" in all | loopback | proxy | small | small-proxy) ;; *)
  echo "usage: bench/run transfer [all|loopback|proxy|small|small-proxy] [REPEATS]" >&2
  exit 2
  ;;
esac

. "$here/bench/fleet_env.sh"   # load_env, need_controller
load_env
need_controller
host=$LAB_CONTROLLER
flock /tmp/harbix-build.lock cmake --build build --target transfer_bench >/dev/null
ours=build/bin/transfer_bench
export HARBIX_BENCH_PASSWORD=$LAB_USER_PWD
user=$LAB_USER
ossh=(-i "$LAB_USER_KEY" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
  -o LogLevel=ERROR)

work=$(mktemp -d /dev/shm/harbix-xbench-XXXXXX)
chmod 755 "$work"
rdir=/dev/shm/harbix-xbench-remote-$$
ssh "${ossh[@]}" "$user@$host" "mkdir -p $rdir"
cleanup() {
  rm -rf "$work"
  ssh "${ossh[@]}" "$user@$host" "rm -rf $rdir" 2>/dev/null || true
}
trap cleanup EXIT

seconds() { # runs the command quietly, prints its wall time in seconds
  local t0 t1
  t0=$(date +%s%N)
  if ! "$@" >/dev/null 2>"$work/err"; then
    echo "bench: failed: $*" >&2
    cat "$work/err" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
osftp() { # host port batch-text
  sftp -q "${ossh[@]}" -P "$2" -b - "$user@$1" <<<"$3"
}

ratios=()
report() { # label bytes ours-times theirs-times
  local o t
  o=$(median <<<"$3")
  t=$(median <<<"$4")
  awk -v l="$1" -v b="$2" -v o="$o" -v t="$t" 'BEGIN {
    printf "%-30s ours %7.3f s %8.1f MB/s   openssh %7.3f s %8.1f MB/s   ratio %.2f\n",
      l, o, b / o / 1e6, t, b / t / 1e6, t / o }'
  ratios+=("$1 $(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.2f", t / o }')")
}
same() {
  cmp -s "$1" "$2" || {
    echo "bench: $2 differs from $1" >&2
    exit 1
  }
}

big=$work/src-512M
need_big() { [ -f "$big" ] || head -c 512M /dev/urandom >"$big"; }

bench_file() { # label host port
  local label=$1 h=$2 p=$3 o="" t="" i size=$((512 << 20))
  need_big
  for ((i = 0; i < repeats; i++)); do
    rm -f "$work/got-ours" "$work/got-openssh"
    o+="$(seconds "$ours" get "$h" "$p" "$user" "$big" "$work/got-ours")"$'\n'
    t+="$(seconds osftp "$h" "$p" "get $big $work/got-openssh")"$'\n'
  done
  same "$big" "$work/got-ours"
  report "$label 512 MiB download" "$size" "$o" "$t"
  o="" t=""
  for ((i = 0; i < repeats; i++)); do
    o+="$(seconds "$ours" put "$h" "$p" "$user" "$rdir/put-ours" "$big")"$'\n'
    t+="$(seconds osftp "$h" "$p" "put $big $rdir/put-openssh")"$'\n'
  done
  same "$big" "$rdir/put-ours"
  report "$label 512 MiB upload" "$size" "$o" "$t"
  rm -f "$work/got-ours" "$work/got-openssh" "$rdir/put-ours" "$rdir/put-openssh"
}

bench_small() { # label host port
  local label=$1 h=$2 p=$3 o="" t="" i
  if [ ! -d "$work/small" ]; then
    mkdir -p "$work/small"
    for i in $(seq 1 1000); do head -c 4096 /dev/urandom >"$work/small/f$i"; done
  fi
  : >"$work/session-costs"
  for ((i = 0; i < repeats; i++)); do
    "$ours" sessions "$h" "$p" "$user" - - 2>>"$work/session-costs"
  done
  for ((i = 0; i < repeats; i++)); do
    ssh "${ossh[@]}" "$user@$host" "rm -rf $rdir/s1 $rdir/s2; mkdir $rdir/s1 $rdir/s2"
    o+="$(seconds "$ours" put-many "$h" "$p" "$user" "$rdir/s1" "$work/small")"$'\n'
    t+="$(seconds osftp "$h" "$p" "put $work/small/* $rdir/s2/")"$'\n'
  done
  same <(cat "$work"/small/f*) <(cat "$rdir"/s1/f*)
  report "$label 1000 x 4 KiB upload" $((1000 * 4096)) "$o" "$t"
  o="" t=""
  for ((i = 0; i < repeats; i++)); do
    rm -rf "$work/b1" "$work/b2"
    mkdir "$work/b1" "$work/b2"
    o+="$(seconds "$ours" get-many "$h" "$p" "$user" "$rdir/s1" "$work/b1")"$'\n'
    t+="$(seconds osftp "$h" "$p" "get $rdir/s2/* $work/b2/")"$'\n'
  done
  same <(cat "$work"/small/f*) <(cat "$work"/b1/f*)
  report "$label 1000 x 4 KiB download" $((1000 * 4096)) "$o" "$t"
  echo "  $label: $(sort -t' ' -k4 -n "$work/session-costs" | awk '{ v[NR] = $4 } END { printf "one task'"'"'s own SFTP session, open and close: median %.2f ms", v[int((NR + 1) / 2)] }')"
}

echo "lab controller $host, proxy $LAB_PROXY_HOST:$LAB_PROXY_PORT (+${LAB_PROXY_DELAY_MS} ms each way)," \
  "median of $repeats, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
[[ $which == all || $which == loopback ]] && bench_file "loopback" "$host" 22
[[ $which == all || $which == proxy ]] && bench_file "proxy" "$LAB_PROXY_HOST" "$LAB_PROXY_PORT"
[[ $which == all || $which == small ]] && bench_small "loopback" "$host" 22
[[ $which == all || $which == small-proxy ]] && bench_small "proxy" "$LAB_PROXY_HOST" "$LAB_PROXY_PORT"
echo "ratios: $(IFS=,; echo "${ratios[*]}")"
