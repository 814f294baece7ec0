# Shared by the workspace benchmarks: the lab's settings, and the fleet started when fewer
# than the wanted number of its addresses run (stopped again at the end by the caller's
# cleanup when this started it: see started_fleet).
lab() { "$here/scripts/lab" "$@"; }
load_env() {
  while IFS='=' read -r name value; do
    [[ $name =~ ^LAB_[A-Z0-9_]+$ ]] && export "$name=$value"
  done < <(lab env)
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
