#!/usr/bin/env python3
"""Writes examples/scale.mid, the example MIDI file shipped with velto-host.

A C major scale (C4 to C5, one quarter note each, 480 ticks per quarter) in a
format 1 file with a tempo track: 120 bpm for the first bar, 90 bpm from the
second. The note track starts with a program change and a volume controller
and uses running status, note-on at velocity 0 and plain note-off events, so
the file exercises what a MIDI file reader must handle. The bytes are written
here by hand, independently of the project's own MIDI writer.

Usage: examples/make_scale.py [OUT]   (default: scale.mid beside this script)
"""
import os
import struct
import sys


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def chunk(kind, body):
    return kind + struct.pack(">I", len(body)) + body


def meta(kind, data):
    return bytes([0xFF, kind]) + vlq(len(data)) + data


def tempo_track():
    body = vlq(0) + meta(0x03, b"Tempo")
    body += vlq(0) + meta(0x58, bytes([4, 2, 24, 8]))          # 4/4
    body += vlq(0) + meta(0x51, (500000).to_bytes(3, "big"))   # 120 bpm
    body += vlq(1920) + meta(0x51, (666667).to_bytes(3, "big"))  # 90 bpm from bar 2
    body += vlq(1920) + meta(0x2F, b"")
    return chunk(b"MTrk", body)


def note_track():
    body = vlq(0) + meta(0x03, b"C major")
    body += vlq(0) + bytes([0xC0, 0])          # program 1
    body += vlq(0) + bytes([0xB0, 7, 100])     # volume
    pitches = [60, 62, 64, 65, 67, 69, 71, 72]
    for i, pitch in enumerate(pitches):
        velocity = 100 if i < 7 else 80
        body += vlq(0 if i == 0 else 60) + bytes([0x90, pitch, velocity])
        if i % 2 == 0:
            # running status: a note-on at velocity 0 ends the note
            body += vlq(420) + bytes([pitch, 0])
        else:
            body += vlq(420) + bytes([0x80, pitch, 64])
    body += vlq(0) + meta(0x2F, b"")
    return chunk(b"MTrk", body)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "scale.mid")
    header = chunk(b"MThd", struct.pack(">HHH", 1, 2, 480))
    with open(out, "wb") as f:
        f.write(header + tempo_track() + note_track())


if __name__ == "__main__":
    main()
