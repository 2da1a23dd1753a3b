#!/usr/bin/env bash
# The main job, for a newcomer on a fresh Debian 12 machine: installs what
# building and playing need (scripts/debian-packages-build.txt; no test tools),
# builds the plug-in bundle and the command-line host, installs the bundle
# into ~/.vst3 (where Linux hosts look for a user's plug-ins; a bundle
# installed before is replaced whole) and plays the shipped example,
# examples/scale.mid, through the installed plug-in with `velto-host
# process`, transposed by SEMITONES (default 7), printing each note before
# and after. Run it again after a change: it rebuilds and reinstalls.
#
# Usage: scripts/demo.sh [SEMITONES]
# CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
semitones=${1:-7}

scripts/install-deps.sh --build
# The tests and benchmarks are left out: they need the test packages
# (scripts/test.sh builds them, in build/ci).
cmake --preset default -G Ninja -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_BENCH=OFF >/dev/null
cmake --build --preset default -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target velto_bundle velto-host
cmake --install build/default >/dev/null
bundle="$HOME/.vst3/Tonara.vst3"
echo "installed $bundle"

out=build/default/scale-transposed.mid
build/default/host/velto-host process "$bundle" \
  --in examples/scale.mid --out "$out" --set "tonara.semitones=$semitones"
