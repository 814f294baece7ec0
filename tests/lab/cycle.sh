#!/usr/bin/env bash
# A whole lab life on addresses, namespaces and a run folder of its own (so it does not touch
# the lab the other tests use): an up that fails half way and one killed half way, each
# leaving nothing the next up cannot clean; up, up again, a login, down; afterwards nothing of
# it runs and the machine's account files are byte-identical to before.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
run=$repo/build/lab-cycle
# A checkout that lab hosts cannot see keeps its lab outside (as scripts/lab does).
case "$repo/" in
  /root/*|/home/*|/tmp/*|/run/*|/opt/*|/usr/*|/var/*|/etc/*)
    run=/srv/harbix-lab/$(printf %s "$repo" | sha1sum | cut -c1-12)/lab-cycle ;;
esac

failures=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
expect() { if [ "$2" == "$3" ]; then pass "$1"; else fail "$1"; printf '     wanted: %q\n     got:    %q\n' "$3" "$2"; fi; }
expect_match() { if grep -Eq -- "$3" <<<"$2"; then pass "$1"; else fail "$1"; printf '     no line matching %s in:\n%s\n' "$3" "$2"; fi; }

# Only these settings differ from lab/lab.conf (and those in `extra`); nothing else of the
# caller's environment leaks in.
extra=()
lab() {
  env -i PATH="$PATH" HOME="${HOME:-/root}" HARBIX_LAB_DIR="$run" LAB_NS_PREFIX=hxcyc \
    LAB_CONTROLLER=127.0.0.40 LAB_COMPUTE1=127.0.0.41 LAB_COMPUTE2=127.0.0.42 LAB_COMPUTE3=127.0.0.43 \
    LAB_CLIENT=127.0.0.44 LAB_PROXY_HOST=127.0.0.45 LAB_SILENT=127.0.0.46 LAB_REFUSED=127.0.0.47 \
    "${extra[@]}" "$repo/scripts/lab" "$@"
}
sums() { sha256sum /etc/shadow /etc/passwd /etc/group /etc/gshadow 2>/dev/null; }
recorded_pids() { cat "$run"/pids/*.pid 2>/dev/null | awk '{print $1}'; }
# living PIDS...: how many of these processes still run (zombies count as ended)
living() {
  local n=0 p
  for p in "$@"; do grep -Eqs "^State:[[:space:]]+[^Z[:space:]]" "/proc/$p/status" && n=$((n + 1)); done
  echo "$n"
}
namespaces() { ip netns list | grep -c '^hxcyc-'; }
links() { ls /sys/class/net | grep -c '^hxcyc-'; }
listeners() { ss -Htln | awk '{print $4}' | grep -c '^127\.0\.0\.4[0-7]:'; }

before=$(sums)
trap 'lab down >/dev/null 2>&1' EXIT

# A host that cannot start (its host name is refused) fails the up after the other hosts, the
# database, the proxy and the namespaces started: up stops them all again.
extra=(LAB_CLIENT_NAME="no such name!")
out=$(lab up 2>&1)
expect "an up whose client host cannot start fails" "$?" "1"
extra=()
expect_match "... and says it stopped what it had started" "$out" '^lab: up failed; stopped what it had started: .*controller'
expect "... nothing listens on its addresses" "$(listeners)" "0"
expect "... no PID record is left" "$(recorded_pids | wc -w)" "0"
expect "... no network namespace of it is left" "$(namespaces)" "0"
expect "... no interface of it is left" "$(links)" "0"

# An up killed (SIGKILL, no chance to clean) once every host runs: the next up ends exactly
# the processes it recorded and removes its namespaces, then starts anew.
lab up >/dev/null 2>&1 &
for _ in $(seq 600); do
  [ "$(ls "$run"/pids/host-*.pid 2>/dev/null | wc -l)" -ge 5 ] && [ -s "$run/state/starting" ] && break
  sleep 0.05
done
labctl=$(cut -d' ' -f1 "$run/state/starting" 2>/dev/null)
kill -STOP "$labctl" 2>/dev/null && kill -KILL "$labctl"
wait
left=$(recorded_pids)
expect "a killed up left its hosts running" "$(living $left)" "$(wc -w <<<"$left")"
expect "... at least the five hosts" "$(( $(wc -w <<<"$left") >= 5 ))" "1"
out=$(lab up)
expect "up after a killed up" "$?" "0"
expect_match "... says it removed what the killed up left" "$out" '^lab: an earlier `up` did not finish; removed what it left: .*controller'
expect "... none of the killed up's processes is left" "$(living $left)" "0"
expect "up again starts nothing" "$(lab up)" "lab: already up; nothing to start"
while IFS= read -r line; do declare "${line?}"; done < <(lab env)
expect "the cycle lab has its own controller" "$LAB_CONTROLLER" "127.0.0.40"
expect "... and its own interfaces" "$LAB_NIC_IF $LAB_NIC_DOWN_IF $(links)" "hxcyc-mon0 hxcyc-mon1 2"
got=$(SSHPASS=$LAB_VDI_USER_PWD sshpass -e ssh -n -o UserKnownHostsFile="$LAB_KNOWN_HOSTS" -o ConnectTimeout=5 \
      -o PubkeyAuthentication=no "$LAB_VDI_USER@$LAB_CONTROLLER" hostname)
expect "a login" "$got" "$LAB_CONTROLLER_NAME"
pids=$(cat "$run"/pids/*.pid | awk '{print $1}')
expect "every part recorded its PID" "$(wc -w <<<"$pids")" "9"
down=$(lab down)
expect "down" "$?" "0"
trap - EXIT
expect "down reports the account files unchanged" "$(tail -1 <<<"$down")" \
  "lab: the machine's /etc/shadow, /etc/passwd and /etc/group are byte-identical to before \`up\`"
expect "no process of the lab is left" "$(living $pids)" "0"
expect "no network namespace of the lab is left" "$(namespaces)" "0"
expect "no interface of the lab is left" "$(links)" "0"
lab status >/dev/null
expect "status says the lab is down" "$?" "1"
expect "/etc/shadow, /etc/passwd, /etc/group, /etc/gshadow byte-identical to before up" "$(sums)" "$before"

if ((failures)); then echo "lab cycle: $failures check(s) failed"; exit 1; fi
echo "lab cycle: all checks passed"
