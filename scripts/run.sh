#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it, with the stand-in Vardel server on
# loopback when no VARDEL_SERVER is given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDEL_SANITIZE=OFF \
  -DVARDEL_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
if [[ -z ${VARDEL_SERVER:-} && -x build/server/vardel-server ]]; then
  state=${XDG_STATE_HOME:-$HOME/.local/state}/vardel-server
  mkdir -p "$state"
  build/server/vardel-server --port 8787 --data "$state" &
  export VARDEL_SERVER=http://127.0.0.1:8787
  trap 'kill %1 2>/dev/null || true' EXIT
fi
build/platform/shell/vardel "$@"
