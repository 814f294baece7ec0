#!/usr/bin/env bash
# 100 MiB read over TFTP from our server (build/bin/tftp_bench) against tftpd-hpa (in.tftpd),
# both on 127.0.0.1 serving a copy of the same file, fetched by the same client, atftp, with
# the default 512-byte blocks and with 1468-byte blocks (what PXE clients ask for). The file
# lives in /dev/shm when it has room, so that the servers are measured, not the disk. Runs
# alternate which server goes first; figures are medians in MB/s; ratio = ours / tftpd-hpa's
# (goal >= 1.0x).
#   bench/run tftp [RUNS [MIB]]      (default 5 runs of 100 MiB)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-5}
mib=${2:-100}
flock /tmp/harbix-build.lock cmake --build build --target tftp_bench >/dev/null
command -v in.tftpd >/dev/null || { echo "tftp: in.tftpd (tftpd-hpa) is missing: scripts/bootstrap installs it" >&2; exit 1; }
command -v atftp >/dev/null || { echo "tftp: atftp is missing: scripts/bootstrap installs it" >&2; exit 1; }

base=/tmp
if [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $(( (3 * mib + 64) * 1024 )) ]; then base=/dev/shm; fi
work=$(mktemp -d "$base/tftp_bench.XXXXXX")
chmod 755 "$work"
ours_pid= hpa_pid=
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
  [ -n "$hpa_pid" ] && kill "$hpa_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ours" "$work/hpa"
chmod 755 "$work/ours" "$work/hpa"
head -c $(( mib * 1024 * 1024 )) /dev/urandom >"$work/ours/boot.img"
cp "$work/ours/boot.img" "$work/hpa/boot.img"
chmod 644 "$work/ours/boot.img" "$work/hpa/boot.img"

port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
in.tftpd -L -a "127.0.0.1:$port" -s "$work/hpa" >/dev/null 2>&1 &
hpa_pid=$!
build/bin/tftp_bench "$work/ours" >"$work/ours.port" &
ours_pid=$!
for _ in $(seq 50); do [ -s "$work/ours.port" ] && break; sleep 0.1; done
ours_port=$(cat "$work/ours.port")
sleep 0.3

# MB/s of one fetch, checked byte for byte.
fetch() {
  local port=$1 block=$2 out="$work/fetched" start end
  rm -f "$out"
  start=$(date +%s.%N)
  if [ "$block" = 512 ]; then
    atftp -g -r boot.img -l "$out" 127.0.0.1 "$port" >/dev/null 2>&1
  else
    atftp -g -r boot.img -l "$out" --option "blksize $block" 127.0.0.1 "$port" >/dev/null 2>&1
  fi
  end=$(date +%s.%N)
  cmp -s "$out" "$work/ours/boot.img" || { echo "tftp: the file from port $port differs" >&2; exit 1; }
  awk -v m="$mib" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", m * 1.048576 / (e - s) }'
}

echo "1 file of $mib MiB in $base, $(atftp --version 2>&1 | awk 'NR == 1 { print $1 }'), $runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A o v
for block in 512 1468; do
  o[$block]="" v[$block]=""
  for i in $(seq "$runs"); do
    if [ $((i % 2)) = 1 ]; then
      a=$(fetch "$ours_port" "$block"); b=$(fetch "$port" "$block")
    else
      b=$(fetch "$port" "$block"); a=$(fetch "$ours_port" "$block")
    fi
    o[$block]+="$a " v[$block]+="$b "
    printf 'blksize %4d run %d: ours %6s MB/s  tftpd-hpa %6s MB/s\n' "$block" "$i" "$a" "$b"
  done
done
median() { printf '%s\n' $@ | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_o512=$(median ${o[512]}) m_v512=$(median ${v[512]}) m_o1468=$(median ${o[1468]}) m_v1468=$(median ${v[1468]})
echo "blksize 512  (MB/s): ours ${o[512]}median $m_o512; tftpd-hpa ${v[512]}median $m_v512"
echo "blksize 1468 (MB/s): ours ${o[1468]}median $m_o1468; tftpd-hpa ${v[1468]}median $m_v1468"
awk -v a="$m_o512" -v b="$m_v512" -v c="$m_o1468" -v d="$m_v1468" -v m="$mib" \
  'BEGIN { printf "TFTP %d MiB read ratio ours/tftpd-hpa: blksize 512 %.2fx, blksize 1468 %.2fx (goal >= 1.0x)\n", m, a / b, c / d }'
