#!/usr/bin/env bash
# The layers include one way: each folder may include only its own files and the layers below
# it. Prints every include that reaches above its layer and fails on any.
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

# folder: the folders it may include from (its own first).
rules=(
  "base: base"
  "platform/os: platform/os base"
  "core: core base"
  "study: study core base"
  "models: models core base"
  "dictation: dictation core base"
  "platform/update: platform/update core platform/os base"
)

status=0
for rule in "${rules[@]}"; do
  folder=${rule%%:*}
  allowed=(${rule#*:})
  pattern=$(printf '%s/|' "${allowed[@]}")
  pattern="^#include \"(${pattern%|})"
  while IFS= read -r line; do
    include=${line#*:*:}
    if [[ $include =~ ^#include\ \" ]] && ! [[ $include =~ $pattern ]]; then
      echo "$folder reaches above its layer: $line"
      status=1
    fi
  done < <(grep -rn '^#include "' --include='*.h' --include='*.cpp' "$folder" || true)
done
exit $status
