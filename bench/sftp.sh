#!/usr/bin/env bash
# Our SSH core beside OpenSSH, against the lab's controller, files on tmpfs:
#   SFTP get and put of 512 MiB on loopback, of 64 MiB through the lab's delay proxy
#   (10 ms each way), an exec-channel `cat` of 512 MiB against `ssh host cat`, and
#   1,000 files of 4 KiB put and got against `sftp -b`.
# Every case runs ours and OpenSSH's alternately REPEATS times (default 5); the figures are
# medians of whole runs (login included, for both). ratio = OpenSSH's time / ours, so 1.0
# or more means ours is at least as fast. Our copies are checked byte for byte afterwards.
#   bench/run sftp [all|loopback|proxy|cat|small] [REPEATS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
which=${1:-all}
repeats=${2:-5}
case "$which" in all | loopback | proxy | cat | small) ;; *)
  echo "usage: bench/run sftp [all|loopback|proxy|cat|small] [REPEATS]" >&2
  exit 2
  ;;
esac

. "$here/bench/fleet_env.sh"   # load_env, need_controller
load_env
need_controller
host=$LAB_CONTROLLER
flock /tmp/harbix-build.lock cmake --build build --target ssh_bench >/dev/null
ours=build/bin/ssh_bench
export HARBIX_BENCH_KEY=$LAB_USER_KEY
user=$LAB_USER
ossh=(-i "$LAB_USER_KEY" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
  -o LogLevel=ERROR)

# Local files (read by the server too: /dev/shm is shared with the lab's hosts) and a
# folder the lab user may write into.
work=$(mktemp -d /dev/shm/harbix-bench-XXXXXX)
chmod 755 "$work"
rdir=/dev/shm/harbix-bench-remote-$$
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
    printf "%-28s ours %7.3f s %8.1f MB/s   openssh %7.3f s %8.1f MB/s   ratio %.2f\n",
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
mid=$work/src-64M
need_big() { [ -f "$big" ] || head -c 512M /dev/urandom >"$big"; }
need_mid() { [ -f "$mid" ] || head -c 64M /dev/urandom >"$mid"; }

bench_transfer() { # label host port src size
  local label=$1 h=$2 p=$3 src=$4 size=$5 o="" t="" i
  for ((i = 0; i < repeats; i++)); do
    rm -f "$work/got-ours" "$work/got-openssh"
    o+="$(seconds "$ours" get "$h" "$p" "$user" "$src" "$work/got-ours")"$'\n'
    t+="$(seconds osftp "$h" "$p" "get $src $work/got-openssh")"$'\n'
  done
  same "$src" "$work/got-ours"
  report "$label get" "$size" "$o" "$t"
  o="" t=""
  for ((i = 0; i < repeats; i++)); do
    o+="$(seconds "$ours" put "$h" "$p" "$user" "$rdir/put-ours" "$src")"$'\n'
    t+="$(seconds osftp "$h" "$p" "put $src $rdir/put-openssh")"$'\n'
  done
  same "$src" "$rdir/put-ours"
  report "$label put" "$size" "$o" "$t"
}

bench_cat() {
  local o="" t="" i
  need_big
  for ((i = 0; i < repeats; i++)); do
    o+="$(seconds "$ours" cat "$host" 22 "$user" "$big" -)"$'\n'
    t+="$(seconds ssh "${ossh[@]}" "$user@$host" cat "$big")"$'\n'
  done
  report "exec cat 512 MiB" $((512 << 20)) "$o" "$t"
}

bench_small() {
  local o="" t="" i
  mkdir -p "$work/small"
  for i in $(seq 1 1000); do head -c 4096 /dev/urandom >"$work/small/f$i"; done
  for ((i = 0; i < repeats; i++)); do
    ssh "${ossh[@]}" "$user@$host" "rm -rf $rdir/s1 $rdir/s2; mkdir $rdir/s1 $rdir/s2"
    o+="$(seconds "$ours" put-many "$host" 22 "$user" "$rdir/s1" "$work/small")"$'\n'
    t+="$(seconds osftp "$host" 22 "put $work/small/* $rdir/s2/")"$'\n'
  done
  same <(cat "$work"/small/f*) <(cat "$rdir"/s1/f*)
  report "1000 x 4 KiB put" $((1000 * 4096)) "$o" "$t"
  o="" t=""
  for ((i = 0; i < repeats; i++)); do
    rm -rf "$work/b1" "$work/b2"
    mkdir "$work/b1" "$work/b2"
    o+="$(seconds "$ours" get-many "$host" 22 "$user" "$rdir/s1" "$work/b1")"$'\n'
    t+="$(seconds osftp "$host" 22 "get $rdir/s2/* $work/b2/")"$'\n'
  done
  same <(cat "$work"/small/f*) <(cat "$work"/b1/f*)
  report "1000 x 4 KiB get" $((1000 * 4096)) "$o" "$t"
}

echo "lab controller $host, proxy $LAB_PROXY_HOST:$LAB_PROXY_PORT (+${LAB_PROXY_DELAY_MS} ms each way)," \
  "median of $repeats, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ $which == all || $which == loopback ]]; then
  need_big
  bench_transfer "loopback 512 MiB" "$host" 22 "$big" $((512 << 20))
fi
if [[ $which == all || $which == proxy ]]; then
  need_mid
  bench_transfer "proxy 64 MiB" "$LAB_PROXY_HOST" "$LAB_PROXY_PORT" "$mid" $((64 << 20))
fi
[[ $which == all || $which == cat ]] && bench_cat
[[ $which == all || $which == small ]] && bench_small
echo "ratios: $(IFS=,; echo "${ratios[*]}")"
