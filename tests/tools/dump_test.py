#!/usr/bin/env python3
"""Checks tonvelo-dump's JSON against files built here byte by byte, and the examples; its
--help, --version and wrong arguments.

usage: dump_test.py TONVELO_DUMP SOURCE_DIR VERSION [unittest arguments]
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

DUMP = sys.argv.pop(1)
SOURCE = sys.argv.pop(1)
VERSION = sys.argv.pop(1)  # CMake's PROJECT_VERSION


def chunk(tag, body):
    return tag + struct.pack(">I", len(body)) + body


def meta(delta, kind, data):
    assert delta < 0x80 and len(data) < 0x80
    return bytes([delta, 0xFF, kind, len(data)]) + data


def lyric(delta, text, encoding="utf-8"):
    return meta(delta, 0x05, text.encode(encoding))


def text(delta, words, encoding="utf-8"):
    return meta(delta, 0x01, words.encode(encoding))


def song(*tracks):
    """Format 1 at division 96 and the default tempo: 96 ticks are 500 ms."""
    return chunk(b"MThd", struct.pack(">HHH", 1, len(tracks), 96)) + b"".join(
        chunk(b"MTrk", t + b"\x00\xFF\x2F\x00") for t in tracks)


def run_dump(path, *args):
    return subprocess.run([DUMP, path, *args], capture_output=True)


def run_dump_text(*args):
    return subprocess.run([DUMP, *args], capture_output=True, text=True)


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

    def test_lyrics(self):
        cases = [
            ("lyric events of two tracks, in time order",
             song(lyric(0, "Hel") + lyric(96, "world\r"), lyric(48, "lo ") + lyric(0, "\\x") + lyric(96, '"q"/')),
             [[0, "Hel"], [250, "lo "], [250, "\\x"], [500, "world\r"], [750, '"q"/']]),
            ("karaoke: the Words track, @ headers left out, / and \\ kept",
             song(text(0, "@KMIDI KARAOKE FILE") + text(0, "@V0100") + text(0, "@Iinfo"),
                  meta(0, 0x03, b"Words") + text(0, "@LENGL") + text(0, "@TLittle Song")
                  + text(0, "@TTonvelo") + text(24, "\\Sing") + text(24, " a") + text(24, "/long"),
                  text(0, "@Tnot the words") + text(0, "elsewhere")),
             [[125, "\\Sing"], [250, " a"], [375, "/long"]]),
            ("karaoke without Words: the first track with a syllable after a header",
             song(text(0, "Copyright") + text(0, "@Kheader"),
                  text(0, "@TTitle") + text(96, "la") + text(96, "/la")),
             [[500, "la"], [1000, "/la"]]),
            ("Shift_JIS lyrics decoded with the names",
             song(meta(0, 0x03, "うた".encode("shift_jis")) + lyric(0, "さくら", "shift_jis")
                  + lyric(96, "/はなが", "shift_jis") + lyric(96, "\\さいた", "shift_jis")),
             [[0, "さくら"], [500, "/はなが"], [1000, "\\さいた"]]),
            ("no lyrics", song(text(0, "just a text") + meta(0, 0x03, b"Melody"), text(0, "@Kheader only")), []),
        ]
        for what, data, expected in cases:
            with self.subTest(what):
                result = run_dump(self.write(data), "--lyrics")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(result.stdout), {"lyrics": expected})
        result = run_dump(self.write(song(lyric(0, "a"))), "--lyrics")
        self.assertEqual(result.stdout, b'{"lyrics": [[0, "a"]]}\n')
        result = run_dump(self.write(song(lyric(0, "a"))), "--lyrics", "--events")
        self.assertEqual((result.returncode, result.stdout), (2, b""))

    def test_help_version_and_wrong_arguments(self):
        path = self.write(song(lyric(0, "a")))
        usage = run_dump_text("--help").stdout
        self.assertTrue(usage.startswith("usage: tonvelo-dump FILE [--events | --lyrics]\n"), usage)
        self.assertIn("tonvelo-dump --help | --version\n", usage)
        version = f"tonvelo-dump {VERSION}\n"
        # (arguments, status, stdout, stderr): --help and --version win whatever else is there;
        # every wrong line says what is wrong, then the usage.
        cases = [
            (["--help"], 0, usage, ""),
            ([path, "--events", "--help"], 0, usage, ""),
            (["--version"], 0, version, ""),
            ([path, "--lyrics", "--version"], 0, version, ""),
            (["--version", "--bogus"], 0, version, ""),
            ([], 2, "", "tonvelo-dump: no file given\n" + usage),
            (["--events"], 2, "", "tonvelo-dump: no file given\n" + usage),
            ([path, path], 2, "", f"tonvelo-dump: one file only, not '{path}' as well\n" + usage),
            ([path, "--bogus"], 2, "", "tonvelo-dump: unknown argument '--bogus'\n" + usage),
            (["-", path], 2, "", "tonvelo-dump: unknown argument '-'\n" + usage),
            ([path, "--lyrics", "--events"], 2, "",
             "tonvelo-dump: --events and --lyrics cannot be used together\n" + usage),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                result = run_dump_text(*args)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (status, out, err))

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
        karaoke = os.path.join(examples, "karaoke.kar")
        self.assertIn("Words", [t["name"] for t in json.loads(run_dump(karaoke).stdout)["tracks"]])
        lyrics = json.loads(run_dump(karaoke, "--lyrics").stdout)["lyrics"]
        texts = [t for _, t in lyrics]
        self.assertEqual([t for t in texts if t.startswith("\\")], ["\\Press", "\\Ev"])
        self.assertEqual(sum(t.startswith("/") for t in texts), 6)
        self.assertFalse([t for t in texts if t.startswith("@")])
        self.assertEqual([ms for ms, _ in lyrics], sorted(ms for ms, _ in lyrics))


if __name__ == "__main__":
    unittest.main()
