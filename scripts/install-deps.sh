#!/usr/bin/env bash
# Installs every system package the build, the app and the tests need, then the web
# interface's npm packages. Idempotent: quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev
  libbrotli-dev libsodium-dev libicu-dev libfmt-dev portaudio19-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  webkit2gtk-driver xvfb xauth gnome-keyring dbus dbus-x11 libsecret-tools xdg-utils
  nodejs npm brotli
  pulseaudio pulseaudio-utils libasound2-plugins espeak-ng
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# nodejs/npm may come from outside Debian's packages on some machines: accept any working pair.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ -f ui/package-lock.json ]]; then
  stamp=ui/node_modules/.lock-stamp
  if [[ ! -f $stamp ]] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund)
    cp ui/package-lock.json "$stamp"
  fi
fi
