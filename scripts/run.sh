#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it, with the stand-in Vardel server (its
# e-mail codes shown in the form, its demonstration tutor answering) and voice-model repository
# on loopback when VARDEL_SERVER and VARDEL_VOICE_MODELS are not given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The update checks of a local run ask a loopback address where nothing answers: a local run
# never reaches the release server on its own.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDEL_SANITIZE=OFF \
  -DVARDEL_BUILD_TESTS=OFF -DVARDEL_UPDATE_ENDPOINT=http://127.0.0.1:8786/latest.json >/dev/null
cmake --build build -j "$(nproc)"
# Every stand-in started here ends with the app.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
if [[ -z ${VARDEL_SERVER:-} && -x build/server/vardel-server ]]; then
  state=${XDG_STATE_HOME:-$HOME/.local/state}/vardel-server
  mkdir -p "$state"
  # Development codes: the confirmation form fills itself in, as no e-mail is sent.
  coproc server {
    exec build/server/vardel-server --port 8787 --data "$state" --dev-codes --tutor server/demo-tutor.txt
  }
  # The app asks for the account at once: start it only once the server listens.
  read -r listening <&"${server[0]}" || { echo "vardel-server did not start" >&2; exit 1; }
  echo "vardel-server: $listening" >&2
  export VARDEL_SERVER=http://127.0.0.1:8787
fi
# Voice models come from a stand-in repository on loopback: nothing the app fetches by itself
# leaves this computer.
if [[ -z ${VARDEL_VOICE_MODELS:-} ]]; then
  build/server/vardel-voice-models --port 8788 >/dev/null &
  export VARDEL_VOICE_MODELS=http://127.0.0.1:8788
fi
build/app/vardel "$@"
