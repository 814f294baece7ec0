#!/usr/bin/env bash
# A whole lab life on addresses, namespaces and a run folder of its own (so it does not touch
# the lab the other tests use): up, up again, a login, down; afterwards nothing of it runs
# and the machine's account files are byte-identical to before.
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

# Only these settings differ from lab/lab.conf; nothing else of the caller's environment leaks in.
lab() {
  env -i PATH="$PATH" HOME="${HOME:-/root}" HARBIX_LAB_DIR="$run" LAB_NS_PREFIX=hxcyc \
    LAB_CONTROLLER=127.0.0.40 LAB_COMPUTE1=127.0.0.41 LAB_COMPUTE2=127.0.0.42 LAB_COMPUTE3=127.0.0.43 \
    LAB_CLIENT=127.0.0.44 LAB_PROXY_HOST=127.0.0.45 LAB_SILENT=127.0.0.46 LAB_REFUSED=127.0.0.47 \
    "$repo/scripts/lab" "$@"
}
sums() { sha256sum /etc/shadow /etc/passwd /etc/group /etc/gshadow 2>/dev/null; }

before=$(sums)
trap 'lab down >/dev/null 2>&1' EXIT
lab up >/dev/null
expect "up" "$?" "0"
expect "up again starts nothing" "$(lab up)" "lab: already up; nothing to start"
while IFS= read -r line; do declare "${line?}"; done < <(lab env)
expect "the cycle lab has its own controller" "$LAB_CONTROLLER" "127.0.0.40"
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
left=0
for p in $pids; do grep -Eqs "^State:[[:space:]]+[^Z[:space:]]" "/proc/$p/status" && left=$((left + 1)); done
expect "no process of the lab is left" "$left" "0"
expect "no network namespace of the lab is left" "$(ip netns list | grep -c '^hxcyc-')" "0"
lab status >/dev/null
expect "status says the lab is down" "$?" "1"
expect "/etc/shadow, /etc/passwd, /etc/group, /etc/gshadow byte-identical to before up" "$(sums)" "$before"

if ((failures)); then echo "lab cycle: $failures check(s) failed"; exit 1; fi
echo "lab cycle: all checks passed"
