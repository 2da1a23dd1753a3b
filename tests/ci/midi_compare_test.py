"""The DAW step's comparer (scripts/ci/midi_compare.py): it must see every way
a recording can differ from the take transposed or through a velocity curve,
and read the MIDI files a DAW writes (running status, meta events, several
tracks)."""

import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "ci" / "midi_compare.py"
sys.path.insert(0, str(SCRIPT.parent))
import midi_compare  # noqa: E402


def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def smf(*tracks, division=1920):
    """A standard MIDI file; each track is a list of (delta, raw bytes)."""
    data = b"MThd" + (6).to_bytes(4, "big") + (1).to_bytes(2, "big")
    data += len(tracks).to_bytes(2, "big") + division.to_bytes(2, "big")
    for track in tracks:
        body = b"".join(varlen(d) + raw for d, raw in track) + b"\x00\xff\x2f\x00"
        data += b"MTrk" + len(body).to_bytes(4, "big") + body
    return data


E = bytes.fromhex
TAKE = [
    (0, E("b04040")),  # sustain on, ch 1
    (10, E("903c64")),  # C4 on, ch 1
    (10, E("913c5a")),  # C4 on, ch 2
    (20, E("a13c50")),  # poly pressure, ch 2
    (30, E("813c0a")),  # C4 off, ch 2, release 10
    (40, E("e90050")),  # pitch bend, ch 10
    (50, E("b10000")),  # bank select and program, ch 2, one tick
    (50, E("b12000")),
    (50, E("c105")),
    (60, E("803c40")),  # C4 off, ch 1, release 64
]


def with_changes(events, changes):
    out = list(events)
    for index, event in changes.items():
        out[index] = event
    return [e for e in out if e is not None]


class CompareTest(unittest.TestCase):
    def verdicts(self, recorded, semitones=7, tolerance=0, take=TAKE):
        rows, faults = midi_compare.compare(take, recorded, semitones, tolerance)
        return [r[4] for r in rows], faults

    def test_a_faithful_transposition_has_no_fault(self):
        recorded = [(t, midi_compare.transposed(m, 7)) for t, m in TAKE]
        verdicts, faults = self.verdicts(recorded)
        self.assertEqual(faults, 0)
        self.assertEqual(verdicts, ["ok"] * len(TAKE))

    def test_each_kind_of_damage_is_a_fault(self):
        faithful = [(t, midi_compare.transposed(m, 7)) for t, m in TAKE]
        cases = {
            "note moved to channel 1": ({2: (10, E("90435a"))}, "DIFFERS"),
            "release velocity lost": ({4: (30, E("814300"))}, "DIFFERS"),
            "poly pressure not moved with its note": ({3: (20, E("a13c50"))}, "DIFFERS"),
            "note not transposed": ({1: (10, E("903c64"))}, "DIFFERS"),
            "controller dropped": ({0: None}, "MISSING"),
            "pitch bend on another channel": ({5: (40, E("e00050"))}, "DIFFERS"),
            "a tick late": ({9: (61, E("804340"))}, "MOVED +1 ticks"),
        }
        for name, (changes, verdict) in cases.items():
            with self.subTest(name):
                verdicts, faults = self.verdicts(with_changes(faithful, changes))
                self.assertEqual(faults, 1)
                self.assertIn(verdict, verdicts)

    def test_an_extra_event_and_a_reordering_are_faults(self):
        faithful = [(t, midi_compare.transposed(m, 7)) for t, m in TAKE]
        extra = faithful + [(70, E("b07b00"))]
        self.assertEqual(self.verdicts(extra)[0][-1], "UNEXPECTED")
        swapped = list(faithful)
        swapped[6], swapped[8] = swapped[8], swapped[6]  # program before bank select
        verdicts, faults = self.verdicts(swapped)
        self.assertGreaterEqual(faults, 1)
        self.assertIn("OUT OF ORDER", verdicts)

    def test_tolerance_allows_near_ticks_only(self):
        take = [(100, E("903c64")), (103, E("903c64"))]
        late = [(103, E("903c64")), (106, E("903c64"))]
        self.assertEqual(self.verdicts(late, 0, 3, take), (["ok (+3 ticks)"] * 2, 0))
        for tolerance in (0, 2):
            with self.subTest(tolerance=tolerance):
                self.assertEqual(self.verdicts(late, 0, tolerance, take), (["MOVED +6 ticks", "ok"], 1))

    def test_a_kind_the_host_drops_may_be_missing_but_not_changed(self):
        faithful = [(t, midi_compare.transposed(m, 7)) for t, m in TAKE]
        without = [e for e in faithful if e[1][0] & 0xF0 != 0xC0]
        changed = [(50, E("c005")) if e[1][0] & 0xF0 == 0xC0 else e for e in faithful]
        no_bank = [e for e in without if e[1][:2] not in (E("b100"), E("b120"))]
        no_sustain = [e for e in no_bank if e[1][:2] != E("b040")]
        cases = [
            ("missing, host drops it", without, {0xC0}, 0, midi_compare.HOST_DROPS),
            ("arrives, host drops it", faithful, {0xC0}, 0, "ok"),
            ("arrives on channel 1", changed, {0xC0}, 1, "UNEXPECTED"),
            ("missing, host passes it", without, set(), 1, "MISSING"),
            ("missing with its bank", no_bank, {0xC0}, 0, midi_compare.HOST_DROPS_BANK),
            ("a bank without its program", no_bank, set(), 3, "MISSING"),
            ("another controller with it", no_sustain, {0xC0}, 1, "MISSING"),
        ]
        for name, recorded, drops, faults, verdict in cases:
            with self.subTest(name):
                rows, n = midi_compare.compare(TAKE, recorded, 7, 0, drops)
                self.assertEqual(n, faults)
                self.assertIn(verdict, [r[4] for r in rows])

    def test_notes_leaving_the_range_are_expected_dropped(self):
        take = [(0, E("907d64")), (10, E("807d40"))]
        self.assertEqual(self.verdicts([], 7, 0, take), (["dropped (out of range)"] * 2, 0))
        wrapped = [(0, E("900464")), (10, E("800440"))]
        self.assertEqual(self.verdicts(wrapped, 7, 0, take)[1], 2)


CURVE_JS = SCRIPT.parents[2] / "products" / "dynara" / "ui" / "js" / "curve.js"


class CurveTest(unittest.TestCase):
    def test_note_on_velocities_through_the_curve(self):
        # (curve, floor, ceiling), message in, message expected
        cases = [
            ("rounded to nearest, not cut", (-50, 1, 127), "903c64", "903c4f"),  # 78.74 -> 79
            ("lifted by a positive curve", (50, 1, 127), "95285a", "95286b"),  # 90 -> 106.9 -> 107
            ("held at the floor", (-50, 40, 110), "907c46", "907c28"),  # 38.6 -> 40
            ("straight between floor and ceiling", (0, 40, 110), "997850", "997850"),
            ("held at the ceiling, above it", (-50, 40, 110), "992478", "99246e"),  # 113.4 -> 110
            ("a ceiling below the floor is the floor", (0, 60, 20), "903c64", "903c3c"),
            ("never below 1", (-100, 1, 127), "903c01", "903c01"),
            ("a note-on of 0 is a note-off", (100, 40, 110), "903c00", "903c00"),
            ("note-off keeps its release velocity", (-50, 40, 110), "813c0a", "813c0a"),
            ("poly pressure unchanged", (-50, 40, 110), "a13c50", "a13c50"),
            ("controller unchanged", (-50, 40, 110), "b00140", "b00140"),
            ("program unchanged", (-50, 40, 110), "c105", "c105"),
        ]
        for name, curve, msg, want in cases:
            with self.subTest(name):
                self.assertEqual(midi_compare.curved(E(msg), curve).hex(), want)

    @unittest.skipUnless(shutil.which("node"), "node is not installed")
    def test_agrees_with_the_pages_rule_for_every_velocity(self):
        settings = [(-100, 1, 127), (-50, 40, 110), (-33.3, 1, 127), (0, 1, 127), (25, 10, 90),
                    (50, 20, 110), (100, 1, 127), (70, 100, 30)]
        js = ("const { curvedVelocity } = await import(process.argv[1]);"
              "const settings = JSON.parse(process.argv[2]);"
              "console.log(JSON.stringify(settings.map(([curve, floor, ceiling]) =>"
              " Array.from({ length: 127 }, (_, i) =>"
              " curvedVelocity(i + 1, { on: true, curve, floor, ceiling })))));")
        run = subprocess.run(["node", "--input-type=module", "-e", js, CURVE_JS.as_uri(),
                              json.dumps(settings)], capture_output=True, text=True, check=True)
        pages = json.loads(run.stdout)
        for curve, page in zip(settings, pages):
            with self.subTest(curve=curve):
                ours = [midi_compare.curved(bytes([0x90, 60, v]), curve)[2] for v in range(1, 128)]
                self.assertEqual(ours, page)

    def test_a_recording_must_carry_the_curved_velocities(self):
        curve = (-50, 40, 110)
        faithful = [(t, midi_compare.curved(m, curve)) for t, m in TAKE]
        cases = [
            ("faithful", faithful, 0),
            ("velocities unchanged", TAKE, 2),
            ("transposed instead", [(t, midi_compare.transposed(m, 7)) for t, m in TAKE], 5),
            ("release velocity curved too", with_changes(faithful, {4: (30, E("813c28"))}), 1),
        ]
        for name, recorded, faults in cases:
            with self.subTest(name):
                self.assertEqual(midi_compare.compare(TAKE, recorded, 0, 0, (), curve)[1], faults)


class SentTest(unittest.TestCase):
    def test_the_take_must_hold_what_was_sent_in_order(self):
        sent = [m for _, m in TAKE if m[:2] != E("b100") and m[:2] != E("b120")]
        cases = [
            ("all, with the DAW's bank selects", TAKE, []),
            ("program change lost", [e for e in TAKE if e[1][0] != 0xC1], [E("c105")]),
            ("two swapped", [TAKE[1], TAKE[0]] + TAKE[2:], [TAKE[1][1]]),
        ]
        for name, take, missing in cases:
            with self.subTest(name):
                self.assertEqual(midi_compare.missing_from_take(take, sent), missing)


class ReadSmfTest(unittest.TestCase):
    def test_running_status_meta_events_and_tracks(self):
        data = smf(
            [(0, E("ff510307a120")), (0, E("903c64")), (10, E("3e50")), (5, E("ff7f0399016d")),
             (5, E("803c00")), (0, E("3e00"))],
            [(12, E("b10140")), (0, E("f0037e01f7"))],
            division=19200,
        )
        with tempfile.NamedTemporaryFile(suffix=".mid") as f:
            f.write(data)
            f.flush()
            division, events = midi_compare.read_smf(f.name)
        self.assertEqual(division, 19200)
        self.assertEqual(events, [(0, E("903c64")), (10, E("903e50")), (12, E("b10140")),
                                  (12, E("f07e01f7")), (20, E("803c00")),
                                  (20, E("803e00"))])


    def test_damaged_files_are_refused(self):
        cases = {
            "data byte before any status": smf([(0, E("3c64"))]),
            "truncated delta time": smf([(0, E("903c64"))])[:-6] + b"\xff\xff",
            "no header": b"MTrk" + bytes(10),
        }
        for name, data in cases.items():
            with self.subTest(name), tempfile.NamedTemporaryFile(suffix=".mid") as f:
                f.write(data)
                f.flush()
                with self.assertRaises(midi_compare.MidiFileError):
                    midi_compare.read_smf(f.name)


class CommandTest(unittest.TestCase):
    def run_files(self, take, recorded, *args):
        with tempfile.TemporaryDirectory() as d:
            a, b = pathlib.Path(d, "in.mid"), pathlib.Path(d, "out.mid")
            a.write_bytes(take)
            b.write_bytes(recorded)
            return subprocess.run([sys.executable, str(SCRIPT), *args, str(a), str(b)],
                                  capture_output=True, text=True)

    def test_exit_status_and_region_positions(self):
        take = smf([(0, E("903c64")), (480, E("803c40"))])
        moved = smf([(0, E("904364")), (480, E("804340"))])
        self.assertEqual(self.run_files(take, moved, "--semitones", "7").returncode, 0)
        self.assertEqual(self.run_files(take, take, "--semitones", "7").returncode, 1)
        # A recording region placed one beat later holds its events one beat
        # earlier in its own file.
        early = smf([(0, E("903c64")), (480, E("803c40"))])
        late_take = smf([(1920, E("903c64")), (480, E("803c40"))])
        run = self.run_files(late_take, early, "--out-position", "1920")
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertEqual(self.run_files(b"not midi", take).returncode, 2)

    def test_curve_setting_on_the_command_line(self):
        take = smf([(0, E("903c64")), (480, E("803c40"))])
        curved = smf([(0, E("903c4f")), (480, E("803c40"))])
        self.assertEqual(self.run_files(take, curved, "--curve=-50,40,110").returncode, 0)
        self.assertEqual(self.run_files(take, curved, "--curve=-40,40,110").returncode, 1)
        for bad in ("--curve=-50,40", "--curve=-150,40,110", "--curve=0,0,127", "--curve=0,1.5,127"):
            with self.subTest(bad):
                run = self.run_files(take, curved, bad)
                self.assertEqual(run.returncode, 2)
                self.assertIn("--curve", run.stderr)
        run = self.run_files(take, curved, "--curve=-50,40,110", "--semitones", "3")
        self.assertEqual(run.returncode, 2)


if __name__ == "__main__":
    unittest.main()
