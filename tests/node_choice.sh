#!/usr/bin/env bash
# The project builds and tests with its own Node.js, whichever node the shell finds first. With an
# older one first on PATH (tests/stale-node, which refuses to run), the environment every script
# sources gives the Node and npm of scripts/node/package-lock.json, tools that npm starts run on
# them, and the interface's build through CMake runs on them; the older one is never run.
set -euo pipefail
root=$(cd "${1:?usage: node_choice.sh SOURCE_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "node_choice: $*" >&2
  status=1
}

export VARDEL_STALE_NODE_LOG=$work/stale.log
: >"$VARDEL_STALE_NODE_LOG"
export PATH="$root/tests/stale-node:$PATH"
[[ $(command -v node) == "$root/tests/stale-node/node" ]] || fail "the older node is not first on PATH"

# Without the project's Node installed, sourcing the environment stops with what to do.
mkdir -p "$work/bare/scripts"
cp "$root/scripts/node-env.sh" "$work/bare/scripts/"
if out=$(bash -c 'set -e; source "$1"; echo sourced' _ "$work/bare/scripts/node-env.sh" 2>&1); then
  fail "the environment was set up without the project's Node: $out"
elif [[ $out != *"run bash scripts/install-deps.sh"* ]]; then
  fail "no word on what to do without the project's Node: $out"
fi

(
  source "$root/scripts/node-env.sh"
  for tool in node npm npx; do
    [[ $(command -v $tool) == "$root/scripts/node/node_modules/"* ]] ||
      fail "$tool is $(command -v $tool), not the one in scripts/node"
  done
  # The versions locked, read from the lock by the project's Node itself (checked above).
  read -r want_node want_npm < <(node -e '
    const l = require(process.argv[1]).packages;
    const arch = { x64: "x64", arm64: "arm64" }[process.arch];
    console.log(l[`node_modules/node-linux-${arch}`].version, l["node_modules/npm"].version);
  ' "$root/scripts/node/package-lock.json")
  [[ $(node --version) == "v$want_node" ]] || fail "node --version is $(node --version), not v$want_node"
  [[ $(npm --version) == "$want_npm" ]] || fail "npm --version is $(npm --version), not $want_npm"
  [[ $(npx --version) == "$want_npm" ]] || fail "npx --version is $(npx --version), not $want_npm"
  # A package's tool that npm starts finds node through PATH.
  (cd "$root/ui" && npm exec --offline -- tsc --version >/dev/null) || fail "npm exec tsc failed"
  exit $status
) || status=1

# The interface's build and its asset table through CMake, from a shell whose node is the older
# one: both steps run on the project's Node.
if ! cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARDEL_BUILD_TESTS=OFF \
  -DVARDEL_WHISPER=OFF >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  fail "configuring the app failed"
elif ! cmake --build "$work/build" --target vardel_ui >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  fail "building the interface through CMake failed"
elif [[ ! -s $work/build/app/assets_table.cpp ]]; then
  fail "the build wrote no asset table"
fi

if [[ -s $VARDEL_STALE_NODE_LOG ]]; then
  fail "the older node ran:"
  cat "$VARDEL_STALE_NODE_LOG" >&2
fi
exit $status
