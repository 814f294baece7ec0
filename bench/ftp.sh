#!/usr/bin/env bash
# 1 GiB downloads (RETR) and uploads (STOR) through our FTP server (build/bin/ftp_bench)
# against vsftpd, both on 127.0.0.1 with anonymous access to a copy of the same folder and
# driven by the same client, curl (passive mode, output to /dev/null, input from the file).
# The files live in /dev/shm when it has room, so that the servers are measured, not the disk.
# Runs alternate (and which server goes first); figures are medians in MB/s; ratio = ours / vsftpd's (goal >= 1.0x).
#   bench/run ftp [RUNS [MIB]]      (default 5 runs of 1024 MiB)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-5}
mib=${2:-1024}
flock /tmp/harbix-build.lock cmake --build build --target ftp_bench >/dev/null

base=/tmp
if [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $(( (3 * mib + 512) * 1024 )) ]; then base=/dev/shm; fi
work=$(mktemp -d "$base/ftp_bench.XXXXXX")
ours_pid= vsftpd_pid=
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
  [ -n "$vsftpd_pid" ] && kill "$vsftpd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ours" "$work/vsftpd" "$work/empty"
head -c $(( mib * 1024 * 1024 )) /dev/urandom >"$work/big.bin"
cp "$work/big.bin" "$work/ours/big.bin"
cp "$work/big.bin" "$work/vsftpd/big.bin"

# A free loopback port for vsftpd (ours picks its own).
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
run_as_launching_user=YES
anonymous_enable=YES
local_enable=NO
anon_root=$work/vsftpd
no_anon_password=YES
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
allow_writeable_chroot=YES
seccomp_sandbox=NO
pasv_enable=YES
pasv_address=127.0.0.1
xferlog_enable=NO
syslog_enable=NO
vsftpd_log_file=/dev/null
secure_chroot_dir=$work/empty
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" >/dev/null 2>&1 &
vsftpd_pid=$!
build/bin/ftp_bench "$work/ours" >"$work/ours.port" &
ours_pid=$!
for _ in $(seq 50); do [ -s "$work/ours.port" ] && break; sleep 0.1; done
ours_url="ftp://127.0.0.1:$(cat "$work/ours.port")"
vsftpd_url="ftp://127.0.0.1:$port"
for _ in $(seq 50); do curl -s -o /dev/null "$vsftpd_url/" && break; sleep 0.1; done

# MB/s of one transfer: curl's own total time, connection and login included.
retr() { curl -sS -o /dev/null -w '%{time_total}' "$1/big.bin" | awk -v m="$mib" '{ printf "%.0f", m * 1.048576 / $1 }'; }
stor() {
  local s
  s=$(curl -sS -T "$work/big.bin" -w '%{time_total}' "$1/up.bin" -o /dev/null | awk -v m="$mib" '{ printf "%.0f", m * 1.048576 / $1 }')
  cmp -s "$work/big.bin" "$2/up.bin" || { echo "ftp: the upload to $1 differs from the file sent" >&2; exit 1; }
  rm -f "$2/up.bin"
  echo "$s"
}

echo "1 file of $mib MiB in $base, curl $(curl --version | awk 'NR == 1 { print $2 }'), $runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
o_retr=() v_retr=() o_stor=() v_stor=()
for i in $(seq "$runs"); do
  # Who goes first alternates, so that neither always meets the machine's other load first.
  if [ $((i % 2)) = 1 ]; then
    o_retr+=("$(retr "$ours_url")")
    v_retr+=("$(retr "$vsftpd_url")")
    o_stor+=("$(stor "$ours_url" "$work/ours")")
    v_stor+=("$(stor "$vsftpd_url" "$work/vsftpd")")
  else
    v_retr+=("$(retr "$vsftpd_url")")
    o_retr+=("$(retr "$ours_url")")
    v_stor+=("$(stor "$vsftpd_url" "$work/vsftpd")")
    o_stor+=("$(stor "$ours_url" "$work/ours")")
  fi
  printf 'run %d: RETR ours %5s MB/s  vsftpd %5s MB/s   STOR ours %5s MB/s  vsftpd %5s MB/s\n' "$i" \
    "${o_retr[-1]}" "${v_retr[-1]}" "${o_stor[-1]}" "${v_stor[-1]}"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mo_r=$(median "${o_retr[@]}") mv_r=$(median "${v_retr[@]}") mo_s=$(median "${o_stor[@]}") mv_s=$(median "${v_stor[@]}")
echo "RETR (MB/s): ours ${o_retr[*]} median $mo_r; vsftpd ${v_retr[*]} median $mv_r"
echo "STOR (MB/s): ours ${o_stor[*]} median $mo_s; vsftpd ${v_stor[*]} median $mv_s"
awk -v a="$mo_r" -v b="$mv_r" -v c="$mo_s" -v d="$mv_s" -v m="$mib" \
  'BEGIN { printf "FTP %d MiB throughput ratio ours/vsftpd: RETR %.2fx, STOR %.2fx (goal >= 1.0x)\n", m, a / b, c / d }'
