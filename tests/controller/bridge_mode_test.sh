#!/usr/bin/env bash
# velto-host bridge on the built bundle: editor messages on standard input,
# one per line; the controller's messages on standard output, one per line;
# the plug-in's complaints on standard error.
#   bridge_mode_test.sh TONARA_HOST BUNDLE STRICT_JSON_LINES
set -euo pipefail
host=$1
bundle=$2
strict=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- stdout" >&2; cat "$work/out" >&2
  echo "--- stderr" >&2; cat "$work/err" >&2
  exit 1
}

expect_line() { # line number, exact text
  local got
  got=$(sed -n "$1p" "$work/out")
  [ "$got" = "$2" ] || fail "line $1 is '$got', expected '$2'"
}

expect_prefix() { # line number, prefix
  local got
  got=$(sed -n "$1p" "$work/out")
  [ "${got#"$2"}" != "$got" ] || fail "line $1 does not begin with '$2': '$got'"
}

cat > "$work/in" <<'MESSAGES'
{"type":"velto.ready"}
not json
{"type":"velto.setParam","path":"tonara.semitones","value":12}

{"type":"velto.getState"}
{"type":"velto.diag.subscribe","feeds":["lifecycle"]}
{"type":"velto.setCcMap","map":[{"cc":74,"path":"tonara.octave"}]}
{"type":"velto.noteOn","note":60.9}
MESSAGES

"$host" bridge "$bundle" < "$work/in" > "$work/out" 2> "$work/err" || fail "exit status $?"

[ "$(wc -l < "$work/out")" -eq 5 ] || fail "expected 5 messages"
expect_prefix 1 '{"type":"velto.hello","plugin":{"id":"music.velto.tonara","name":"Tonara","vendor":"Velto Music","version":"0.1.0"},"params":[{"path":"tonara.on","value":1,"normalized":1},'
expect_line 2 '{"type":"velto.state","state":{"params":{"tonara.on":1,"tonara.semitones":12,"tonara.octave":0}}}'
expect_prefix 3 '{"type":"velto.lifecycle","events":[{"seq":1,'
grep -q '"kind":"stateSaved","detail":{"stateBytes":66,"source":"ui"}' <(sed -n 3p "$work/out") \
  || fail "the replay lacks the stateSaved event"
expect_prefix 4 '{"type":"velto.lifecycle","events":[{"seq":3,'
expect_line 5 '{"type":"velto.ccMapChanged","map":{"version":1,"bindings":[{"cc":74,"path":"tonara.octave"}]}}'

grep -qx 'velto-plugin-shell: malformed bridge message (8 bytes)' "$work/err" || fail "no malformed-message line"
grep -qx 'velto-plugin-shell: bridge velto.noteOn note=60' "$work/err" || fail "no note line"

# A named host with processing set up: the processor's host facts and the
# host's name reach the hello.
echo '{"type":"velto.ready"}' |
  "$host" bridge "$bundle" --host-name "pluginval" --sample-rate 48000 --block-size 256 > "$work/out" 2> "$work/err" \
  || fail "exit status $? with --host-name and --sample-rate"
[ "$(wc -l < "$work/out")" -eq 1 ] || fail "expected one hello"
grep -q '"host":{"hostName":"pluginval","validatorHost":"pluginval","sampleRate":48000,"maxBlockFrames":256,' "$work/out" \
  || fail "the hello lacks the host block"

# Hostile texts: a host name with control characters, pad ids with escaped and
# raw control bytes and with bytes that are no UTF-8, parameter values that
# cannot be played (a state without pads empties them, so the pads come
# last). Every message the controller sends is still one line of
# strict JSON, and no unplayable value replaces a playable one.
{
  printf '%s\n' '{"type":"velto.diag.subscribe","feeds":["lifecycle"]}'
  printf '%s\n' '{"type":"velto.ready"}'
  printf '%s\n' '{"type":"velto.setParam","path":"tonara.semitones","value":12}'
  printf '%s\n' '{"type":"velto.setState","state":{"params":{"tonara.on":NaN}}}'
  printf '{"type":"velto.setState","state":{"params":{"tonara.semitones":inf,"tonara.octave":2},"sampler":{"v":1,"pads":{"a\\nb":{"gain":0.5},"\\u0001x":{"pan":1},"raw\001\037":{"pan":-1},"\377\376":{"gain":2},"cut\342\202":{"gain":3},"q\\"\\\\":{"gain":4}}}}}\n'
  printf '%s\n' '{"type":"velto.setParam","path":"tonara.semitones","value":1e999}'
  printf '%s\n' '{"type":"velto.setParam","path":"tonara.semitones","value":nan}'
  printf '%s\n' '{"type":"velto.setParam","path":"tonara.octave","value":-inf}'
  printf '%s\n' '{"type":"velto.getState"}'
  printf '%s\n' '{"type":"velto.setCcMap","map":[{"cc":7,"path":"tonara.on\n"},{"cc":8,"path":"tonara.octave"}]}'
  printf '%s\n' '{"type":"velto.ready"}'
} > "$work/in"
"$host" bridge "$bundle" --host-name $'line\nfeed\t"quoted"\\' --sample-rate 48000 \
  < "$work/in" > "$work/out" 2> "$work/err" || fail "exit status $? with hostile texts"
"$strict" < "$work/out" > "$work/strict" 2>&1 || { cat "$work/strict" >&2; fail "a message is not strict JSON"; }
grep -q '"hostName":"line\\nfeed\\t\\"quoted\\"\\\\"' "$work/out" || fail "the host name is not escaped in the hello"
state=$(grep '"type":"velto.state"' "$work/out") || fail "no state answer"
expected_state='{"type":"velto.state","state":{"params":{"tonara.on":1,"tonara.semitones":12,"tonara.octave":2},"sampler":{"v":1,"pads":{"a\nb":{"gain":0.5},"\u0001x":{"pan":1},"raw\u0001\u001f":{"pan":-1},"'$'\xEF\xBF\xBD\xEF\xBF\xBD''":{"gain":2},"cut'$'\xEF\xBF\xBD''":{"gain":3},"q\"\\":{"gain":4}}}}}'
[ "$state" = "$expected_state" ] || fail "state answer is '$state'"

# A bundle that cannot be loaded is an error.
if "$host" bridge "$work/Nothing.vst3" < /dev/null > "$work/out" 2> "$work/err"; then
  fail "a missing bundle was accepted"
fi
grep -q '^velto-host: ' "$work/err" || fail "no reason for the missing bundle"
echo "bridge mode: ok"
