#!/usr/bin/env bash
# End-to-end tests of the real app: builds the plain executable (interface included), then
# drives it under Xvfb through WebKitWebDriver, inside a private session bus with an unlocked
# keyring. Works standalone and from scripts/test.sh. Arguments name other scripts to run in
# the same way (paths from this folder), such as the window's benchmarks in bench/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$root/scripts/node-env.sh"

# Installs a package folder's dependencies when the lock file is newer than the install.
npm_ready() {
  local dir=$1
  if [[ ! -f "$dir/node_modules/.package-lock.json" || "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
}
npm_ready "$root/ui"
npm_ready "$here"

# The interface's pure logic first: it is quick and tells more than a failing window would.
(cd "$root/ui" && npx vitest run)

# This build trusts the test-only signing key and asks the test's loopback server for updates.
update_port=47613
pubkey=$(node -p 'require(process.argv[1]).publicKeyFile' "$here/update-test-key.json")
cmake -S "$root" -B "$root/build-e2e" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARDEL_BUILD_TESTS=OFF \
  -DVARDEL_UPDATE_ENDPOINT="http://127.0.0.1:$update_port/latest.json" \
  -DVARDEL_UPDATE_PUBKEY="$pubkey" >/dev/null
cmake --build "$root/build-e2e" --target vardel vardel-server vardel-voice-models -j 4

export VARDEL_APP="$root/build-e2e/app/vardel"
export VARDEL_E2E_SERVER="$root/build-e2e/server/vardel-server"
export VARDEL_E2E_VOICE_MODELS="$root/build-e2e/server/vardel-voice-models"
# Screenshots of every screen, for looking at; never committed.
export VARDEL_E2E_SHOTS="$root/build-e2e/screenshots"
export VARDEL_PDFJS="$root/ui/node_modules/pdfjs-dist"
export VARDEL_E2E_UPDATE_PORT=$update_port
export LANG=C.UTF-8 TZ=America/Sao_Paulo
# No proxy may take the loopback traffic of the driver or the test servers.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export NO_AT_BRIDGE=1

# Xvfb keeps its screen in a file there, so a test can look at the window's own frame; the
# test keyring lives there too.
fbdir=$(mktemp -d)
trap 'rm -rf "$fbdir"' EXIT
export VARDEL_E2E_FB="$fbdir/Xvfb_screen0" VARDEL_E2E_FBDIR="$fbdir"

cd "$here"
(($# > 0)) || set -- ./*.test.mjs
# A backstop: a file still running after this long fails and is ended (the harness then ends
# every process it started), so that a window that stopped answering never holds the run up to
# the CI's own limit. A file takes minutes at most.
export VARDEL_E2E_FILE_TIMEOUT_MS=${VARDEL_E2E_FILE_TIMEOUT_MS:-1200000}
dbus-run-session -- bash -c '
  set -euo pipefail
  # A keyring of its own: one left in the real home by another run has another password.
  mkdir -p "$VARDEL_E2E_FBDIR/keyring"
  printf "vardel-e2e" | XDG_DATA_HOME="$VARDEL_E2E_FBDIR/keyring" gnome-keyring-daemon --unlock \
    --components=secrets >/dev/null
  xvfb-run -a -s "-screen 0 1600x1000x24 -fbdir $VARDEL_E2E_FBDIR" node --test --test-concurrency=1 --test-timeout="$VARDEL_E2E_FILE_TIMEOUT_MS" "$@"
' run "$@"
