#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it, with the stand-in Vardel server and
# voice-model repository on loopback when VARDEL_SERVER and VARDEL_VOICE_MODELS are not given.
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
fi
# Voice models come from a stand-in repository on loopback: nothing the app fetches by itself
# leaves this computer.
if [[ -z ${VARDEL_VOICE_MODELS:-} ]]; then
  build/server/vardel-voice-models --port 8788 >/dev/null &
  export VARDEL_VOICE_MODELS=http://127.0.0.1:8788
fi
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
build/platform/shell/vardel "$@"
