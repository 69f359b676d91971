#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ source differs from the style in .clang-format.
# To mend: clang-format -i <file>...
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || {
  echo "check-format: clang-format is not installed (scripts/install-deps.sh test)" >&2
  exit 1
}
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror
