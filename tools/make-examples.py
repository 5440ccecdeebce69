#!/usr/bin/env python3
"""Writes the example songs in examples/: small Standard MIDI Files of our own making.

    tools/make-examples.py [OUTPUT_DIR]
"""
import os
import struct
import sys

DIVISION = 480


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


class Track:
    def __init__(self):
        self.events = []  # (tick, order, bytes)

    def add(self, tick, data, order=1):
        self.events.append((tick, order, bytes(data)))

    def meta(self, tick, kind, data):
        self.add(tick, bytes([0xFF, kind]) + varlen(len(data)) + data, order=0)

    def name(self, text, encoding="latin-1"):
        self.meta(0, 0x03, text.encode(encoding))

    def tempo(self, tick, bpm):
        self.meta(tick, 0x51, struct.pack(">I", round(60_000_000 / bpm))[1:])

    def time_signature(self, tick, numerator, denominator_exponent):
        self.meta(tick, 0x58, bytes([numerator, denominator_exponent, 24, 8]))

    def program(self, channel, program):
        self.add(0, [0xC0 | channel, program], order=0)

    def control(self, tick, channel, controller, value):
        self.add(tick, [0xB0 | channel, controller, value], order=0)

    def note(self, tick, channel, key, length, velocity=96):
        self.add(tick, [0x90 | channel, key, velocity], order=2)
        self.add(tick + length, [0x80 | channel, key, 64], order=0)  # offs before ons

    def chunk(self, running_status=True):
        body = bytearray()
        last_tick, status = 0, None
        for tick, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            body += varlen(tick - last_tick)
            last_tick = tick
            if running_status and data[0] < 0xF0 and data[0] == status:
                body += data[1:]
            else:
                body += data
            status = data[0] if data[0] < 0xF0 else None
        body += b"\x00\xFF\x2F\x00"
        return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def smf(fmt, tracks):
    header = b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), DIVISION)
    return header + b"".join(t.chunk() for t in tracks)


Q = DIVISION  # a quarter note
# An original tune in C major, (bar, beat, key, beats) — eight bars of 4/4.
MELODY = [
    (0, 0, 72, 1), (0, 1, 76, 1), (0, 2, 79, 1.5), (0, 3.5, 77, 0.5),
    (1, 0, 76, 1), (1, 1, 74, 1), (1, 2, 72, 2),
    (2, 0, 74, 1), (2, 1, 76, 1), (2, 2, 77, 1), (2, 3, 79, 1),
    (3, 0, 81, 2), (3, 2, 79, 2),
    (4, 0, 77, 1), (4, 1, 76, 1), (4, 2, 74, 1), (4, 3, 72, 1),
    (5, 0, 71, 1), (5, 1, 72, 1), (5, 2, 74, 2),
    (6, 0, 76, 1.5), (6, 1.5, 74, 0.5), (6, 2, 72, 1), (6, 3, 71, 1),
    (7, 0, 72, 4),
]
CHORDS = [(48, 52, 55), (43, 47, 50), (41, 45, 48), (45, 48, 52),
          (41, 45, 48), (43, 47, 50), (41, 45, 48), (48, 52, 55)]


def band(names=("Tonvelo Example Band", "Melody", "Piano", "Electric Bass", "Drums"),
         encoding="latin-1"):
    """Format 1: a conductor track, a named melody, piano, bass and drums."""
    conductor = Track()
    conductor.name(names[0], encoding)
    conductor.time_signature(0, 4, 2)
    conductor.tempo(0, 112)
    conductor.tempo(8 * 4 * Q, 124)  # a little faster for the repeat

    melody, piano, bass, drums = Track(), Track(), Track(), Track()
    melody.name(names[1], encoding)
    melody.program(0, 73)  # flute
    piano.name(names[2], encoding)
    piano.program(1, 0)
    bass.name(names[3], encoding)
    bass.program(2, 33)
    drums.name(names[4], encoding)
    for channel, volume in ((0, 110), (1, 80), (2, 100), (9, 100)):
        piano.control(0, channel, 7, volume)

    for repeat in range(2):
        offset = repeat * 8 * 4 * Q
        for bar, beat, key, beats in MELODY:
            melody.note(offset + int((bar * 4 + beat) * Q), 0, key, int(beats * Q) - 20, 100)
        for bar, chord in enumerate(CHORDS):
            start = offset + bar * 4 * Q
            for half in range(2):
                for key in chord:
                    piano.note(start + half * 2 * Q, 1, key + 12, 2 * Q - 30, 70)
            root = chord[0] - 12
            for beat, key in enumerate((root, root + 7, root + 12, root + 7)):
                bass.note(start + beat * Q, 2, key, Q - 40, 90)
            for eighth in range(8):
                tick = start + eighth * Q // 2
                drums.note(tick, 9, 42, Q // 4, 70)  # closed hi-hat
                if eighth in (0, 4):
                    drums.note(tick, 9, 36, Q // 4, 110)  # bass drum
                if eighth in (2, 6):
                    drums.note(tick, 9, 38, Q // 4, 100)  # snare
    last = 16 * 4 * Q
    drums.note(last, 9, 49, 2 * Q, 110)  # crash on the final chord
    for key in (48, 52, 55, 60):
        piano.note(last, 1, key + 12, 4 * Q, 80)
    return smf(1, [conductor, melody, piano, bass, drums])


def waltz():
    """Format 0: every channel in one track, 3/4, a slowing tempo at the end."""
    track = Track()
    track.name("Little Waltz")
    track.time_signature(0, 3, 2)
    track.tempo(0, 150)
    track.program(0, 40)  # violin
    track.program(1, 0)
    harmony = [(45, 57, 60, 64), (40, 56, 59, 62), (45, 57, 60, 64), (38, 57, 62, 65),
               (40, 56, 59, 64), (45, 57, 60, 64)]
    tune = [76, 72, 69, 71, 74, 77, 76, 72, 69, 74, 77, 81, 80, 76, 71, 69, 69, 69]
    bar_ticks = 3 * Q
    for bar, (bass, *upper) in enumerate(harmony):
        start = bar * bar_ticks
        track.note(start, 1, bass, Q - 30, 85)
        for beat in (1, 2):
            for key in upper:
                track.note(start + beat * Q, 1, key, Q - 60, 60)
        for beat in range(3):
            track.note(start + beat * Q, 0, tune[bar * 3 + beat], Q - 20, 95)
        track.note(start, 9, 35 if bar % 2 == 0 else 41, Q // 2, 70)
    track.tempo(5 * bar_ticks, 110)
    return smf(0, [track])


# Words of our own for the tune, two verses; "-" splits a word into syllables, "|" ends a line.
VERSES = [
    "Press the play and let it run | Keys a-light one by one | "
    "Turn the tem-po slow or fast | Sing a-long at last",
    "Ev-ery key a lit-tle light | Low and high left and right | "
    "Round and round the mel-o-dy | Plays for you and me",
]


def karaoke():
    """Format 1 karaoke: the "Words" track holds the syllables as text events, "@" headers first,
    each verse starting with "\\" and each line with "/"."""
    conductor = Track()
    conductor.name("Tonvelo Karaoke")
    conductor.meta(0, 0x01, b"@KMIDI KARAOKE FILE")
    conductor.time_signature(0, 4, 2)
    conductor.tempo(0, 100)

    words, melody, piano = Track(), Track(), Track()
    words.name("Words")
    for header in ("@LENGL", "@TThe Little Player", "@TTonvelo examples"):
        words.meta(0, 0x01, header.encode("ascii"))
    melody.name("Melody")
    melody.program(0, 53)  # voice oohs
    piano.name("Piano")
    piano.program(1, 0)

    for verse, text in enumerate(VERSES):
        offset = verse * 8 * 4 * Q
        syllables = []
        for line_number, line in enumerate(text.split("|")):
            for word_number, word in enumerate(line.split()):
                for part_number, part in enumerate(word.split("-")):
                    if part_number == 0 and word_number == 0:
                        mark = "\\" if line_number == 0 else "/"
                    else:
                        mark = " " if part_number == 0 else ""
                    syllables.append(mark + part)
        assert len(syllables) == len(MELODY)
        for (bar, beat, key, beats), syllable in zip(MELODY, syllables):
            tick = offset + int((bar * 4 + beat) * Q)
            words.meta(tick, 0x01, syllable.encode("ascii"))
            melody.note(tick, 0, key, int(beats * Q) - 20, 100)
        for bar, chord in enumerate(CHORDS):
            for key in chord:
                piano.note(offset + bar * 4 * Q, 1, key + 12, 4 * Q - 30, 64)
    return smf(1, [conductor, words, melody, piano])


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "examples")
    os.makedirs(out_dir, exist_ok=True)
    # The band again as a Japanese file would name its tracks: in Shift_JIS.
    band_shift_jis = band(("トンヴェロ・バンド", "メロディー", "ピアノ", "エレキベース", "ドラム"),
                          "shift_jis")
    for name, data in (("band.mid", band()), ("waltz.mid", waltz()),
                       ("band-shift-jis.mid", band_shift_jis), ("karaoke.kar", karaoke())):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
