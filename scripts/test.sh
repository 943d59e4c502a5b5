#!/usr/bin/env bash
# Installs what is missing, checks the format, builds, and runs every test: the C++ unit and integration tests
# (under AddressSanitizer and UBSan, with a private Secret Service), the C++ tests that start
# threads again under ThreadSanitizer, then the end-to-end tests of the real app under Xvfb when
# they are present, and the Linux install and package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# From here an older Node stands first on PATH, as Debian 12's own does on a fresh machine: every
# script below runs the project's own (scripts/node-env.sh), and this one refuses to run.
export PATH="$PWD/tests/stale-node:$PATH"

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

# ThreadSanitizer, in a build of its own (it cannot share one with AddressSanitizer): the test
# binaries alone, whose tests start threads (the dispatcher and its workers, page channels on a
# GLib main loop, the single-instance claim, streams, downloads, dictation's worker, storage
# under concurrent writers). It builds without the speech engine: whisper.cpp would run
# uninstrumented and take many minutes under it, and its tests skip. The real capture is left
# out: it needs the audio server's buffers in real time, which a run this slow cannot give;
# the checks of the sources and scripts ran once, above.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARDEL_SANITIZE=thread \
  -DVARDEL_BUILD_SHELL=OFF -DVARDEL_WHISPER=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target core_tests study_tests models_tests dictation_tests \
  shell_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
dbus-run-session -- bash -c '
  set -euo pipefail
  printf "vardel-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  ctest --test-dir build-tsan --output-on-failure -j "$1" -E "^(layers|node_choice|dictation_real_capture)$"
' _ "$jobs"

if [[ -x tests/e2e/run.sh ]]; then
  tests/e2e/run.sh
  # The Linux install and Debian package, from the build the end-to-end tests made.
  packaging/linux/test.sh build-e2e
fi
