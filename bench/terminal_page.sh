#!/usr/bin/env bash
# The terminal page keeping up with its link: `head -c 15728640 /dev/zero | base64 -w 76` (20 MiB
# of text) typed into the terminal page of the web terminal server (build/bin/velnor-server) on
# the lab's controller, timed from the Enter key until its output is drawn and the prompt is
# back, in Debian's Chromium (Playwright, bench/velnor/terminal_page.mjs) and in the program's
# own web view under a private Xvfb (build/bin/page_view: the terminal tab's page, WebKitGTK
# here); beside it `ssh -tt host '<the command>' >/dev/null`, login included, and an `ssh -tt
# host true` for the login alone. Runs alternate; figures are medians; ratio = ssh's time / the
# page's (1.0: the page keeps up with OpenSSH's own client through a pty).
#   bench/run terminal_page [RUNS]      (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-5}
. "$here/bench/fleet_env.sh"
load_env
need_controller
host=$LAB_CONTROLLER user=$LAB_USER
export SSHPASS=$LAB_USER_PWD VELNOR_BENCH_PWD=$LAB_USER_PWD
ssh_opts=(-o "UserKnownHostsFile=$LAB_KNOWN_HOSTS" -o StrictHostKeyChecking=yes -o LogLevel=ERROR)
command='head -c 15728640 /dev/zero | base64 -w 76'
bytes=20971520
bin=$PWD/build/bin

work=$(mktemp -d)
server="" xvfb=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[ssh]\ntimeout = 10\n\n[deskora]\nwssh_port = %s\n' "$port" >"$work/config.ini"
(cd "$work" && exec "$bin/velnor-server") &
server=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

# The program's web view gets the same probe, with the command and the size in front.
b64pwd=$(printf %s "$LAB_USER_PWD" | base64 -w 0)
url="http://127.0.0.1:$port/?hostname=$host&port=22&username=$user&password=$b64pwd"
{
  printf 'window.velnorBenchCommand = %s;\nwindow.velnorBenchBytes = %s;\n' \
    "$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$command")" "$bytes"
  cat bench/velnor/terminal_probe.js
} >"$work/probe.js"

now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
check_run() {  # "<ms> <bytes>" from a page, or the page's error
  [[ $1 =~ ^[0-9]+\ [0-9]+$ ]] || { echo "bench: the page failed: $1" >&2; exit 1; }
}

chrome=() view=() tty=() login=()
for _ in $(seq "$runs"); do
  r=$(node bench/velnor/terminal_page.mjs "$port" "$host" "$user" 1 "$bytes" "$command")
  check_run "$r"
  chrome+=("${r%% *}")
  r=$("$bin/page_view" "$url" "$work/probe.js" 300 2>"$work/page_view.log") || true
  check_run "$r"
  view+=("${r%% *}")
  t0=$(now); sshpass -e ssh -tt "${ssh_opts[@]}" "$user@$host" "$command" >/dev/null </dev/null; t1=$(now)
  tty+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.0f", (b - a) * 1000}')")
  t0=$(now); sshpass -e ssh -tt "${ssh_opts[@]}" "$user@$host" true >/dev/null </dev/null; t1=$(now)
  login+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.0f", (b - a) * 1000}')")
done
c=$(median "${chrome[@]}") v=$(median "${view[@]}") t=$(median "${tty[@]}") l=$(median "${login[@]}")
mibs() { awk -v ms="$1" -v b="$bytes" 'BEGIN {printf "%.1f", b / 1048576 / (ms / 1000)}'; }
echo "20 MiB of text (${command}), lab controller $host, $runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "page in Chromium (ms):        ${chrome[*]}  median $c  ($(mibs "$c") MiB/s)"
echo "page in the program's view (ms): ${view[*]}  median $v  ($(mibs "$v") MiB/s)"
echo "ssh -tt, login included (ms): ${tty[*]}  median $t  ($(mibs "$t") MiB/s)"
echo "ssh -tt true, login alone (ms): ${login[*]}  median $l"
awk -v c="$c" -v v="$v" -v t="$t" 'BEGIN {
  printf "terminal page ratio ssh -tt/page, 20 MiB of text: Chromium %.2fx (goal >= 0.9x), program web view %.2fx\n", t / c, t / v }'
