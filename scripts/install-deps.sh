#!/usr/bin/env bash
# Installs every system package the build, the app and the tests need, then the web
# interface's npm packages. Idempotent: quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libsecret-1-dev libnotify-dev
  libbrotli-dev libsodium-dev libicu-dev libfmt-dev portaudio19-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  webkit2gtk-driver xvfb xauth gnome-keyring dbus dbus-x11 libsecret-tools xdg-utils x11-utils
  nodejs npm brotli sqlite3
  pulseaudio pulseaudio-utils libasound2-plugins espeak-ng
  librsvg2-bin desktop-file-utils appstream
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
# True while another process holds apt's package-list lock.
lists_locked() {
  local lock=/var/lib/apt/lists/lock
  [[ -e $lock ]] || return 1
  if command -v fuser >/dev/null; then
    $SUDO fuser "$lock" >/dev/null 2>&1
  else
    ! $SUDO flock -n "$lock" true
  fi
}

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  # Another install running at the same time holds the package manager's locks: wait for it
  # (up to ten minutes) instead of failing at once. apt-get install waits by itself; apt-get
  # update does not, so it is retried while the lists' lock is held.
  lock_wait=(-o DPkg::Lock::Timeout=600)
  for ((tries = 0; ; tries++)); do
    if $SUDO apt-get "${lock_wait[@]}" update -qq; then break; fi
    if ((tries >= 120)) || ! lists_locked; then exit 1; fi
    echo "waiting for another package install to finish"
    sleep 5
  done
  $SUDO apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ -f ui/package-lock.json ]]; then
  stamp=ui/node_modules/.lock-stamp
  if [[ ! -f $stamp ]] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund)
    cp ui/package-lock.json "$stamp"
  fi
fi
