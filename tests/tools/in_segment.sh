#!/usr/bin/env bash
# Runs a command inside the lab's isolated scan segment (its namespace from `scripts/lab env`),
# so that whatever it scans, pings or broadcasts stays there.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ns=$("$repo/scripts/lab" env | sed -n 's/^LAB_SEG_NS=//p')
if [ -z "$ns" ] || ! ip netns list | grep -q "^$ns\b"; then
  echo "in_segment: the lab's segment namespace '${ns:-?}' does not exist; start the lab (scripts/lab up)" >&2
  exit 1
fi
exec ip netns exec "$ns" "$@"
