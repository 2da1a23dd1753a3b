#!/usr/bin/env bash
# Plays MIDI through the built bundle in a real DAW: Debian's Ardour, headless
# (its Lua session tool on the dummy backend, in a throw-away home). A take
# with notes on channels 1, 2 and 10, release velocities, sustain, mod wheel,
# pitch bend, channel and poly pressure and a program change is recorded on a
# track through Ardour's virtual keyboard port, then played into other,
# recording tracks: straight (every event must arrive unchanged), through a
# reference transposer written as an Ardour Lua processor (every event must
# arrive as expected), both of which prove the harness, and through Tonara at
# SEMITONES (notes and poly pressure moved on their own channels, everything
# else unchanged, tick-exact) and through Dynara at Curve -50 %, Floor 40,
# Ceiling 110, a setting where the curve, the floor and the ceiling each
# decide some note-on (every note-on's velocity through the curve, everything
# else unchanged, tick-exact). What Ardour 7.3 cannot carry through any VST 3
# plug-in may be missing behind either, see below. Prints the events in and
# out and fails on any difference.
#
# Usage: scripts/ci/ardour-midi.sh [BUNDLE [SEMITONES [DYNARA_BUNDLE]]]
#        (default: build/ci/Tonara.vst3, +7, build/ci/Dynara.vst3; the
#        default bundles are built when missing)
set -euo pipefail
cd "$(dirname "$0")/../.."
bundle=${1:-build/ci/Tonara.vst3}
semitones=${2:-7}
[[ $semitones =~ ^([+-]?)([0-9]{1,2})$ ]] || { echo "ardour-midi: SEMITONES must be a whole number from -99 to 99" >&2; exit 2; }
semitones=$((${BASH_REMATCH[1]}10#${BASH_REMATCH[2]}))
dynara_bundle=${3:-build/ci/Dynara.vst3}
# Curve, Floor, Ceiling: the take's note-ons (velocities 100, 90, 120, 80 and
# 70) come out as 79, 64, 110 (held at the ceiling), 50 and 40 (held at the
# floor); none of them lies near a half, where rounding could go either way.
dynara_setting=(-50 40 110)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

newest() { compgen -G "$1" | sort -V | tail -n 1 || true; }
find_tools() {
  lua=$(newest "/usr/bin/ardour*-lua")
  scanner=$(newest "/usr/lib/ardour*/ardour-vst3-scanner")
}

find_tools
if [ -z "$lua" ] || [ -z "$scanner" ]; then
  echo "installing ardour (for its Lua session tool and VST 3 scanner)"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends ardour >/dev/null
  find_tools
fi
[ -n "$lua" ] && [ -n "$scanner" ] || { echo "ardour-midi: no ardour*-lua or VST 3 scanner after installing ardour" >&2; exit 1; }

targets=()
if [ ! -d "$bundle" ]; then
  [ $# -eq 0 ] || { echo "ardour-midi: no bundle at $bundle" >&2; exit 2; }
  targets+=(tonara_bundle)
fi
if [ ! -d "$dynara_bundle" ]; then
  [ $# -lt 3 ] || { echo "ardour-midi: no bundle at $dynara_bundle" >&2; exit 2; }
  targets+=(dynara_bundle)
fi
if [ ${#targets[@]} -gt 0 ]; then
  echo "ardour-midi: building ${targets[*]} (ci preset)"
  cmake --preset ci -G Ninja >/dev/null
  cmake --build --preset ci -j "$(nproc)" --target "${targets[@]}"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
work=$home/work
mkdir -p "$work" "$home/.vst3"
# Copies, so the session sees exactly these bundles and nothing else.
cp -rL "$bundle" "$home/.vst3/Tonara.vst3"
cp -rL "$dynara_bundle" "$home/.vst3/Dynara.vst3"
mkdir -p "$home/.config/$(basename "$lua" -lua)/scripts"
cp scripts/ci/ardour-reference-transposer.lua "$home/.config/$(basename "$lua" -lua)/scripts/"
# The scanner's cache file carries whole seconds and Ardour ignores a cache
# older than the module: a copy made within the scan's second would never be
# loaded. Date the copy a few seconds back.
find "$home/.vst3" -exec touch -h -d "@$(($(date +%s) - 5))" {} +
run() {
  HOME=$home XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    VST3_PATH=$home/.vst3 "$@"
}

fail() { echo "ardour-midi: FAILED: $*" >&2; exit 1; }

# Ardour's session finds VST 3 plug-ins in the scanner's cache, as after a
# scan in its window.
for name in Tonara Dynara; do
  status=0
  run env LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 60 "$scanner" -f "$home/.vst3/$name.vst3" \
    >"$home/scan-$name.log" 2>&1 || status=$?
  grep -q "Found Plugin: $name\$" "$home/scan-$name.log" ||
    { cat "$home/scan-$name.log"; fail "the scanner did not find $name (status $status)"; }
done

status=0
# "--": a negative SEMITONES is the script's argument, not an option.
run timeout 120 "$lua" -- scripts/ci/ardour-midi.lua "$work" "$semitones" "${dynara_setting[@]}" \
  >"$home/session.log" 2>&1 || status=$?
grep -v -e "call-slot" -e "new MIDI buffer" "$home/session.log" || true
[ "$status" -eq 0 ] || fail "$(basename "$lua") exited with status $status"
grep -q "^ardour-midi.lua: session done" "$home/session.log" || fail "the session did not finish"

position() { awk -v n="$1" '$1 == n { print $2 }' "$work/regions.txt"; }
compare() {
  local name=$1
  shift
  python3 scripts/ci/midi_compare.py --label "$name" --in-position "$(position in)" \
    --out-position "$(position "$name")" "$@" "$work/in.mid" "$work/$name.mid"
}

echo
compare thru --semitones 0 --sent "$work/sent.txt" ||
  fail "without a plug-in the second track did not record the take unchanged: the harness, not Tonara, is at fault"
echo
compare reference --semitones "$semitones" ||
  fail "the reference transposer's recording differs from the take transposed: the harness, not Tonara, is at fault"
echo
# What Ardour 7.3 cannot carry through any VST 3 plug-in may be missing
# behind Tonara; arriving changed is still a fault:
# - a program change: Ardour hands it to a plug-in only as the value of its
#   program parameter (and with the message's absent third byte as the
#   number), never through the MIDI mapping; and a recorded region keeps a
#   bank select only with its program change, so the program's bank selects
#   go with it;
# - channel pressure: Ardour writes a plug-in's channel pressure out as a
#   three-byte message, which its MIDI buffer refuses.
compare tonara --semitones "$semitones" --host-drops program --host-drops channel-pressure ||
  fail "what Tonara at $semitones semitones sent differs from the take transposed (table above)"
echo "ardour-midi: Ardour ($(basename "$lua")) recorded the take through Tonara at $semitones semitones as expected"
echo
# Dynara changes nothing but note-on velocities; the same two kinds may be
# missing behind it.
curve=$(
  IFS=,
  echo "${dynara_setting[*]}"
)
compare dynara --curve="$curve" --host-drops program --host-drops channel-pressure ||
  fail "what Dynara at Curve, Floor, Ceiling $curve sent differs from the take through that curve (table above)"
echo "ardour-midi: Ardour ($(basename "$lua")) recorded the take through Dynara at Curve, Floor, Ceiling $curve as expected"
