#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of
# it. Each file is checked against the nearest .clang-format above it: the
# repository's own, or the SDK's layout under sdk_additions/.
# Usage: scripts/check-format.sh [files...]   (default: every tracked file)
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "check-format: $clang_format not found (Debian package clang-format)" >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.h.in')
fi
[ ${#files[@]} -gt 0 ] || exit 0
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 50 "$clang_format" --dry-run -Werror --style=file || status=$?
if [ $status -ne 0 ]; then
  echo "check-format: files above are not formatted; run clang-format -i on them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
