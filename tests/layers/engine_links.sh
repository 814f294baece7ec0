#!/usr/bin/env bash
# The engine link check (harbix_check_engines in cmake/harbix.cmake) on a small project:
# configuring passes while no engine sees wx, and fails, naming the chain, for each way an
# engine can get it.
#   tests/layers/engine_links.sh [source folder]    (default: this checkout)
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

configure() {  # configure <case>: prints what cmake said, returns its exit code
  cmake -S "$root/tests/layers/engine_links" -B "$work/$1" -DHARBIX_ROOT="$root" -DHARBIX_BREAK="$1" \
    -DCMAKE_CXX_COMPILER_LAUNCHER= 2>&1
}

if ! out=$(configure none); then
  echo "FAIL: a project whose engines see no wx does not configure:"
  echo "$out"
  failed=1
fi
declare -A expected=(
  [private_chain]="harbix_broken: harbix_broken -> widgets -> fake_wx"
  [library]="harbix_broken: harbix_broken -> -lwx_baseu-3.2"
  [include]="harbix_broken: harbix_broken (its include folder /usr/include/wx-3.2)"
)
for case in private_chain library include; do
  if out=$(configure "$case"); then
    echo "FAIL: $case: an engine that sees wx configured"
    failed=1
  elif ! grep -qF -- "${expected[$case]}" <<<"$out"; then
    echo "FAIL: $case: the message does not name \"${expected[$case]}\":"
    echo "$out"
    failed=1
  else
    echo "refused: $case: ${expected[$case]}"
  fi
done
exit $failed
