#!/usr/bin/env bash
# The main job, for a newcomer on a fresh Debian 12 machine: installs what the
# build needs, builds the plug-in bundle and the command-line host, installs
# the bundle into ~/.vst3 (where Linux hosts look for a user's plug-ins) and
# plays the shipped example, examples/scale.mid, through the installed
# plug-in with `tonara-host process`, transposed by SEMITONES (default 7),
# printing each note before and after.
#
# Usage: scripts/demo.sh [SEMITONES]
set -euo pipefail
cd "$(dirname "$0")/.."
semitones=${1:-7}

scripts/install-deps.sh
cmake --preset default -G Ninja >/dev/null
cmake --build --preset default -j "$(nproc)" --target velto_bundle tonara-host
cmake --install build/default >/dev/null
bundle="$HOME/.vst3/Tonara.vst3"
echo "installed $bundle"

out=build/default/scale-transposed.mid
build/default/host/tonara-host process "$bundle" \
  --in examples/scale.mid --out "$out" --set "tonara.semitones=$semitones"
