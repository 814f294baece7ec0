#!/usr/bin/env bash
# The layer rules, read off the include lines of src/:
#  - engine code (everything under src/ outside the ui/ folders and src/kit/) includes no wx
#    header, and no header of a ui/ folder or of the kit, which bring wx with them;
#  - only src/platform includes operating-system headers (POSIX, Linux and Windows ones);
#    elsewhere the platform layer's own headers stand in for them.
# Test code under tests/ may use the system directly and is not read.
#   tests/layers/check_layers.sh [source folder]    (default: this checkout)
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 1
[ -d src ] || { echo "check_layers: no src/ in $root" >&2; exit 1; }

os_header='(poll|unistd|fcntl|netdb|ifaddrs|pthread|spawn|dlfcn|pwd|grp|termios|dirent|syslog|sched|semaphore|signal|'
os_header+='windows|winsock|winsock2|ws2tcpip|iphlpapi|mswsock|winreg|wincrypt|winternl|shlobj|shellapi|io|direct|process)\.h'
os_header+='|(sys|arpa|netinet|net|linux)/.+'
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"]'

violations=0
files=0
while IFS= read -r -d '' file; do
  files=$((files + 1))
  engine=1
  case "/$file" in */ui/* | /src/kit/*) engine=0 ;; esac
  platform=0
  case "$file" in src/platform/*) platform=1 ;; esac
  n=0
  while IFS= read -r line; do
    n=$((n + 1))
    [[ $line =~ $include ]] || continue
    header=${BASH_REMATCH[1]}
    if ((engine)) && [[ $header == wx/* || $header == */ui/* || $header == kit/* ]]; then
      echo "$file:$n: engine code includes <$header>, which brings wx (only ui/ folders and src/kit may)"
      violations=$((violations + 1))
    fi
    if ((!platform)) && [[ $header =~ ^($os_header)$ ]]; then
      echo "$file:$n: <$header> is an operating-system header: only src/platform includes those"
      violations=$((violations + 1))
    fi
  done <"$file"
done < <(find src -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' -o -name '*.inc' \) -print0)

if ((violations)); then
  echo "check_layers: $violations include lines break the layer rules ($files files read)"
  exit 1
fi
echo "check_layers: the layer rules hold ($files files read)"
