#!/usr/bin/env bash
# MD5 and SHA-1 of one 1 GiB file: the checksum tool's engine (build/bin/checksum_bench, one
# read feeding both digests) against `md5sum` then `sha1sum` on the same file, whose two times
# are summed. The file holds random bytes on tmpfs (/dev/shm), so both sides read from memory
# and the digests, not the disk, are measured. Runs alternate; the figures are medians; every
# run's digests are compared with the tools'. ratio = (md5sum + sha1sum) / ours: 1.0 or more
# means ours is at least as fast (the goal).
#   bench/run checksum [RUNS [MIB]]      (default 5 runs of 1024 MiB)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-5}
mib=${2:-1024}
flock /tmp/harbix-build.lock cmake --build build --target checksum_bench >/dev/null

file=$(mktemp /dev/shm/harbix-checksum-XXXXXX)
trap 'rm -f "$file"' EXIT
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$file"

now() { date +%s.%N; }
ours=()
refs=()
echo "file $mib MiB on tmpfs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$runs"); do
  # Whole processes on both sides, start-up included.
  s0=$(now)
  read -r _ md5 sha1 < <(build/bin/checksum_bench "$file")
  s1=$(now)
  secs=$(awk -v a="$s0" -v b="$s1" 'BEGIN { printf "%.3f", b - a }')
  t0=$(now)
  ref_md5=$(md5sum "$file" | cut -d' ' -f1)
  t1=$(now)
  ref_sha1=$(sha1sum "$file" | cut -d' ' -f1)
  t2=$(now)
  if [ "$md5" != "$ref_md5" ] || [ "$sha1" != "$ref_sha1" ]; then
    echo "run $i: digests differ: ours $md5 $sha1, tools $ref_md5 $ref_sha1" >&2
    exit 1
  fi
  ref=$(awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN { printf "%.3f", c - a }')
  ours+=("$secs")
  refs+=("$ref")
  awk -v i="$i" -v s="$secs" -v a="$t0" -v b="$t1" -v c="$t2" \
    'BEGIN { printf "run %d: ours %6.3f s   md5sum %6.3f s + sha1sum %6.3f s = %6.3f s\n", i, s, b - a, c - b, c - a }'
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_ours=$(median "${ours[@]}")
m_ref=$(median "${refs[@]}")
echo "ours MD5+SHA-1 (s):          ${ours[*]}  median $m_ours"
echo "md5sum then sha1sum (s):     ${refs[*]}  median $m_ref"
awk -v a="$m_ours" -v b="$m_ref" -v n="$mib" \
  'BEGIN { printf "checksum ratio (md5sum+sha1sum)/ours, %d MiB: %.2fx (goal >= 1.0x, higher is faster)\n", n, b / a }'
