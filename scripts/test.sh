#!/usr/bin/env bash
# Installs what the build needs, configures, builds and runs the whole test
# suite. Usage: scripts/test.sh [preset]   (presets: ci (default), default,
# asan, tsan; see CMakePresets.json)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-ci}
scripts/install-deps.sh
jobs=$(nproc)
cmake --preset "$preset" -G Ninja >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs" --timeout 600
