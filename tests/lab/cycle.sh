#!/usr/bin/env bash
# A whole lab life on addresses, namespaces and a run folder of its own (so it does not touch
# the lab the other tests use): an up that fails half way and one killed half way, each
# leaving nothing the next up cannot clean; up, up again, a login; the fleet's life beside it
# (refused, up, a login on every address, stopped half way, killed half way, down, up again);
# down; afterwards nothing of it runs and the machine's account files are byte-identical to before.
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
    LAB_FLEET_START=127.0.3.200 "${extra[@]}" "$repo/scripts/lab" "$@"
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
# The cycle's fleet lives on 127.0.3.200 .. 127.0.4.63 (120 addresses at most).
fleet_listeners() { ss -Htln | awk '{print $4}' | grep -Ec '^127\.0\.(3\.2[0-9][0-9]|4\.[0-9]+):22$'; }
fleet_pids() { cat "$run"/pids/fleet*.pid 2>/dev/null | awk '{print $1}'; }
fleet_namespaces() { lsns -t mnt -n -o PID,COMMAND | grep -cF "$run/fleet"; }
# fleet_logins ADDRESS...: each address's login (the lab user's key, 25 at a time) names the
# address it came in on; sorted, one a line
fleet_logins() {
  printf '%s\n' "$@" | xargs -P 25 -I{} ssh -n -i "$LAB_USER_KEY" -o IdentitiesOnly=yes -o BatchMode=yes \
    -o UserKnownHostsFile="$LAB_FLEET_KNOWN_HOSTS" -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes \
    -o ConnectTimeout=10 "$LAB_USER@{}" 'set -- $SSH_CONNECTION; echo $3' 2>&1 | sort
}
# up_cut SIGNAL: a `fleet up 120` (which first stops the running fleet) gets SIGNAL once its
# namespace and three of its sshds run; prints its exit status
up_cut() {
  lab fleet up 120 >"$run.cut.out" 2>&1 &
  local job=$! pid
  for _ in $(seq 3000); do  # up to a minute on a loaded machine
    [ -s "$run/state/fleet-starting" ] && [ "$(ls "$run"/pids/fleet-*.pid 2>/dev/null | wc -l)" -ge 3 ] && break
    sleep 0.02
  done
  pid=$(cut -d' ' -f1 "$run/state/fleet-starting" 2>/dev/null)
  kill -STOP "$pid" 2>/dev/null && kill "-$1" "$pid" && kill -CONT "$pid" 2>/dev/null
  wait "$job"
  echo $?
}

before=$(sums)
trap 'lab down >/dev/null 2>&1; rm -f "$run.cut.out"' EXIT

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
# the five hosts, the proxy, the silent host, MariaDB, and the scan segment's two open-port hosts
# and name server
expect "every part recorded its PID" "$(wc -w <<<"$pids")" "11"

# The fleet. An address of it taken by another program: refused before anything starts.
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.4.0", 22)); s.listen()
print("ready", flush=True); time.sleep(60)' >"$run.taker" &
taker=$!
for _ in $(seq 100); do grep -q ready "$run.taker" 2>/dev/null && break; sleep 0.05; done
out=$(lab fleet up 100 2>&1)
expect "a fleet whose address is taken is refused" "$?" "1"
expect_match "... naming the address" "$out" 'in use by a program the lab did not start: 127\.0\.4\.0:22'
expect "... and nothing of it runs" "$(fleet_pids | wc -w) $(fleet_listeners)" "0 1"
kill "$taker"; wait "$taker" 2>/dev/null; rm -f "$run.taker"

out=$(lab fleet up 100)
expect "fleet up 100" "$?" "0"
expect_match "... across the octet boundary, 16 addresses to an sshd" "$out" \
  '^lab: fleet up in [0-9.]+s: 127\.0\.3\.200 \.\. 127\.0\.4\.43 \(100 addresses, 7 sshd\)$'
while IFS= read -r line; do declare "${line?}"; done < <(lab env)
expect "env names the fleet" "$LAB_FLEET_START $LAB_FLEET_COUNT $LAB_FLEET_LAST" "127.0.3.200 100 127.0.4.43"
expect "... and its address list" "$(sed -n '1p;56p;57p;100p' "$LAB_FLEET_HOSTS" | tr '\n' ' ')" \
  "127.0.3.200 127.0.3.255 127.0.4.0 127.0.4.43 "
expect_match "status shows it" "$(lab status)" '^fleet +running \(7 of 7 sshd\) +127\.0\.3\.200 \.\. 127\.0\.4\.43 port 22'
expect "a key login on every address answers from that address" "$(fleet_logins $(cat "$LAB_FLEET_HOSTS"))" \
  "$(sort "$LAB_FLEET_HOSTS")"
# The benchmarks' way in: parallel-ssh with the lab user's password (sshpass answers its one
# prompt), on the addresses around the boundary.
got=$(SSHPASS=$LAB_USER_PWD sshpass -e parallel-ssh -A -p 8 -t 30 -l "$LAB_USER" \
      -H "$(sed -n '53,60p' "$LAB_FLEET_HOSTS" | tr '\n' ' ')" -O PubkeyAuthentication=no \
      -O UserKnownHostsFile="$LAB_FLEET_KNOWN_HOSTS" -O GlobalKnownHostsFile=/dev/null -O StrictHostKeyChecking=yes \
      true 2>&1 | grep -c '\[SUCCESS\]')
expect "parallel-ssh logs in with the password on 127.0.3.252 .. 127.0.4.3" "$got" "8"
expect "fleet up 100 again starts nothing" "$(lab fleet up 100)" \
  "lab: fleet already up: 127.0.3.200 .. 127.0.4.43 (100 addresses)"
expect "the lab's up leaves the fleet alone" "$(lab up) $(fleet_listeners)" "lab: already up; nothing to start 100"

# Growing restarts the fleet; a SIGTERM half way through stops all of it.
before_cut=$(fleet_pids)
expect "a fleet up stopped by SIGTERM half way fails" "$(up_cut TERM)" "1"
expect_match "... saying it stopped what it started" "$(cat "$run.cut.out")" '^lab: fleet up failed; stopped what it had started'
expect "... and nothing of either fleet runs" "$(living $before_cut $(fleet_pids)) $(fleet_listeners) $(fleet_namespaces)" "0 0 0"
# One killed half way leaves its processes; the next fleet up ends exactly those.
up_cut KILL >/dev/null
left=$(fleet_pids)
expect "a killed fleet up left its sshds running" "$(living $left)" "$(wc -w <<<"$left")"
expect "... the namespace's first process and at least three sshds" "$(( $(wc -w <<<"$left") >= 4 ))" "1"
out=$(lab fleet up 100)
expect_match "the next fleet up removes what it left" "$out" '^lab: an earlier `fleet up` did not finish; removed what it left$'
expect "... none of its processes is left" "$(living $left)" "0"
expect "... and a fleet of 100 runs" "$(fleet_listeners)" "100"

before_down=$(fleet_pids)
out=$(lab fleet down)
expect "fleet down" "$?" "0"
expect "... ends every process of the fleet" "$(living $before_down) $(fleet_pids | wc -w)" "0 0"
expect "... nothing listens on its addresses, its namespace is gone" "$(fleet_listeners) $(fleet_namespaces)" "0 0"
expect "... the lab itself still runs" "$(living $pids)" "11"
expect "... env says no fleet runs" "$(lab env | grep -E '^LAB_FLEET_(COUNT|LAST)=' | tr '\n' ' ')" "LAB_FLEET_COUNT=0 LAB_FLEET_LAST= "
expect_match "... status too" "$(lab status)" '^fleet +stopped +from 127\.0\.3\.200'
# The lab's down stops a running fleet too.
lab fleet up 100 >/dev/null
fleet=$(fleet_pids)
expect "fleet up after down" "$(fleet_listeners)" "100"
down=$(lab down)
expect "down" "$?" "0"
trap - EXIT
rm -f "$run.cut.out"
expect_match "down stops the fleet too" "$down" '^lab: down \(stopped: fleet, '
expect "... none of its processes, listeners or namespaces is left" \
  "$(living $fleet) $(fleet_listeners) $(fleet_namespaces)" "0 0 0"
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
