#!/usr/bin/env bash
# What each blocking wait of the SSH core ends on when its link freezes or is reset, through the
# fault relay in front of the lab's controller: seconds, error kind, what ended it (deadline,
# keepalive, reset) and the keepalive requests unanswered when the link was given up; then the
# GUI thread's hold by close-all under a batch of 60 silent hosts, beside the login timeout.
#   bench/run faults [TIMEOUT_S] [KEEPALIVE_S]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
. "$here/bench/fleet_env.sh"   # load_env, need_controller
load_env
need_controller
flock /tmp/harbix-build.lock cmake --build build --target faults_bench >/dev/null
echo "lab controller $LAB_CONTROLLER, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
exec build/bin/faults_bench "$LAB_CONTROLLER" "$LAB_USER" "$LAB_USER_PWD" "${1:-5}" "${2:-2}"
