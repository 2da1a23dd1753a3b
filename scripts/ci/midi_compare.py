#!/usr/bin/env python3
"""Compares what a DAW track recorded with the take it was played from.

The expected recording is the take with every note-on, note-off and poly
pressure moved by SEMITONES on its own channel (velocities, release
velocities and pressure values kept) and every other channel message
unchanged, on its channel and at its time. With --curve instead (a velocity
curve's setting: CURVE % from -100 to 100, FLOOR and CEILING from 1 to 127)
every note-on's velocity v leaves as 127 * (v / 127) ^ (2 ^ (-2 * CURVE /
100)), held between FLOOR and CEILING (a ceiling below the floor counts as
the floor) and rounded half away from zero; everything else stays as it
came. Events are matched at the same tick (or within --tolerance ticks of the
files' resolution); meta events are ignored. Prints a table of the take, the
expected and the recorded events and exits 1 on any difference (missing,
changed, unexpected or reordered).

Usage: midi_compare.py [--semitones N | --curve CURVE,FLOOR,CEILING]
                       [--label TEXT] [--tolerance TICKS]
                       [--in-position T] [--out-position T] [--host-drops KIND]
                       [--sent FILE] TAKE.mid RECORDED.mid
Positions are the regions' positions in quarter-note ticks at 1920 a beat.
"""

import argparse
import math
import sys

DATA_BYTES = {0x80: 2, 0x90: 2, 0xA0: 2, 0xB0: 2, 0xC0: 1, 0xD0: 1, 0xE0: 2}
BEAT_TICKS = 1920


class MidiFileError(Exception):
    pass


def read_varlen(data, pos):
    value = 0
    for _ in range(4):
        if pos >= len(data):
            raise MidiFileError("truncated variable-length number")
        byte = data[pos]
        pos += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return value, pos
    raise MidiFileError("variable-length number longer than 4 bytes")


def read_smf(path):
    """Returns (division, [(tick, bytes)]) with every channel and sysex
    message of every track, in time order (file order within a tick)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"MThd" or len(data) < 14:
        raise MidiFileError(f"{path}: not a standard MIDI file")
    ntracks = int.from_bytes(data[10:12], "big")
    division = int.from_bytes(data[12:14], "big")
    if division & 0x8000:
        raise MidiFileError(f"{path}: SMPTE time division is not supported")
    pos = 8 + int.from_bytes(data[4:8], "big")
    events = []
    for _ in range(ntracks):
        if data[pos:pos + 4] != b"MTrk":
            raise MidiFileError(f"{path}: missing track chunk at byte {pos}")
        end = pos + 8 + int.from_bytes(data[pos + 4:pos + 8], "big")
        pos += 8
        tick = 0
        running = None
        while pos < end:
            delta, pos = read_varlen(data, pos)
            tick += delta
            status = data[pos]
            if status == 0xFF:
                length, body = read_varlen(data, pos + 2)
                pos = body + length
                continue
            if status in (0xF0, 0xF7):
                length, body = read_varlen(data, pos + 1)
                events.append((tick, bytes([status]) + data[body:body + length]))
                pos = body + length
                continue
            if status & 0x80:
                pos += 1
                running = status
            elif running is None:
                raise MidiFileError(f"{path}: data byte without a status at byte {pos}")
            status = running
            n = DATA_BYTES[status & 0xF0]
            events.append((tick, bytes([status]) + data[pos:pos + n]))
            pos += n
        pos = end
    events.sort(key=lambda e: e[0])  # stable: file order within a tick
    return division, events


def transposed(msg, semitones):
    """The message a transposer by `semitones` must send for `msg`, or None
    when the note leaves the MIDI range."""
    kind = msg[0] & 0xF0
    if kind in (0x80, 0x90, 0xA0):
        key = msg[1] + semitones
        if not 0 <= key <= 127:
            return None
        return bytes([msg[0], key, msg[2]])
    return msg


def curved(msg, curve):
    """The message a velocity curve set to `curve` (percent, floor,
    ceiling) must send for `msg`: a note-on with its velocity through the
    curve, anything else as it is. A note-on of velocity 0 is a note-off."""
    if msg[0] & 0xF0 != 0x90 or msg[2] == 0:
        return msg
    percent, floor, ceiling = curve
    low = min(127, max(1, floor))
    high = max(low, min(127, ceiling))
    level = 127 * (msg[2] / 127) ** (2 ** (-2 * percent / 100))
    level = min(high, max(low, level))
    return bytes([msg[0], msg[1], int(math.floor(level + 0.5))])


def curve_setting(text):
    """Parses CURVE,FLOOR,CEILING for argparse (the floor and ceiling in whole
    velocities, as the plug-in holds them)."""
    try:
        percent, floor, ceiling = text.split(",")
        percent, floor, ceiling = float(percent), int(floor), int(ceiling)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not CURVE,FLOOR,CEILING") from None
    if not (-100 <= percent <= 100 and 1 <= floor <= 127 and 1 <= ceiling <= 127):
        raise argparse.ArgumentTypeError(
            f"{text!r}: CURVE must be from -100 to 100, FLOOR and CEILING from 1 to 127")
    return percent, floor, ceiling


KINDS = {"note-off": 0x80, "note-on": 0x90, "poly-pressure": 0xA0, "cc": 0xB0, "program": 0xC0,
         "channel-pressure": 0xD0, "pitch-bend": 0xE0}
NAMES = {0x80: "note off", 0x90: "note on", 0xA0: "poly pressure", 0xB0: "CC",
         0xC0: "program", 0xD0: "ch pressure", 0xE0: "pitch bend"}


def describe(msg):
    if msg is None:
        return "-"
    if msg[0] >= 0xF0:
        return "sysex " + msg.hex(" ")
    kind, ch = msg[0] & 0xF0, (msg[0] & 0x0F) + 1
    text = f"ch{ch:<2} {NAMES[kind]}"
    if kind in (0x80, 0x90):
        text += f" {msg[1]} vel {msg[2]}"
    elif kind == 0xA0:
        text += f" {msg[1]} = {msg[2]}"
    elif kind == 0xB0:
        text += f" {msg[1]} = {msg[2]}"
    elif kind in (0xC0, 0xD0):
        text += f" {msg[1]}"
    else:
        text += f" {(msg[2] << 7 | msg[1]) - 8192:+d}"
    return text


HOST_DROPS = "not passed by the host"
HOST_DROPS_BANK = "bank select of that program"
BANK_SELECTS = (0, 32)


def compare(take, recorded, semitones, tolerance, host_drops=(), curve=None):
    """Matches the recorded events to the expected ones. Returns the table's
    rows (tick, take event, expected, recorded, verdict) and the number of
    faults. Expected messages of the kinds in `host_drops` (status high
    nibbles) may be missing: the host has no way to hand them to a plug-in.
    With a missing program change its bank selects (controllers 0 and 32 on
    its channel and tick) may be missing too, as a DAW's region keeps a bank
    only with its program. What does arrive must be right; arriving changed
    is a fault. With `curve` the expected messages are the take's through
    that velocity curve instead of transposed."""
    expected = [(t, m, curved(m, curve) if curve else transposed(m, semitones)) for t, m in take]
    used = [False] * len(recorded)
    verdicts = [None] * len(expected)
    partner = [None] * len(expected)

    def pair(i, accept, verdict):
        t, _, want = expected[i]
        candidates = [j for j, (u, got) in enumerate(recorded) if not used[j] and accept(t, want, u, got)]
        if candidates:
            j = min(candidates, key=lambda j: abs(recorded[j][0] - t))
            used[j], partner[i], verdicts[i] = True, j, verdict(recorded[j][0] - t)
            return True
        return False

    # In the take's order, each to the nearest unused recording of the same
    # message within the tolerance.
    for i, (_, _, want) in enumerate(expected):
        if want is not None:
            pair(i, lambda t, w, u, g: g == w and abs(u - t) <= tolerance,
                 lambda d: "ok" if d == 0 else f"ok ({d:+d} ticks)")
    # What became of the rest: the same message at another time, or another
    # message (channel, key or value changed) at its time.
    for i, (_, _, want) in enumerate(expected):
        if want is None:
            verdicts[i] = "dropped (out of range)"
        elif verdicts[i] is None and want[0] & 0xF0 in host_drops:
            verdicts[i] = HOST_DROPS
    for i, (t, _, want) in enumerate(expected):
        if (verdicts[i] is None and want[0] & 0xF0 == 0xB0 and want[1] in BANK_SELECTS
                and any(verdicts[k] == HOST_DROPS and u == t and w[0] == (0xC0 | want[0] & 0x0F)
                        for k, (u, _, w) in enumerate(expected))):
            verdicts[i] = HOST_DROPS_BANK
        elif verdicts[i] is None:
            pair(i, lambda t, w, u, g: g == w, lambda d: f"MOVED {d:+d} ticks")
    for i in range(len(expected)):
        if verdicts[i] is None and not pair(i, lambda t, w, u, g: abs(u - t) <= tolerance,
                                            lambda d: "DIFFERS"):
            verdicts[i] = "MISSING"
    # The events that arrived as expected must keep the take's order (a
    # program change after its bank select, a note-off after its note-on).
    last = -1
    for i, v in enumerate(verdicts):
        if v.startswith("ok"):
            if partner[i] < last:
                verdicts[i] = "OUT OF ORDER"
            last = max(last, partner[i])

    rows = [(t, m, want, None if partner[i] is None else recorded[partner[i]][1], verdicts[i])
            for i, (t, m, want) in enumerate(expected)]
    rows += [(u, None, None, got, "UNEXPECTED") for j, (u, got) in enumerate(recorded) if not used[j]]
    rows.sort(key=lambda r: r[0])  # stable: take order, then extras
    faults = sum(1 for r in rows if not (r[4].startswith("ok") or r[4].startswith("dropped")
                                         or r[4] in (HOST_DROPS, HOST_DROPS_BANK)))
    return rows, faults


def missing_from_take(take, sent):
    """The sent messages that the take does not hold in the order they were
    sent (the take may hold more: a DAW adds bank selects to a program)."""
    messages = [m for _, m in take]
    missing, pos = [], 0
    for want in sent:
        found = next((i for i in range(pos, len(messages)) if messages[i] == want), None)
        if found is None:
            missing.append(want)
        else:
            pos = found + 1
    return missing


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("take")
    ap.add_argument("recorded")
    ap.add_argument("--semitones", type=int, default=0)
    ap.add_argument("--curve", type=curve_setting, metavar="CURVE,FLOOR,CEILING",
                    help="expect every note-on's velocity through this velocity curve instead of "
                         "a transposition")
    ap.add_argument("--label", default="")
    ap.add_argument("--tolerance", type=int, default=0)
    ap.add_argument("--in-position", type=int, default=0)
    ap.add_argument("--out-position", type=int, default=0)
    ap.add_argument("--sent", metavar="FILE",
                    help="the messages sent to make the take, one in hex a line: each must be in "
                         "the take, in this order")
    ap.add_argument("--host-drops", action="append", default=[], choices=sorted(KINDS),
                    help="a kind of message the host cannot hand to a plug-in, so it may be "
                         "missing (repeatable)")
    args = ap.parse_args()
    if args.curve and args.semitones:
        ap.error("--curve and --semitones exclude each other")
    try:
        div_in, take = read_smf(args.take)
        div_out, recorded = read_smf(args.recorded)
    except (OSError, MidiFileError, KeyError, IndexError) as e:
        print(f"midi_compare: cannot read the files: {e}", file=sys.stderr)
        return 2
    if div_in != div_out:
        print(f"midi_compare: the files' resolutions differ ({div_in}, {div_out} a beat)",
              file=sys.stderr)
        return 2
    if args.sent:
        try:
            with open(args.sent) as f:
                sent = [bytes.fromhex(line) for line in f if line.strip()]
        except (OSError, ValueError) as e:
            print(f"midi_compare: cannot read {args.sent}: {e}", file=sys.stderr)
            return 2
        missing = missing_from_take(take, sent)
        if missing:
            print(f"midi_compare: the take lacks {len(missing)} of the {len(sent)} messages sent: "
                  + ", ".join(describe(m) for m in missing))
            return 1
        print(f"the take holds all {len(sent)} messages sent, in order")
    shift_in = args.in_position * div_in // BEAT_TICKS
    shift_out = args.out_position * div_out // BEAT_TICKS
    take = [(t + shift_in, m) for t, m in take]
    recorded = [(t + shift_out, m) for t, m in recorded]
    host_drops = {KINDS[k] for k in args.host_drops}
    rows, faults = compare(take, recorded, args.semitones, args.tolerance, host_drops, args.curve)

    label = args.label or args.recorded
    dropped = f"; may be missing: {', '.join(args.host_drops)}" if args.host_drops else ""
    if args.curve:
        percent, floor, ceiling = args.curve
        change = f"note-on velocities through Curve {percent:+g} %, Floor {floor}, Ceiling {ceiling}"
    else:
        change = f"notes and poly pressure {args.semitones:+d} on their channels"
    print(f"{label}: {len(take)} events in, {len(recorded)} recorded; expected: {change}, "
          f"the rest unchanged; ticks at "
          f"{div_in} a beat, tolerance {args.tolerance}{dropped}")
    width = 26
    print(f"  {'tick':>7}  {'in':<{width}} {'expected':<{width}} {'recorded':<{width}} verdict")
    for t, m, want, got, verdict in rows:
        print(f"  {t:>7}  {describe(m) if m else '':<{width}} "
              f"{describe(want) if m else '':<{width}} {describe(got):<{width}} {verdict}")
    if faults:
        print(f"{label}: MISMATCH: {faults} of the events differ")
        return 1
    excused = sum(1 for r in rows if r[4] in (HOST_DROPS, HOST_DROPS_BANK))
    print(f"{label}: all {len(take)} events as expected"
          + (f", {excused} of them missing as the host cannot pass them" if excused else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
