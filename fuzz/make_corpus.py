#!/usr/bin/env python3
"""Writes the seed corpus of the file-reader fuzzer into fuzz/corpus/, the lyrics fuzzer's own
seeds into fuzz/corpus-lyrics/ (it replays both), and the playlist fuzzer's into fuzz/corpus-m3u/.

Each seed is a small Standard MIDI File, valid or broken on purpose, that reaches one path of
the reader: both formats, running status (also across SysEx and meta events), SysEx of both
kinds, the MacBinary prefix, chunks of other kinds among the tracks, truncated chunks and declared lengths far beyond the file,
RIFF MIDI containers and SMPTE divisions.
The real songs of tests/fixtures/debian/ are copied in as well. Run it again after changing it;
the output is deterministic.
"""
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
LYRICS_CORPUS = os.path.join(HERE, "corpus-lyrics")
M3U_CORPUS = os.path.join(HERE, "corpus-m3u")
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "debian")


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def header(fmt, ntracks, division, length=6):
    return b"MThd" + struct.pack(">IHHH", length, fmt, ntracks, division)


def chunk(events, length=None):
    return b"MTrk" + struct.pack(">I", len(events) if length is None else length) + events


def meta(delta, kind, data):
    return vlq(delta) + bytes([0xFF, kind]) + vlq(len(data)) + data


def name(text, delta=0):
    return meta(delta, 0x03, text.encode("latin-1"))


def tempo(us, delta=0):
    return meta(delta, 0x51, us.to_bytes(3, "big"))


def timesig(num, exp, delta=0):
    return meta(delta, 0x58, bytes([num, exp, 24, 8]))


def eot(delta=0):
    return vlq(delta) + b"\xff\x2f\x00"


def ev(delta, *data):
    return vlq(delta) + bytes(data)


def sysex(delta, status, payload):
    return vlq(delta) + bytes([status]) + vlq(len(payload)) + payload


GS_RHYTHM_PART1 = bytes([0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x02, 0x18, 0xF7])


def melody_track(channel, title, notes=(60, 62, 64, 65)):
    body = name(title) + ev(0, 0xC0 | channel, 0x10)
    # Running status: only the first note-on carries its status byte.
    body += ev(0, 0x90 | channel, notes[0], 100)
    for n in notes[1:]:
        body += ev(96, n, 100)
    body += ev(96, 0x80 | channel, notes[-1], 0) + ev(0, 0xE0 | channel, 0x00, 0x50)
    return chunk(body + eot(0))


def seeds():
    s = {}
    conductor = name("Tempo") + tempo(500000) + timesig(4, 2) + tempo(400000, 960) + eot(0)

    s["fmt0-running-status.mid"] = header(0, 1, 96) + chunk(
        name("Solo") + tempo(600000) + timesig(3, 2)
        + ev(0, 0x90, 60, 90) + ev(48, 64, 90) + ev(48, 67, 90)
        + ev(48, 60, 0) + ev(0, 64, 0) + ev(0, 67, 0)
        + ev(0, 0xB0, 7, 100) + ev(10, 10, 64) + ev(0, 0xD0, 40) + ev(5, 30) + eot(96))

    s["fmt1-three-tracks.mid"] = (
        header(1, 4, 480) + chunk(conductor)
        + melody_track(0, "Vocal") + melody_track(3, "10 Piano")
        + chunk(name("Drums") + ev(0, 0x99, 36, 120) + ev(120, 38, 110)
                + ev(120, 0x89, 36, 0) + ev(0, 38, 0) + eot(480)))

    s["fmt2-two-patterns.mid"] = header(2, 2, 120) + melody_track(1, "MELODY A") + melody_track(
        2, "Bass", (40, 43))

    s["sysex-f0-f7.mid"] = header(0, 1, 96) + chunk(
        sysex(0, 0xF0, bytes([0x7E, 0x7F, 0x09, 0x01, 0xF7]))            # GM on
        + sysex(0, 0xF0, GS_RHYTHM_PART1)                                 # part 1 -> rhythm
        + sysex(10, 0xF0, bytes([0x43, 0x10, 0x4C]))                      # first packet ...
        + sysex(5, 0xF7, bytes([0x00, 0x00, 0x7E, 0x00, 0xF7]))           # ... and its rest
        + sysex(0, 0xF7, bytes([0xF3, 0x01]))                             # escape
        + ev(0, 0x02, 0x01, 0x02)    # data byte after F7: another F7 event under running status
        + ev(0, 0x91, 50, 60) + eot(10))

    s["running-status-after-meta.mid"] = header(0, 1, 96) + chunk(
        ev(0, 0x90, 60, 100) + meta(10, 0x01, b"text")
        + ev(0, 0x05, 0x05) + b"lyric"   # data byte after meta: meta type 05 of 5 bytes
        + ev(10, 0x80, 60, 0) + eot(0))

    plain = header(1, 2, 192) + chunk(conductor) + melody_track(9, "Melo drums")
    mac = bytearray(128)
    mac[1] = 8
    mac[2:10] = b"song.mid"
    mac[65:73] = b"Midi" b"Mid "
    mac[83:87] = struct.pack(">I", len(plain))
    s["macbinary-prefix.mid"] = bytes(mac) + plain

    s["empty.mid"] = b""
    s["not-midi.mid"] = b"RIFF\x24\x00\x00\x00RMIDdata" + bytes(20)
    s["header-only-truncated.mid"] = b"MThd\x00\x00\x00\x06\x00"
    s["zero-tracks.mid"] = header(1, 0, 96)
    s["header-length-8.mid"] = header(1, 1, 96, 8) + b"\x00\x00" + chunk(eot())
    s["fewer-tracks-than-declared.mid"] = header(1, 3, 96) + melody_track(0, "Only")
    s["surplus-track-chunk.mid"] = header(0, 1, 96) + chunk(eot()) + chunk(ev(0, 0x90, 1, 2))
    s["other-chunk-between.mid"] = header(1, 2, 96) + chunk(eot()) + b"XFIH" + struct.pack(
        ">I", 4) + b"abcd" + chunk(eot())
    s["other-chunks-everywhere.mid"] = (
        header(1, 2, 96) + b"XFIH" + struct.pack(">I", 6) + b"\x90\x3c\x40\x00\xff\x2f"
        + chunk(conductor) + b"Cue " + struct.pack(">I", 0) + melody_track(0, "Melody")
        + b"XFKM" + struct.pack(">I", 8) + b"MTrk\x00\x00\x00\x00")
    s["other-chunk-past-the-end.mid"] = header(1, 2, 96) + chunk(conductor) + b"JUNK" + struct.pack(
        ">I", 0xFFFFFFF0) + melody_track(0, "Melody")
    s["zero-length-track.mid"] = header(1, 2, 96) + chunk(b"") + chunk(name("x") + eot())

    s["truncated-track.mid"] = header(0, 1, 96) + chunk(
        name("Cut") + ev(0, 0x90, 60, 100) + ev(10, 62, 100), length=200)
    s["truncated-mid-event.mid"] = header(0, 1, 96) + chunk(ev(0, 0x90, 60, 100) + b"\x10\xB0",
                                                           length=12)
    s["huge-chunk-length.mid"] = header(0, 1, 96) + chunk(ev(0, 0x90, 60, 100) + ev(1, 61, 1),
                                                          length=0xFFFFFFFF)
    s["huge-sysex-length.mid"] = header(0, 1, 96) + chunk(
        b"\x00\xF0\x8F\xFF\xFF\xFF\x7F\x41\x10", length=30)
    s["huge-meta-length.mid"] = header(0, 1, 96) + chunk(
        b"\x00\xFF\x03\x8F\xFF\xFF\xFF\x7FPiano", length=30)
    s["huge-tempo-meta-length.mid"] = header(0, 1, 96) + chunk(
        b"\x00\xFF\x51\x83\xFF\xFF\x7F\x07\xA1\x20", length=12)
    s["long-varlen-delta.mid"] = header(0, 1, 96) + chunk(
        b"\xFF\xFF\xFF\xFF\xFF\xFF\x7F\x90\x3C\x40" + eot())
    s["tick-wraps.mid"] = header(0, 1, 96) + chunk(
        tempo(500000) + ev(0, 0x90, 60, 1) + ev(0xFFFFFFF, 61, 1) + tempo(250000, 5)
        + b"\x8F\xFF\xFF\xFF\x7F" + bytes([62, 1])  # five-byte delta: the tick wraps
        + ev(0xFFFFFFF, 63, 1) + eot())

    # The reader keeps data bytes as the file has them; the player must never send one of 0x80
    # or more.
    s["data-bytes-of-0x80-and-more.mid"] = header(0, 1, 96) + chunk(
        ev(0, 0x90, 60, 0x85) + ev(10, 0xA0, 0xCD, 10) + ev(0, 0xB1, 10, 0x90)
        + ev(0, 0xC2, 0x81) + ev(0, 0xD3, 0xFF) + ev(0, 0x94, 0x80, 0x80)
        + ev(10, 0x80, 60, 0) + eot()) + bytes(32)  # the player's fuzzer: play from 0
    s["data-byte-without-status.mid"] = header(0, 1, 96) + chunk(ev(0, 0x3C, 0x40) + eot())
    s["undefined-status.mid"] = header(0, 1, 96) + chunk(ev(0, 0x90, 60, 1) + ev(0, 0xF4) + eot())
    s["realtime-status.mid"] = header(0, 1, 96) + chunk(ev(0, 0xF8) + eot())
    s["eot-with-data.mid"] = header(0, 1, 96) + chunk(
        ev(0, 0x90, 60, 1) + b"\x00\xFF\x2F\x03" + ev(0, 0x90, 62) + eot())

    s["division-zero.mid"] = header(1, 2, 0) + chunk(conductor) + melody_track(0, "Melody")
    s["odd-time-signatures.mid"] = header(0, 1, 1) + chunk(
        timesig(0, 2) + timesig(4, 9, 10) + timesig(255, 0, 10) + timesig(1, 7, 10)
        + meta(10, 0x58, b"\x04") + ev(0, 0x90, 60, 1) + eot(1000))
    s["same-tick-tempos.mid"] = header(1, 2, 480) + chunk(
        tempo(500000) + tempo(750000) + tempo(400000, 960) + tempo(300000) + eot()) + chunk(
        tempo(200000, 480) + tempo(100000, 1500) + ev(0, 0x90, 60, 1) + eot(480))
    s["tempo-zero-and-long.mid"] = header(0, 1, 96) + chunk(
        tempo(0) + ev(96, 0x90, 60, 1) + meta(96, 0x51, b"\xFF\xFF\xFF\xFF\xFF")
        + meta(96, 0x51, b"\x01") + ev(96, 0x80, 60, 0) + eot())
    s["names-and-ports.mid"] = header(1, 5, 96) + b"".join(
        chunk(name(n) + meta(0, 0x03, b"") + ev(0, 0x90 | c, 60, 1) + eot())
        for c, n in enumerate(["0x1F", "Bass", "0F Strings", "Ab\x00cd", "(vocal) lead"]))
    s["many-empty-tracks.mid"] = header(1, 40, 96) + chunk(b"") * 40

    # RIFF MIDI: the Standard MIDI File is the data chunk, read from that chunk only.
    song = header(1, 2, 480) + chunk(conductor) + melody_track(0, "Vocal")
    info = riff_chunk(b"LIST", b"INFO" + riff_chunk(b"INAM", b"Song") + riff_chunk(b"ICMT", b"odd"))
    s["riff-rmid-info-before-data.rmi"] = riff(b"RMID", info + riff_chunk(b"data", song))
    s["riff-rmid-odd-chunk-pad.rmi"] = riff(
        b"RMID", riff_chunk(b"DISP", b"\x01\x00\x00\x00T") + riff_chunk(b"data", song + b"\x00"))
    cut = header(0, 1, 96) + chunk(b"".join(ev(0, 0x90, 60 + i, 100) for i in range(8)) + eot())
    s["riff-rmid-track-past-data.rmi"] = riff(  # the track's last events follow the data chunk
        b"RMID", b"data" + struct.pack("<I", len(cut) - 12) + cut)
    s["riff-rmid-no-data.rmi"] = riff(b"RMID", info)
    s["riff-wave.rmi"] = riff(b"WAVE", riff_chunk(b"data", song))

    # SMPTE divisions: minus the frame rate in the high byte, ticks per frame in the low one.
    smpte_track = chunk(tempo(250000) + timesig(4, 2) + ev(0, 0x90, 60, 100) + tempo(1000000, 240)
                        + ev(240, 0x80, 60, 0) + eot(10))
    for rate, per_frame in ((24, 10), (25, 40), (29, 4), (30, 80), (20, 0)):
        division = ((256 - rate) << 8) | per_frame
        s[f"smpte-{rate}-fps-{per_frame}.mid"] = header(0, 1, division) + smpte_track
    return s


def riff_chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\x00" if len(body) % 2 else b"")


def riff(form, chunks):
    return b"RIFF" + struct.pack("<I", len(chunks) + 4) + form + chunks


def lyric(delta, text):
    return meta(delta, 0x05, text)


def text(delta, words):
    return meta(delta, 0x01, words)


def lyric_seeds():
    """Both layouts, every kind of break, and the inputs that must not slow the display down."""
    s = {}
    s["lyric-events-two-tracks.mid"] = header(1, 3, 96) + chunk(
        tempo(500000) + tempo(250000, 192) + eot()) + chunk(
        lyric(0, b"Hel") + lyric(48, b"lo\r") + lyric(48, b"\rworld\n") + lyric(0, b"\r\n")
        + lyric(96, b"\n") + lyric(0, b"a\rb") + eot()) + chunk(
        lyric(48, b"same ") + lyric(0, b"tick") + lyric(96, b"/not a break") + eot())
    s["karaoke-words-track.mid"] = header(1, 3, 96) + chunk(
        text(0, b"@KMIDI KARAOKE FILE") + text(0, b"@V0100") + text(0, b"@Iinfo") + eot()) + chunk(
        name("Words") + text(0, b"@LENGL") + text(0, b"@TTitle") + text(0, b"@TArtist")
        + text(24, b"\\Sing") + text(24, b" a") + text(24, b"/long") + text(24, b"") + text(0, b"/")
        + text(24, b"\\") + eot()) + melody_track(0, "Melody")
    s["karaoke-header-then-text.mid"] = header(1, 2, 96) + chunk(
        text(0, b"text") + text(0, b"@K") + eot()) + chunk(
        text(0, b"@T") + text(96, b"la") + text(96, b"/la") + text(0, b"@late header") + eot())
    s["lyrics-shift-jis.mid"] = header(0, 1, 96) + chunk(
        meta(0, 0x03, "うた".encode("shift_jis")) + lyric(0, "さくら".encode("shift_jis"))
        + lyric(96, "/はなが\r".encode("shift_jis")) + lyric(96, b"\x82\xa0\x82") + eot())
    s["many-syllables-one-tick.mid"] = header(0, 1, 96) + chunk(
        lyric(96, b"x") + b"".join(lyric(0, b"la ") for _ in range(1500)) + lyric(96, b"end") + eot())
    s["long-lyric.mid"] = header(0, 1, 96) + chunk(
        lyric(0, b"short") + lyric(10, bytes(range(256)) * 8) + lyric(10, b"tail") + eot())
    s["lyrics-division-zero-and-wrap.mid"] = header(1, 2, 0) + chunk(
        lyric(0, b"b") + lyric(0, b"a") + eot()) + chunk(
        lyric(0xFFFFFFF, b"late") + lyric(0xFFFFFFF, b"wraps") + eot())
    return s


# The longest line the playlist reader reads (kMaxM3uLineBytes).
M3U_LINE_LIMIT = 3 * 4096 + 16


def m3u_seeds():
    """Playlists that reach each path of the reader: #EXTINF, every kind of path and URL, both
    encodings, the byte-order mark, CR LF, and lines too long or binary to read."""
    s = {}
    s["extended.m3u"] = (b"#EXTM3U\n#EXTINF:123,Artist - Song, Part 1\nsong.mid\n"
                         b"#EXTINF:-1,Live\nsub/b.mid\n#EXTINF:7.5 tvg-name=\"x,y\",Quoted\n"
                         b"../c.kar\n#EXTINF:5,Orphan\n")
    s["paths.m3u"] = (b"a.mid\n./b.mid\n../up/c.mid\n/abs/d.mid\na//b/./c/../d.mid\n/../x.mid\n"
                      b"../../../../root.mid\n.\n..\n/\n...\n.hidden/\nC:\\Music\\e.mid\n")
    s["file-urls.m3u8"] = (b"file:///x/My%20Song%2523.mid\nfile://localhost/y.mid\n"
                           b"FILE:///caf%C3%A9.mid\nfile:///bad%e9.mid\nfile:///nul%00.mid\n"
                           b"file://host/z.mid\nfile:///cut%2\nfile:///%0Anew%0dline.mid\n"
                           b"file:///a/%2e%2E/b%2F..%2Fc.mid\nfile://\nfile:///\n")
    s["other-urls.m3u"] = (b"#EXTINF:5,Radio\nhttp://radio.example/stream\nhttps://h/b.mid\n"
                           b"rtsp+x.y-z://s\n9p://n\nnot a url://x\n://x\na.mid\n")
    s["windows-1252.m3u"] = (b"#EXTINF:61,\x93Hi\x94 \x80\nCaf\xe9 \x80.mid\n"
                             b"\x81\x8d\x8f\x90\x9d\xa0\xff.mid\nfile:///%e9\xe9.mid\n")
    s["invalid-utf8.m3u8"] = b"Caf\xe9.mid\n\xc0\xaf.mid\n\xed\xa0\x80.mid\n\xf4\x90\x80\x80\n\xc3"
    s["utf8-names.m3u8"] = ("#EXTINF:60,\U0001F3B5 title\nCafé.mid\n日本語/歌.mid\n"
                            "\U0001F3B5.mid\n").encode("utf-8")
    s["bom-crlf.m3u8"] = b"\xef\xbb\xbf#EXTM3U\r\n  a.mid \r\n\r\n\tb.mid\t\r\n\r\r\nc.mid"
    s["blank-lines-and-comments.m3u"] = (b"\n\n#EXTM3U\n\n# comment\n   \n#EXTVLCOPT:x\n"
                                         b"#EXTINF:\n#EXTINF:,\n#extinf:42\na.mid\n\n\n")
    s["extinf-numbers.m3u"] = (b"#EXTINF:99999999999999999999,Big\na.mid\n#EXTINF:+5,Plus\nb.mid\n"
                               b"#EXTINF: 12 ,  spaces  \nc.mid\n#EXTINF:-0,neg\nd.mid\n"
                               b"#EXTINF:\"unclosed,quote\ne.mid\n#EXTINF:3\nf.mid\n")
    s["long-lines.m3u"] = (b"a.mid\n" + b"x" * (M3U_LINE_LIMIT + 1) + b"\n#EXTINF:3,"
                           + b"t" * M3U_LINE_LIMIT + b"\nb.mid\n" + b"y" * M3U_LINE_LIMIT
                           + b"\n" + b"z/" * 2000 + b"\n")
    s["binary.m3u"] = (b"ok.mid\na\x00b.mid\nc\x01.mid\n#EXTINF:1,\x1b[31m\nd.mid\n\x7f\n"
                       + bytes(range(256)) + b"\nlast.mid")
    # Fixed finding: Windows-1252 grows in UTF-8, and so did the path and the title past the limit.
    s["windows-1252-grows-past-the-limit.m3u"] = (b"#EXTINF:9," + b"\x93" * 4200 + b"\n"
                                                  + b"\x80" * 4200 + b"\n\xe9.mid\n")
    return s


def write_all(folder, files):
    os.makedirs(folder, exist_ok=True)
    for file_name, data in sorted(files.items()):
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(data)


def main():
    write_all(CORPUS, seeds())
    write_all(LYRICS_CORPUS, lyric_seeds())
    write_all(M3U_CORPUS, m3u_seeds())
    if os.path.isdir(FIXTURES):
        for file_name in sorted(os.listdir(FIXTURES)):
            if file_name.endswith(".mid"):
                shutil.copyfile(os.path.join(FIXTURES, file_name),
                                os.path.join(CORPUS, "debian-" + file_name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
