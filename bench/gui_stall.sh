#!/usr/bin/env bash
# How long the GUI thread stops answering in a scripted session (bench/gui_stall_bench.cpp)
# under a private Xvfb, against the lab's four hosts, each behind a fault relay: connect them,
# browse /etc and /usr/share, move 1,000 files of 4 KiB with the transfer window, open the
# system monitor and the log page, then freeze the controller's link and keep using every
# window. A 10 ms timer of the GUI thread measures the gaps between its ticks. Goal: the
# longest gap under 100 ms and none over 100 ms; the last line gives both figures.
#   bench/run gui_stall [SECONDS_FROZEN]        (default 20)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
frozen=${1:-20}
. "$here/bench/fleet_env.sh"   # load_env, need_controller, start_xvfb
load_env
need_controller
flock /tmp/harbix-build.lock cmake --build build --target gui_stall_bench >/dev/null

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work"
mkdir -p "$work/run/data"
wssh_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[default]\nis_maximized = False\nlast_rect = 0,0,1260,900\n\n[ssh]\ntimeout = 5\nmax_thread = 4\nkeepalive = 15\n\n[deskora]\nwssh_port = %s\n\n' \
  "$wssh_port" >"$work/run/config.ini"
export HARBIX_DATA_DIR="$work/run/keys"
echo "lab hosts $LAB_CONTROLLER $LAB_COMPUTE1 $LAB_COMPUTE2 $LAB_COMPUTE3 behind fault relays, controller frozen for ${frozen} s," \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
build/bin/gui_stall_bench "$work/run" "$frozen" | tee "$work/out" || status=$?
# The uploaded folder, on the controller's shared /tmp-less home: removed over a key login.
ossh=(-i "$LAB_USER_KEY" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR)
ssh "${ossh[@]}" "$LAB_USER@$LAB_CONTROLLER" 'rm -rf hx-gui-stall-*' 2>/dev/null || true
tail -1 "$work/out" | grep -q '^longest gap' || echo "longest gap: not measured (the session did not finish)"
exit "$status"
