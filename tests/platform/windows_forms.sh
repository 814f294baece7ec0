#!/usr/bin/env bash
# Compiles what no Linux build reads with the MinGW-w64 cross compiler, syntax only and with
# the project's warnings as errors: every Windows source of src/platform (*_win.cpp, and the
# *_win.h headers through them) and every engine source with a _WIN32 branch. So a Windows
# form that does not build fails here, not first on a Windows machine. Windows sources of the
# ui/ folders and the kit are not covered: they need wxWidgets built for Windows.
#   tests/platform/windows_forms.sh [source folder]    (default: this checkout)
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cxx=${HARBIX_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$cxx" >/dev/null; then
  echo "windows_forms: $cxx is missing (Debian package g++-mingw-w64-x86-64-posix, installed by scripts/bootstrap)" >&2
  exit 1
fi
cd "$root" || exit 1

# The third-party headers the engines include, and nothing else of the Linux system's, so
# that a Windows source cannot quietly compile against a Linux header.
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
for lib in spdlog fmt nlohmann boost libssh; do
  [ -d /usr/include/$lib ] && ln -s /usr/include/$lib "$shim/$lib"
done

mapfile -t files < <({
  find src/platform -name '*_win.cpp'
  grep -rlE --include='*.cpp' '^\s*#\s*if(def)?\s.*_WIN32' src | grep -vE '^src/kit/|/ui/|^src/platform/'
} | sort -u)
if ((${#files[@]} == 0)); then
  echo "windows_forms: no Windows sources found under $root/src" >&2
  exit 1
fi

flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror -Isrc -isystem "$shim")
# One compiler per processor; each file's verdict is written beside its output.
jobs=$(nproc 2>/dev/null || echo 2)
for i in "${!files[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
  { "$cxx" "${flags[@]}" "${files[$i]}" >"$shim/$i.out" 2>&1; echo $? >"$shim/$i.rc"; } &
done
wait
failed=0
for i in "${!files[@]}"; do
  if [ "$(cat "$shim/$i.rc")" = 0 ]; then
    echo "compiles: ${files[$i]}"
  else
    echo "DOES NOT COMPILE: ${files[$i]}"
    head -40 "$shim/$i.out"
    failed=$((failed + 1))
  fi
done
echo "windows_forms: ${#files[@]} Windows sources, $failed of them do not compile"
((failed == 0))
