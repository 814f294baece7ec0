#!/usr/bin/env bash
# Time from start to the main window's first paint, Harbix against a bare frame with one web
# view, under a private Xvfb, alternating runs. Usage: bench/run startup [runs] (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
cp dist/config.ini "$work/config.ini"
export HARBIX_DATA_DIR="$work/keys"

measure() {  # prints milliseconds from exec to first paint
  local start end
  start=$(date +%s%3N)
  end=$(cd "$work" && HARBIX_FIRST_PAINT=1 timeout 60 "$@" | awk '/^first-paint/ {print $2}')
  echo $((end - start))
}

ours=() refs=()
measure "$PWD/build/bin/harbix" >/dev/null   # warm caches for both
measure "$PWD/build/bin/startup_ref" >/dev/null
for _ in $(seq "$runs"); do
  ours+=("$(measure "$PWD/build/bin/harbix")")
  refs+=("$(measure "$PWD/build/bin/startup_ref")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
m_ours=$(median "${ours[@]}")
m_ref=$(median "${refs[@]}")
echo "harbix first paint (ms):    ${ours[*]}  median $m_ours"
echo "reference first paint (ms): ${refs[*]}  median $m_ref"
awk -v a="$m_ours" -v b="$m_ref" 'BEGIN {printf "startup ratio harbix/reference: %.2fx (goal <= 1.5x)\n", a / b}'
