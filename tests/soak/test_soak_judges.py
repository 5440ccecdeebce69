#!/usr/bin/python3
"""The soak's verdicts on small made-up recordings: each one can fail, and fails for the fault
it is meant to catch and for nothing else."""

import argparse
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak  # noqa: E402
import soak_features  # noqa: E402

T0 = 100.0  # the time of the action in every case
RATE = 44100


def assert_one_at_most(test, failed, failure, noted, note):
    """A judge fails with the one expected failure, and notes the one expected note, or none."""
    test.assertEqual(len(failed), 1 if failure else 0, failed)
    test.assertEqual(len(noted), 1 if note else 0, noted)
    if failure:
        test.assertIn(failure, failed[0])
    if note:
        test.assertIn(note, noted[0])


class FakeSession:
    def __init__(self, config):
        self.config = config


class Judged:
    """A soak that ran nothing, with one action at T0 in its log."""

    def __init__(self, kind="Stop", device="synth", cpu_wait_ms=0, x_delay_ms=0):
        self.tmp = tempfile.mkdtemp(prefix="soak-judges-")
        args = argparse.Namespace(seed=1, artifacts=self.tmp, quiet=True)
        self.soak = soak.Soak(args, session=FakeSession(os.path.join(self.tmp, "config")))
        self.soak.actions.write(f"{T0 - 0.001:.4f} {kind}\n")
        self.soak.actions.flush()
        self.check = {"t0": T0, "t_down": T0 - 0.3, "kind": kind, "device": device,
                      "end": T0 + 0.4, "cpu_wait_ms": cpu_wait_ms, "x_delay_ms": x_delay_ms}
        self.soak.checks.append(self.check)

    def close(self):
        self.soak.actions.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def audio(loud_until, start=T0 - 0.2, end=T0 + 0.5, gap=None, frames=True):
    """Listener lines every 10 ms: loud before loud_until, silent after; an optional stretch
    (from, to) without lines; frames=False for lines that saw no audio flow at all."""
    lines = []
    t = start
    while t <= end:
        if not (gap and gap[0] < t < gap[1]):
            peak = 0.3 if t <= loud_until else 0.0
            lines.append((t, peak, int(0.01 * RATE) if frames else 0))
        t = round(t + 0.01, 4)
    return lines


class SilenceTest(unittest.TestCase):
    def judge(self, lines, **check):
        judged = Judged(**check)
        try:
            result = judged.soak.judge_silence(lines)
            return result, judged.soak.failures, judged.soak.notes
        finally:
            judged.close()

    def test_cases(self):
        cases = [
            # name, lines, check, what fails (or None), what is noted (or None)
            ("silent at once", audio(T0 + 0.005), {}, None, None),
            ("silent within 100 ms", audio(T0 + 0.08), {}, None, None),
            ("sound 150 ms on", audio(T0 + 0.15), {}, "sound until 150 ms", None),
            ("sound to the end", audio(T0 + 0.6), {}, "still sounding 400 ms", None),
            ("late while the listener stood still", audio(T0 + 0.15, gap=(T0, T0 + 0.12)), {},
             None, "lines stood still"),
            ("late while the program waited for a CPU", audio(T0 + 0.15), {"cpu_wait_ms": 90},
             None, "waited 90 ms for a CPU"),
            ("late while the X server was slow", audio(T0 + 0.15), {"x_delay_ms": 80}, None,
             "X server took 80 ms"),
            ("no audio flowed", audio(T0 - 1, frames=False), {}, "no audio flowed", None),
            ("a song on the JACK port is not heard", audio(T0 + 0.45), {"device": "jack"}, None,
             None),
        ]
        for name, lines, check, failure, note in cases:
            with self.subTest(name):
                (_, worst, stalls), failed, noted = self.judge(lines, **check)
                assert_one_at_most(self, failed, failure, noted, note)
                self.assertEqual(stalls, 1 if note else 0)

    def test_latency_is_the_end_of_the_last_loud_line(self):
        (judged, worst, _), failed, _ = self.judge(audio(T0 + 0.055))
        self.assertEqual(judged, 1)
        self.assertAlmostEqual(worst, 0.05, places=3)
        self.assertEqual(failed, [])


def midi(*events):
    return [(T0 + dt, list(data)) for dt, data in events]


NOTE_ON = (0x91, 60, 100)
NOTE_OFF = (0x81, 60, 0)
ALL_NOTES_OFF = (0xB1, 123, 0)


class MidiTest(unittest.TestCase):
    def judge(self, events, lines=None, **check):
        judged = Judged(device="jack", **check)
        try:
            result = judged.soak.judge_midi(lines or audio(T0 - 1), events)
            return result, judged.soak.failures
        finally:
            judged.close()

    def test_cases(self):
        cases = [
            # name, events, check, failures expected
            ("note-off", midi((-0.5, NOTE_ON), (0.02, NOTE_OFF)), {}, 0),
            ("note-on with velocity 0", midi((-0.5, NOTE_ON), (0.02, (0x91, 60, 0))), {}, 0),
            ("all notes off on its channel", midi((-0.5, NOTE_ON), (0.02, ALL_NOTES_OFF)), {}, 0),
            ("all notes off on another channel",
             midi((-0.5, NOTE_ON), (0.02, (0xB2, 123, 0))), {}, 1),
            ("the pedal stays down",
             midi((-0.5, NOTE_ON), (-0.4, (0xB1, 64, 127)), (0.02, ALL_NOTES_OFF)), {}, 1),
            ("the pedal is let go",
             midi((-0.5, NOTE_ON), (-0.4, (0xB1, 64, 127)), (0.01, (0xB1, 64, 0)),
                  (0.02, ALL_NOTES_OFF)), {}, 0),
            ("nothing ends the note", midi((-0.5, NOTE_ON)), {}, 1),
            ("ended 300 ms late", midi((-0.5, NOTE_ON), (0.3, NOTE_OFF)), {}, 1),
            ("a piano click that arrives", midi((-0.2, NOTE_ON), (-0.05, NOTE_OFF)),
             {"kind": "piano"}, 0),
            ("a piano click that never arrives", [], {"kind": "piano"}, 1),
            ("a piano key left down", midi((-0.2, NOTE_ON)), {"kind": "piano"}, 1),
        ]
        for name, events, check, failures in cases:
            with self.subTest(name):
                _, failed = self.judge(events, **check)
                self.assertEqual(len(failed), failures, failed)

    def test_latency_of_the_last_note_end(self):
        (judged, worst, reached), failed = self.judge(
            midi((-0.5, NOTE_ON), (-0.4, (0x92, 64, 90)), (0.01, NOTE_OFF), (0.04, (0x82, 64, 0))))
        self.assertEqual((judged, reached, failed), (1, 4, []))
        self.assertAlmostEqual(worst, 0.04, places=3)


def beats(stall_ms=None, start=T0 - 1.0, end=T0 + 1.0):
    """Heartbeat lines every 10 ms, on time, but for one firing at T0 that comes stall_ms late."""
    lines, t = [], start
    while t <= end:
        if stall_ms is not None and abs(t - T0) < 0.005:
            t = round(t + stall_ms / 1000, 4)
            lines.append((t, float(stall_ms)))
        else:
            lines.append((t, 0.2))
        t = round(t + 0.01, 4)
    return lines


def probe(waited_ms=0.0, overslept_ms=0.0, start=T0 - 1.0, end=T0 + 1.0):
    """Stall probe samples every 10 ms; in the 50 ms after T0 the window's thread waits
    waited_ms for a CPU, and one sample comes overslept_ms late."""
    samples, t, wait_ns = [], start, 0
    while t <= end:
        late = overslept_ms if abs(t - T0 - 0.05) < 0.005 else 0.0
        if T0 < t <= T0 + 0.05:
            wait_ns += int(waited_ms * 1e6 / 5)
        samples.append((t, late, wait_ns))
        t = round(t + 0.01, 4)
    return samples


class HeartbeatTest(unittest.TestCase):
    def judge(self, heartbeat, samples=None, lines=None, judge_from=None):
        judged = Judged()
        try:
            judged.soak.probe = samples if samples is not None else probe()
            judged.soak.judge_from = judge_from
            result = judged.soak.judge_heartbeat(lines or audio(T0 - 1, end=T0 + 1), heartbeat)
            return result, judged.soak.failures, judged.soak.notes
        finally:
            judged.close()

    def test_cases(self):
        cases = [
            # name, heartbeat, probe, listener lines, what fails (or None), what is noted
            ("on time", beats(), None, None, None, None),
            ("a stall of 40 ms", beats(40), None, None, None, None),
            ("a stall of 80 ms", beats(80), None, None, "stalled 80 ms", None),
            ("while the listener stood still", beats(80), None,
             audio(T0 - 1, end=T0 + 1, gap=(T0 - 0.01, T0 + 0.08)), None, "lines stood still"),
            ("while the window's thread waited for a CPU", beats(80), probe(waited_ms=40), None,
             None, "waited 40 ms of it for a CPU"),
            ("a CPU wait too short to excuse it", beats(80), probe(waited_ms=10), None,
             "stalled 80 ms", None),
            ("while the probe overslept", beats(80), probe(overslept_ms=70), None, None,
             "probe woke 70 ms late"),
            ("the probe overslept less than the limit", beats(80), probe(overslept_ms=30), None,
             "stalled 80 ms", None),
            ("nothing written", [], None, None, "heartbeat wrote nothing", None),
        ]
        for name, heartbeat, samples, lines, failure, note in cases:
            with self.subTest(name):
                (_, _, longest, excused), failed, noted = self.judge(heartbeat, samples, lines)
                assert_one_at_most(self, failed, failure, noted, note)
                self.assertEqual(excused, 1 if note else 0)

    def test_percentile_and_longest(self):
        heartbeat = [(T0 + i * 0.01, float(i % 100)) for i in range(1000)]
        (judged, p99, longest, _), _, _ = self.judge(heartbeat)
        self.assertEqual(judged, 1000)
        self.assertEqual(p99, 99.0)
        self.assertEqual(longest, 99.0)

    def test_start_up_is_not_judged(self):
        (judged, _, longest, _), failed, _ = self.judge(beats(300), judge_from=T0 + 0.5)
        self.assertEqual(failed, [])
        self.assertLess(longest, 1.0)
        self.assertGreater(judged, 0)


class MemoryTest(unittest.TestCase):
    def test_cases(self):
        for name, base, end, failures in [("steady", 300000, 300400, 0),
                                          ("4 MB more", 300000, 304000, 0),
                                          ("6 MB more", 300000, 306144, 1),
                                          ("less", 300000, 290000, 0)]:
            with self.subTest(name):
                judged = Judged()
                try:
                    judged.soak.rss_base, judged.soak.rss_end = base, end
                    judged.soak.judge_memory()
                    self.assertEqual(len(judged.soak.failures), failures)
                finally:
                    judged.close()


class SettingsTest(unittest.TestCase):
    GOOD = "[Option]\nUseMidiMapper=0\nMidiDevNum=2\nMidiVolume=55\n"

    def judge(self, text, use_mapper=False, dev_nonzero=True):
        judged = Judged()
        try:
            if text is not None:
                folder = os.path.join(judged.soak.session.config, "Brasken")
                os.makedirs(folder)
                with open(os.path.join(folder, "Tonvelo.ini"), "w") as f:
                    f.write(text)
            judged.soak.use_mapper = use_mapper
            judged.soak.dev_index_nonzero = dev_nonzero
            judged.soak.judge_settings()
            return judged.soak.failures
        finally:
            judged.close()

    def test_cases(self):
        cases = [
            ("well formed", self.GOOD, {}, 0),
            ("no file", None, {}, 1),
            ("no section", "UseMidiMapper=0\n", {}, 1),
            ("a key twice", self.GOOD + "MidiVolume=3\n", {}, 1),
            ("a value that is no number", self.GOOD.replace("=55", "=loud"), {}, 1),
            ("a volume out of range", self.GOOD.replace("=55", "=101"), {}, 1),
            ("a key missing", self.GOOD.replace("MidiDevNum=2\n", ""), {}, 1),
            ("the mapper where a port was chosen", self.GOOD.replace("UseMidiMapper=0",
                                                                     "UseMidiMapper=1"), {}, 1),
            ("the synthesizer's number where the JACK port was chosen",
             self.GOOD.replace("MidiDevNum=2", "MidiDevNum=0"), {}, 1),
            ("the mapper, as chosen", self.GOOD.replace("UseMidiMapper=0", "UseMidiMapper=1"),
             {"use_mapper": True}, 0),
        ]
        for name, text, model, failures in cases:
            with self.subTest(name):
                failed = self.judge(text, **model)
                self.assertEqual(len(failed), failures, failed)


# --- the verdicts of the newer actions -----------------------------------------------------


def picture(width, height, boxes, face=(255, 255, 255)):
    """A made-up window: plain face with check boxes (x, y, size, checked) drawn as the style
    draws them: a grey frame, white inside, a dark tick when checked."""
    pixels = [[face] * width for _ in range(height)]
    for x, y, size, checked in boxes:
        for i in range(size):
            for px, py in ((x + i, y), (x + i, y + size - 1), (x, y + i), (x + size - 1, y + i)):
                pixels[py][px] = (188, 188, 188)
        for j in range(1, size - 1):
            for i in range(1, size - 1):
                pixels[y + j][x + i] = (255, 255, 255)
        if checked:
            for i in range(3, size - 3):
                pixels[y + i][x + i] = (20, 20, 20)
    return pixels


class CheckBoxTest(unittest.TestCase):
    def test_boxes_and_rows(self):
        drawn = [(40, 10, 14, False), (80, 10, 14, True),  # row 0: Solo on
                 (40, 40, 14, True), (80, 40, 14, False),  # row 1: Mute on
                 (4, 80, 14, True), (60, 80, 14, False)]  # the options below, other columns
        pixels = picture(120, 100, drawn, face=(245, 245, 245))
        boxes = soak_features.find_check_boxes(pixels)
        self.assertEqual(sorted(boxes), sorted(drawn))
        rows = soak_features.mixer_rows(boxes)
        self.assertEqual([(m[3], s[3]) for m, s in rows], [(False, True), (True, False)])

    def test_what_is_no_box(self):
        pixels = picture(120, 60, [])
        for x in range(10, 110):  # a grey line, as under a header
            pixels[20][x] = (188, 188, 188)
        for y in range(30, 60):  # a frame too big for a box
            pixels[y][5] = pixels[y][40] = (188, 188, 188)
        self.assertEqual(soak_features.find_check_boxes(pixels), [])
        self.assertEqual(soak_features.mixer_rows([]), [])


class SilencedChannelsTest(unittest.TestCase):
    def test_cases(self):
        rows = [(1, 0), (2, 1), (3, 1), (4, 9)]
        cases = [
            ("nothing toggled", [(False, False)] * 4, []),
            ("one row of a channel with one row muted", [(True, False)] + [(False, False)] * 3,
             [0]),
            ("one of a channel's two rows muted", [(False, False), (True, False),
                                                   (False, False), (False, False)], []),
            ("both rows of a channel muted", [(False, False), (True, False), (True, False),
                                              (False, False)], [1]),
            ("a solo silences the other channels", [(False, False)] * 3 + [(False, True)],
             [0, 1]),
            ("a soloed row that is muted too", [(False, False)] * 3 + [(True, True)],
             [0, 1, 9]),
        ]
        for name, states, silenced in cases:
            with self.subTest(name):
                self.assertEqual(soak_features.silenced_channels(rows, states), silenced)


class MutedNoteOnsTest(unittest.TestCase):
    WINDOW = {"from": T0 + soak_features.MUTE_GRACE, "to": T0 + 2.0, "channels": [1],
              "what": "mixer toggles"}

    def judge(self, events):
        judged = Judged()
        try:
            judged.soak.features.mute_windows.append(dict(self.WINDOW))
            line = judged.soak.features.judge_muted(events)
            return judged.soak.failures, line
        finally:
            judged.close()

    def test_cases(self):
        cases = [
            ("a note-on on the silenced channel", midi((0.5, NOTE_ON)), 1),
            ("one within 20 ms and a period of the toggle", midi((0.02, NOTE_ON)), 0),
            ("one after the stretch", midi((2.5, NOTE_ON)), 0),
            ("a note-on with velocity 0", midi((0.5, (0x91, 60, 0))), 0),
            ("the note-offs that end the channel's notes", midi((0.03, NOTE_OFF)), 0),
            ("a note-on on a channel that sounds", midi((0.5, (0x92, 60, 100))), 0),
            ("several, one failure", midi((0.5, NOTE_ON), (0.7, (0x91, 62, 90))), 1),
            ("sent just before the toggle, ended by the mute's note-off",
             midi((0.06, NOTE_ON), (0.07, (0x81, 60, 0))), 0),
            ("ended by a note-off of another note", midi((0.06, NOTE_ON), (0.07, (0x81, 61, 0))),
             1),
            ("ended by the song's own note-off", midi((0.06, NOTE_ON), (0.07, (0x81, 60, 64))),
             1),
            ("long after the toggle, though a note-off with velocity 0 ends it",
             midi((1.0, NOTE_ON), (1.01, (0x81, 60, 0))), 1),
        ]
        for name, events, failures in cases:
            with self.subTest(name):
                failed, line = self.judge(events)
                self.assertEqual(len(failed), failures, failed)
                if failures:
                    self.assertIn("channel 2", failed[0])
                    self.assertIn("note-ons on silenced channels", line)


class PlaylistFileTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="soak-playlist-")
        self.song = os.path.join(self.tmp, "a song.mid")
        with open(self.song, "wb") as f:
            f.write(b"MThd")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def problems(self, data):
        path = os.path.join(self.tmp, "queue.m3u8")
        with open(path, "wb") as f:
            f.write(data)
        return soak_features.playlist_problems(path)

    def test_cases(self):
        song = self.song.encode()
        cases = [
            ("an absolute path", b"#EXTM3U\n#EXTINF:3,A song\n" + song + b"\n", 0, 1),
            ("a path from the playlist's folder", b"#EXTM3U\n#EXTINF:-1,\na song.mid\n", 0, 1),
            ("a file URL", b"#EXTM3U\nfile://" + song.replace(b" ", b"%20") + b"\n", 0, 1),
            ("an empty queue", b"#EXTM3U\n", 0, 0),
            ("no header", song + b"\n", 1, 0),
            ("an empty file", b"", 1, 0),
            ("a song that is gone", b"#EXTM3U\n" + song + b".gone\n", 1, 1),
            ("a torn last line", b"#EXTM3U\n" + song, 1, 1),
            ("a malformed EXTINF", b"#EXTM3U\n#EXTINF:abc,A\n" + song + b"\n", 1, 1),
            ("an EXTINF without its entry", b"#EXTM3U\n#EXTINF:3,A\n", 1, 0),
            ("two EXTINF in a row", b"#EXTM3U\n#EXTINF:3,A\n#EXTINF:3,A\n" + song + b"\n",
             1, 1),
            ("not UTF-8", b"#EXTM3U\n#EXTINF:3,\xff\n" + song + b"\n", 1, 0),
            ("a blank line", b"#EXTM3U\n\n" + song + b"\n", 1, 1),
            ("a web address", b"#EXTM3U\nhttp://example.org/a.mid\n", 1, 0),
            ("bytes of a crash", b"#EXTM3U\n" + song + b"\n\0\0\0\0", 2, 1),
        ]
        for name, data, problems, entries in cases:
            with self.subTest(name):
                found, listed = self.problems(data)
                self.assertEqual(len(found), problems, found)
                self.assertEqual(len(listed), entries)
                if not problems:
                    self.assertTrue(all(os.path.samefile(p, self.song) for p in listed))

    def test_the_queue_file_at_the_end(self):
        for name, data, failures in [("well formed", b"#EXTM3U\n" + self.song.encode() + b"\n", 0),
                                     ("corrupt", b"#EXTM3U\n#EXTINF:1,A\n", 1),
                                     ("missing", None, 1)]:
            with self.subTest(name):
                judged = Judged()
                try:
                    session = judged.soak.session
                    session.env = {"XDG_DATA_HOME": os.path.join(self.tmp, name)}
                    if data is not None:
                        folder = os.path.join(self.tmp, name, "Brasken", "Tonvelo")
                        os.makedirs(folder)
                        with open(os.path.join(folder, "queue.m3u8"), "wb") as f:
                            f.write(data)
                    judged.soak.open_results = {"a.mid": True}
                    judged.soak.features.judge_queue_file()
                    self.assertEqual(len(judged.soak.failures), failures, judged.soak.failures)
                finally:
                    judged.close()


if __name__ == "__main__":
    unittest.main()
