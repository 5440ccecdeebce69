#!/usr/bin/env python3
"""Checks tonvelo-dump's JSON against files built here byte by byte, and the examples."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

DUMP = sys.argv.pop(1)
SOURCE = sys.argv.pop(1)


def chunk(tag, body):
    return tag + struct.pack(">I", len(body)) + body


def run_dump(path, *args):
    return subprocess.run([DUMP, path, *args], capture_output=True)


class DumpTest(unittest.TestCase):
    def write(self, data):
        f = tempfile.NamedTemporaryFile(suffix=".mid", delete=False)
        f.write(data)
        f.close()
        self.addCleanup(os.unlink, f.name)
        return f.name

    def test_fields_events_and_exact_name_bytes(self):
        name = b'Caf\xe9 "10" \\ \x01'
        track = (b"\x00\xFF\x03" + bytes([len(name)]) + name
                 + b"\x00\xFF\x51\x03\x07\xA1\x20"        # 500000
                 + b"\x00\xC3\x05"                        # program change, channel 4
                 + b"\x83\x60\x93\x3C\x64"                # tick 480: note on
                 + b"\x00\xF0\x03\x7E\x7F\xF7"            # sysex at 480
                 + b"\x60\x93\x3C\x00"                    # tick 576, velocity 0
                 + b"\x00\xFF\x2F\x00")
        path = self.write(chunk(b"MThd", struct.pack(">HHH", 0, 1, 480)) + chunk(b"MTrk", track))
        result = run_dump(path, "--events")
        self.assertEqual(result.returncode, 0, result.stderr)
        data = json.loads(result.stdout)
        self.assertEqual(list(data), ["format", "tracks_declared", "division", "smpte", "song_ticks",
                                      "song_ms", "channel_flags", "tempos", "time_signatures", "tracks"])
        self.assertIsNone(data["smpte"])
        self.assertEqual((data["format"], data["tracks_declared"], data["division"]), (0, 1, 480))
        self.assertEqual(data["song_ticks"], 576)
        self.assertEqual(data["song_ms"], 600)
        self.assertEqual(data["channel_flags"], [0] * 9 + [2] + [0] * 6)
        self.assertEqual(data["tempos"], [{"tick": 0, "ms": 0, "tempo": 500000}])
        (t,) = data["tracks"]
        self.assertEqual(t["name"].encode("latin-1"), name)
        self.assertEqual(t["port"], 1)  # "Caf" reads as hexadecimal
        self.assertEqual((t["main_channel"], t["channels_used"], t["end_tick"]), (3, [3], 576))
        self.assertEqual((t["short_events"], t["sysex_events"], t["meta_events"]), (3, 1, 2))
        self.assertEqual(t["events"], [[0, 0, 0x05C3], [480, 500, 0x643C93], [576, 600, 0x003C93]])
        self.assertEqual(t["sysex"], [[480, 500, 4]])  # F0 7E 7F F7

    def test_without_events_and_unnamed_track(self):
        path = self.write(chunk(b"MThd", struct.pack(">HHH", 1, 1, 96)) + chunk(b"MTrk", b"\x00\xFF\x2F\x00"))
        result = run_dump(path)
        self.assertEqual(result.returncode, 0)
        (t,) = json.loads(result.stdout)["tracks"]
        self.assertIsNone(t["name"])
        self.assertEqual((t["main_channel"], t["channels_used"]), (-1, []))
        self.assertNotIn("events", t)
        self.assertNotIn("sysex", t)

    def test_riff_midi_file_reads_as_its_data_chunk(self):
        song = (chunk(b"MThd", struct.pack(">HHH", 0, 1, 96))
                + chunk(b"MTrk", b"\x00\x90\x3C\x40\x60\x80\x3C\x00\x00\xFF\x2F\x00"))
        info = b"LIST" + struct.pack("<I", 9) + b"INFOISFT\x01\x00"  # odd size, then a pad byte
        data = b"data" + struct.pack("<I", len(song)) + song
        body = b"RMID" + info + data
        plain = json.loads(run_dump(self.write(song), "--events").stdout)
        result = run_dump(self.write(b"RIFF" + struct.pack("<I", len(body)) + body), "--events")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout), plain)
        self.assertEqual(plain["tracks"][0]["events"], [[0, 0, 0x403C90], [96, 500, 0x3C80]])
        # Another form type, or the song's track cut by the data chunk's end, does not load.
        cut = b"data" + struct.pack("<I", len(song) - 4) + song
        for content in (b"RIFF" + struct.pack("<I", len(body)) + b"WAVE" + info + data,
                        b"RIFF" + struct.pack("<I", len(body)) + b"RMID" + info + cut):
            result = run_dump(self.write(content))
            self.assertEqual((result.returncode, result.stdout), (1, b""))

    def test_smpte_division_is_spelt_out_and_times_frames(self):
        # 29.97 frames per second of 4 ticks; a tempo event that must not change the times.
        track = (b"\x00\xFF\x51\x03\x03\xD0\x90"  # 250000
                 + b"\x00\x90\x3C\x40" + b"\xDD\x54\x80\x3C\x00"  # note off at tick 11988
                 + b"\x00\xFF\x2F\x00")
        division = (256 - 29) << 8 | 4
        path = self.write(chunk(b"MThd", struct.pack(">HHH", 0, 1, division)) + chunk(b"MTrk", track))
        result = run_dump(path, "--events")
        self.assertEqual(result.returncode, 0, result.stderr)
        data = json.loads(result.stdout)
        self.assertEqual(data["division"], division)
        self.assertEqual(data["smpte"], {"frames_per_second": 29.97, "ticks_per_frame": 4})
        self.assertEqual(data["tempos"], [{"tick": 0, "ms": 0, "tempo": 250000}])
        self.assertEqual(data["tracks"][0]["events"], [[0, 0, 0x403C90], [11988, 100000, 0x3C80]])
        self.assertEqual((data["song_ticks"], data["song_ms"]), (11988, 100000))
        data = json.loads(run_dump(self.write(chunk(b"MThd", struct.pack(">HHH", 0, 0, 0xE728)))).stdout)
        self.assertEqual(data["smpte"], {"frames_per_second": 25, "ticks_per_frame": 40})

    def test_failed_loads(self):
        for content in (b"", b"not a midi file at all",
                        chunk(b"MThd", struct.pack(">HHH", 1, 2, 96)) + chunk(b"MTrk", b"\x00\xFF\x2F\x00")):
            result = run_dump(self.write(content))
            self.assertEqual(result.returncode, 1, content)
            self.assertEqual(result.stdout, b"")
            self.assertEqual(result.stderr.strip(), b"Can't open file.")
        result = run_dump("/nonexistent/song.mid")
        self.assertEqual((result.returncode, result.stdout, result.stderr.strip()), (1, b"", b"Can't open file."))

    def test_examples_are_ours_and_as_described(self):
        examples = os.path.join(SOURCE, "examples")
        with tempfile.TemporaryDirectory() as fresh:
            subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "make-examples.py"), fresh], check=True)
            for name in sorted(os.listdir(fresh)):
                with open(os.path.join(fresh, name), "rb") as a, open(os.path.join(examples, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), f"examples/{name} is not what make-examples.py writes")
        band = json.loads(run_dump(os.path.join(examples, "band.mid")).stdout)
        self.assertEqual(band["format"], 1)
        self.assertGreaterEqual(len(band["tracks"]), 4)
        self.assertGreaterEqual(len(band["tempos"]), 2)
        self.assertIn(9, {c for t in band["tracks"] for c in t["channels_used"]})
        self.assertTrue(all(t["name"] for t in band["tracks"]))
        waltz = json.loads(run_dump(os.path.join(examples, "waltz.mid")).stdout)
        self.assertEqual(waltz["format"], 0)
        self.assertIn(9, waltz["tracks"][0]["channels_used"])


if __name__ == "__main__":
    unittest.main()
