#!/usr/bin/env bash
# The format and lint gate: C++ must match .clang-format, the interface's TypeScript and the
# test and benchmark scripts must match Prettier, and ESLint (with the TypeScript and Solid
# rules) must report no error. With --fix it rewrites the files instead of checking them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh

fix=0
[[ ${1-} == --fix ]] && fix=1

mapfile -t cxx < <(git ls-files -- '*.cpp' '*.h' ':!:third_party/**')
js=(src test-support scripts vite vite.config.ts eslint.config.js ../tests/e2e ../bench)

status=0
if ((fix)); then
  clang-format -i "${cxx[@]}"
  (cd ui && npx prettier --log-level warn --write "${js[@]}" && npx eslint --fix .)
else
  clang-format --dry-run -Werror "${cxx[@]}" || { echo "lint: C++ is not formatted (bash scripts/lint.sh --fix)"; status=1; }
  (cd ui && npx prettier --log-level warn --check "${js[@]}") || { echo "lint: scripts are not formatted (bash scripts/lint.sh --fix)"; status=1; }
  (cd ui && npx eslint --quiet .) || { echo "lint: ESLint reported errors"; status=1; }
fi
exit $status
