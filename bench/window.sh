#!/usr/bin/env bash
# Runs a benchmark of the real window, bench/NAME.mjs (pdf_import, stream_render, session_open,
# quick_search, startup or idle; "page" runs the last five in turn), in the end-to-end tests' setting:
# Xvfb, a private session bus with an unlocked keyring, but with the optimised build that ships, in a
# folder of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/node-env.sh"
name=${1:?usage: bench/window.sh pdf_import|stream_render|session_open|quick_search|startup|idle|page}
names=$name
[[ $name == page ]] && names="session_open stream_render quick_search startup idle"
scripts=()
for n in $names; do
  [[ -f "$root/bench/$n.mjs" ]] || { echo "no benchmark $root/bench/$n.mjs" >&2; exit 2; }
  scripts+=("$root/bench/$n.mjs")
done
(cd "$root/tests/e2e" && [[ -d node_modules ]] || npm ci --no-audit --no-fund)
build="$root/build-bench-window"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARDEL_BUILD_SHELL=ON -DVARDEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vardel vardel-server vardel-cmd -j "$(nproc)"
# The floor of the start-up and idle figures: a bare WebKitGTK window, built here only.
mkdir -p "$build/bench"
export VARDEL_BARE_WINDOW="$build/bench/bare-window"
if [[ ! -x $VARDEL_BARE_WINDOW || $root/bench/bare_window.c -nt $VARDEL_BARE_WINDOW ]]; then
  # shellcheck disable=SC2046
  cc -O2 -Wall -Wextra "$root/bench/bare_window.c" -o "$VARDEL_BARE_WINDOW" $(pkg-config --cflags --libs webkit2gtk-4.1)
fi
export VARDEL_APP="$build/app/vardel"
export VARDEL_E2E_SERVER="$build/server/vardel-server"
# The headless command runner, for benchmarks that prepare the data folder before the app starts.
export VARDEL_CMD="$build/tools/vardel-cmd"
export VARDEL_PDFJS="$root/ui/node_modules/pdfjs-dist"
export LANG=C.UTF-8 TZ=America/Sao_Paulo NO_AT_BRIDGE=1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
# A keyring of its own, as the end-to-end tests keep.
keyring=$(mktemp -d)
trap 'rm -rf "$keyring"' EXIT
export VARDEL_BENCH_KEYRING=$keyring VARDEL_BENCH_SCRIPTS="${scripts[*]}"
uptime
dbus-run-session -- bash -c '
  printf "vardel-bench" | XDG_DATA_HOME="$VARDEL_BENCH_KEYRING" gnome-keyring-daemon --unlock --components=secrets >/dev/null
  for script in $VARDEL_BENCH_SCRIPTS; do
    xvfb-run -a -s "-screen 0 1600x1000x24" node "$script"
  done
'
uptime
