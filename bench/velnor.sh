#!/usr/bin/env bash
# The web terminal against plain OpenSSH, on the lab's controller:
#   throughput  a remote `cat` of 100 MiB through velnor to a WebSocket client, against
#               `ssh host cat` (and `ssh -tt host cat`, which like a terminal page goes through a pty);
#   echo        keystroke echo latency (median of 300), against an `ssh -tt` session;
#   ctrl-c      time for Ctrl+C to bring the prompt back while `yes` floods the page in Chromium.
#               The bytes the page draws after the key are reported too: they do not depend
#               on the machine.
# Usage: bench/run velnor [runs [parts]] (default 3 throughput runs and 5 Ctrl+C runs; parts is a
#        comma-separated choice of throughput,echo,ctrlc, all by default)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
parts=,${2:-throughput,echo,ctrlc},
want() { [[ $parts == *,$1,* ]]; }
read_env() {
  while IFS='=' read -r name value; do
    case "$name" in LAB_CONTROLLER|LAB_USER|LAB_USER_PWD|LAB_KNOWN_HOSTS) printf -v "$name" '%s' "$value" ;; esac
  done < <(scripts/lab env)
}
# A running lab (perhaps other people's) is used as it is.
read_env
if ! (exec 3<>"/dev/tcp/$LAB_CONTROLLER/22") 2>/dev/null; then
  scripts/lab up >/dev/null
  read_env
fi
host=$LAB_CONTROLLER user=$LAB_USER
export SSHPASS=$LAB_USER_PWD VELNOR_BENCH_PWD=$LAB_USER_PWD
ssh_opts=(-o "UserKnownHostsFile=$LAB_KNOWN_HOSTS" -o StrictHostKeyChecking=yes -o LogLevel=ERROR)

work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[ssh]\ntimeout = 10\n\n[deskora]\nwssh_port = %s\n' "$port" >"$work/config.ini"
bin=$PWD/build/bin
(cd "$work" && exec "$bin/velnor-server") &
server=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

file=/tmp/velnor-bench-100m.txt
size=104857600
sshpass -e ssh "${ssh_opts[@]}" "$user@$host" \
  "test \"\$(stat -c %s $file 2>/dev/null)\" = $size || base64 -w 76 /dev/urandom | head -c $size > $file"

now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
mibs() { awk -v s="$1" -v b="$size" 'BEGIN {printf "%.1f", b / 1048576 / s}'; }

o=0 p=0 t=0 eo=0 er=0 c=0
if want throughput; then
  ours=() plain=() tty=()
  for _ in $(seq "$runs"); do
    ours+=("$("$bin/velnor_bench" throughput "$port" "$host" "$user" "$file" | awk '{print $2}')")
    t0=$(now); sshpass -e ssh "${ssh_opts[@]}" "$user@$host" cat "$file" >/dev/null; t1=$(now)
    plain+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
    t0=$(now); sshpass -e ssh -tt "${ssh_opts[@]}" "$user@$host" cat "$file" >/dev/null </dev/null; t1=$(now)
    tty+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
  done
  o=$(median "${ours[@]}") p=$(median "${plain[@]}") t=$(median "${tty[@]}")
  echo "throughput: velnor $(mibs "$o") MiB/s, ssh host cat $(mibs "$p") MiB/s, ssh -tt host cat $(mibs "$t") MiB/s (median of $runs, 100 MiB)"
fi

if want echo; then
  mapfile -t e_ours < <("$bin/velnor_bench" echo "$port" "$host" "$user" 300)
  mapfile -t e_ref < <(python3 bench/velnor/echo_ref.py "$host" "$user" "$LAB_KNOWN_HOSTS" 300)
  eo=$(median "${e_ours[@]}") er=$(median "${e_ref[@]}")
  echo "echo latency: velnor ${eo} us, ssh -tt ${er} us, added $(awk -v a="$eo" -v b="$er" 'BEGIN {printf "%.0f", a - b}') us (median of 300)"
fi

if want ctrlc; then
  mapfile -t cc < <(node bench/velnor/ctrlc.mjs "$port" "$host" "$user" 5)
  ms=() drawn=()
  for r in "${cc[@]}"; do ms+=("${r%% *}"); drawn+=("${r##* }"); done
  c=$(median "${ms[@]}") cb=$(median "${drawn[@]}")
  echo "ctrl-c under a yes flood in Chromium: ${c} ms (median of 5: ${ms[*]}), drawn after the key: $(awk -v b="$cb" 'BEGIN {printf "%.0f", b / 1024}') KiB (median; bytes: ${drawn[*]})"
fi

[ "$parts" = ,throughput,echo,ctrlc, ] &&
  awk -v o="$o" -v p="$p" -v t="$t" -v eo="$eo" -v er="$er" -v c="$c" 'BEGIN {
    printf "ratio: throughput %.2fx ssh cat (%.2fx ssh -tt cat); echo +%.2f ms over ssh -tt; ctrl-c %.0f ms\n",
           p / o, t / o, (eo - er) / 1000, c }'
exit 0
