#!/usr/bin/env bash
# Installs what is missing, checks the format, builds, and runs every test: the C++ unit and integration tests
# (under AddressSanitizer and UBSan, with a private Secret Service), then the end-to-end
# tests of the real app under Xvfb when they are present, and the Linux install and package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# The format and lint gate first: it is quick and refuses what the style does not allow.
bash scripts/lint.sh

jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARDEL_SANITIZE=ON \
  -DVARDEL_BUILD_SHELL=OFF >/dev/null
cmake --build build-test -j "$jobs"

# A private session bus with an unlocked keyring, so the real credential store is exercised.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
dbus-run-session -- bash -c '
  set -euo pipefail
  printf "vardel-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  ctest --test-dir build-test --output-on-failure -j "$1"
' _ "$jobs"

if [[ -x tests/e2e/run.sh ]]; then
  tests/e2e/run.sh
  # The Linux install and Debian package, from the build the end-to-end tests made.
  packaging/linux/test.sh build-e2e
fi
