# Shared by the benchmarks (sourced with `here` set to the checkout): the lab's settings, a
# check that its controller answers, and the fleet started when fewer than the wanted number of
# its addresses run (stopped again at the end by the caller's cleanup when this started it: see
# started_fleet).
lab() { "$here/scripts/lab" "$@"; }
load_env() {
  while IFS='=' read -r name value; do
    [[ $name =~ ^LAB_[A-Z0-9_]+$ ]] && export "$name=$value"
  done < <(lab env)
}
# need_controller: ends the benchmark with a message unless the lab's controller takes SSH.
need_controller() {
  if ! (exec 3<>"/dev/tcp/$LAB_CONTROLLER/22") 2>/dev/null; then
    echo "bench: the lab is not running; start it with scripts/lab up" >&2
    exit 1
  fi
}
# need_fleet COUNT [UP_ARGS...]   (UP_ARGS default to COUNT: the exported LAB_FLEET_COUNT of a
# stopped fleet, 0, would otherwise become the count of `fleet up`)
need_fleet() {
  local want=$1
  shift
  [ $# -gt 0 ] || set -- "$want"
  started_fleet=0
  load_env
  if [ "${LAB_FLEET_COUNT:-0}" -lt "$want" ]; then
    lab fleet up "$@" >&2
    started_fleet=1
    load_env
  fi
}
# start_xvfb FOLDER: a private Xvfb whose display number goes to FOLDER/display; sets `xvfb` (its
# PID, for the caller's cleanup) and exports DISPLAY.
start_xvfb() {
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$1/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 50); do [ -s "$1/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$1/display")"
}
