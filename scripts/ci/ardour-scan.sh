#!/usr/bin/env bash
# Runs a real DAW's VST 3 scanner (Debian's Ardour) on every product's built
# bundle, each in a throw-away home, and fails unless each scan succeeds and
# reports the product's class with one MIDI input, one MIDI output and no
# audio buses, both in what the scanner prints and in the cache file it
# writes. Builds a bundle that is missing.
#
# Usage: scripts/ci/ardour-scan.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

find_scanner() { compgen -G "/usr/lib/ardour*/ardour-vst3-scanner" | sort -V | tail -n 1 || true; }

scanner=$(find_scanner)
if [ -z "$scanner" ]; then
  echo "installing ardour (for its VST 3 scanner)"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends ardour >/dev/null
  scanner=$(find_scanner)
fi
[ -n "$scanner" ] || { echo "ardour-scan: no ardour-vst3-scanner after installing ardour" >&2; exit 1; }


scan() {
  local bundle=$1 name=$2 target=$3
  if [ ! -d "$bundle" ]; then
    echo "ardour-scan: $bundle is missing; building it with the ci preset"
    cmake --preset ci -G Ninja >/dev/null
    cmake --build --preset ci -j "$(nproc)" --target "$target"
  fi
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  log="$home/scan.log"
  status=0
  HOME=$home XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config \
    LD_LIBRARY_PATH=$(dirname "$scanner") \
    timeout 120 "$scanner" -f -v "$bundle" >"$log" 2>&1 || status=$?
  cat "$log"

  fail() { echo "ardour-scan: FAILED: $*" >&2; exit 1; }
  [ "$status" -eq 0 ] || fail "the scanner exited with status $status"
  grep -q "Found Plugin: $name\$" "$log" || fail "the scanner did not report the plug-in \"$name\""

  cache=$(find "$home/.cache" -name '*.v3i' -type f | head -n 1)
  [ -n "$cache" ] || fail "the scanner wrote no cache file"
  info=$(tr '\n' ' ' <"$cache" | grep -o "<VST3Info [^>]*name=\"$name\"[^>]*>" || true)
  [ -n "$info" ] || fail "the cache file lists no class named \"$name\""
  expect() { grep -q "$1=\"$2\"" <<<"$info" || fail "the cache file has no $1=\"$2\" for $name: $info"; }
  expect n_midi_inputs 1
  expect n_midi_outputs 1
  expect n_inputs 0
  expect n_outputs 0
  expect vendor "Velto Music"
  echo "ardour-scan: $(basename "$scanner") found $name with one MIDI input and one MIDI output"
  rm -rf "$home"
}

# Every product's bundle, as a user's Ardour would find it.
scan build/ci/Tonara.vst3 Tonara velto_bundle
scan build/ci/Dynara.vst3 Dynara dynara_bundle
