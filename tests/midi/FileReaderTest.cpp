/*
 * Builds MIDI files byte by byte, loads them with MidiFile::Load and checks the result code, 0 for
 * a loaded song and 1 for a failed one, together with the model left behind. Helpers wrap bodies
 * as foreign chunks, RIFF containers or GS messages, some with a declared size that does not match
 * the body. Several tests load a plain song as well and compare song times with it. The allocation
 * limit set by MidiHeapFailAfter lies outside the MidiFile objects, so a test that sets it must
 * lift it again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MidiBytes.h"
#include "MidiFile.h"
#include "MidiHeap.h"

namespace {
// tmp is gone once this returns, so the checks in a test can use only what Load stored in the
// model.
int LoadBytes(const Bytes& bytes, MidiFile& file) {
    TempMidiFile tmp(bytes);
    return file.Load(tmp.Path());
}

// One note held for 480 ticks: 400 ms at division 480 and tempo 400000, but 5 quarter notes or
// 2500 ms at division 96 and the default tempo.
const Bytes kNoteTrack = TrackWithEnd(Cat({Event(0, {0x90, 60, 100}), Event(480, {0x80, 60, 0})}));

TEST(FileReader, LoadsAFormat1FileWithItsHeader) {
    MidiFile file;
    ASSERT_EQ(
        LoadBytes(Cat({Header(1, 2, 480), TrackWithEnd(TempoEvent(0, 400000)), kNoteTrack}), file),
        0);
    EXPECT_EQ(file.m_wFormat, 1);
    EXPECT_EQ(file.m_wTracks, 2);
    EXPECT_EQ(file.m_wDivision, 480);
    EXPECT_EQ(file.m_dwChunkLength, 6u);
    ASSERT_EQ(file.m_Tracks.Count(), 2);
    EXPECT_EQ(file.TrackAt(1)->m_ShortEvents.Count(), 2);
    EXPECT_EQ(file.TrackAt(1)->m_ShortEvents.ItemAt(1)->dwTime, 400u);
    EXPECT_EQ(file.m_pReader, nullptr);
}

TEST(FileReader, MacBinaryPrefixLoadsLikeTheBareFile) {
    const Bytes bare = Cat({Header(0, 1, 96), kNoteTrack});
    Bytes prefixed(128, 0x20);
    prefixed.insert(prefixed.end(), bare.begin(), bare.end());
    MidiFile a, b;
    ASSERT_EQ(LoadBytes(bare, a), 0);
    ASSERT_EQ(LoadBytes(prefixed, b), 0);
    EXPECT_EQ(b.m_wDivision, 96);
    ASSERT_EQ(b.m_Tracks.Count(), 1);
    EXPECT_EQ(b.m_dwSongTime, a.m_dwSongTime);
    EXPECT_EQ(b.TrackAt(0)->m_ShortEvents.Count(), 2);
}

TEST(FileReader, HeaderCases) {
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
        int tracks;
    };
    Bytes eightByteHeader =
        Cat({{'M', 'T', 'h', 'd'}, Be32(8), Be16(0), Be16(1), Be16(96), Be16(0), kNoteTrack});
    // The header tag counts at offset 0 or 128, hence the failure at 64. A header cut after its
    // format field still loads, as a song without tracks. Missing tracks fail the load but leave
    // those already read in the model: 3 declared and 2 present give result 1 and a count of 2.
    const Case cases[] = {
        {"not a MIDI file", Bytes(300, 'x'), 1, 0},
        {"empty file", {}, 1, 0},
        {"MThd only after 64 bytes", Cat({Bytes(64, 0), Header(0, 1, 96), kNoteTrack}), 1, 0},
        {"ends inside the header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, 0, 0},
        {"zero tracks declared", Header(1, 0, 96), 0, 0},
        {"more tracks declared than present", Cat({Header(1, 3, 96), kNoteTrack, kNoteTrack}), 1,
         2},
        {"surplus chunks are never read", Cat({Header(1, 1, 96), kNoteTrack, Bytes(10, 0xFF)}), 0,
         1},
        {"a chunk of another kind does not count as a track",
         Cat({Header(1, 2, 96), kNoteTrack, {'X', 'F', 'I', 'H'}, Be32(0)}), 1, 1},
        {"header length 8", eightByteHeader, 1, 0},
    };
    for (const Case& c : cases) {
        MidiFile file;
        ASSERT_EQ(LoadBytes(c.bytes, file), c.result) << c.what;
        EXPECT_EQ(file.m_Tracks.Count(), c.tracks) << c.what;
    }
}

// The array length of 5 holds callers to four characters plus the terminating zero, which is left
// out of the chunk. The size is big-endian and covers the body alone.
Bytes Chunk(const char (&type)[5], const Bytes& body) {
    return Cat({Bytes(type, type + 4), Be32(std::uint32_t(body.size())), body});
}

// Writers add chunks of their own kinds (XF information, lyrics, cue lists); a reader passes
// over them wherever they stand and counts only the track chunks.
TEST(FileReader, ChunksOfOtherKindsAreSkippedWherever) {
    const Bytes conductor = TrackWithEnd(Cat({NameEvent(0, "Tempo"), TempoEvent(0, 400000)}));
    const Bytes xf = Chunk("XFIH", Bytes(40, 0x90)); // looks like note-ons if it were read
    // The body is itself a complete, empty track chunk. A reader that searched for the next MTrk
    // instead of stepping over the declared 8 bytes would count it as a track.
    const Bytes cue = Chunk("XFKM", {'M', 'T', 'r', 'k', 0, 0, 0, 0});
    // A space and a digit are accepted in a chunk type, unlike the 0x01 in a failing case below.
    const Bytes empty = Chunk("Ab 1", {});
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
    };
    // For the chunk of nearly 4 GB the body would begin at offset 22, after 14 bytes of file
    // header and 8 of chunk header. Adding 0xFFFFFFF0 to that in 32 bits wraps round to 6, which
    // lies inside the file, so a bounds check done that way would let the chunk pass.
    const Case cases[] = {
        {"after the header", Cat({Header(1, 2, 480), xf, conductor, kNoteTrack}), 0},
        {"between the tracks", Cat({Header(1, 2, 480), conductor, cue, xf, kNoteTrack}), 0},
        {"after the last track", Cat({Header(1, 2, 480), conductor, kNoteTrack, xf}), 0},
        {"everywhere, and empty",
         Cat({Header(1, 2, 480), empty, conductor, empty, kNoteTrack, empty}), 0},
        {"after a MacBinary prefix",
         Cat({Bytes(128, 0), Header(1, 2, 480), xf, conductor, kNoteTrack}), 0},
        // What still fails.
        {"runs past the end before the tracks",
         Cat({Header(1, 2, 480), conductor, {'X', 'F', 'I', 'H'}, Be32(1000), kNoteTrack}), 1},
        {"claims nearly 4 GB",
         Cat({Header(1, 2, 480), {'J', 'U', 'N', 'K'}, Be32(0xFFFFFFF0), conductor, kNoteTrack}),
         1},
        {"a tag that is no chunk type",
         Cat({Header(1, 2, 480), conductor, {'X', 0x01, 'I', 'H'}, Be32(0), kNoteTrack}), 1},
        {"only other chunks where tracks are due", Cat({Header(1, 2, 480), conductor, xf, xf}), 1},
        {"a truncated tag", Cat({Header(1, 2, 480), conductor, {'X', 'F'}}), 1},
    };
    MidiFile bare;
    ASSERT_EQ(LoadBytes(Cat({Header(1, 2, 480), conductor, kNoteTrack}), bare), 0);
    for (const Case& c : cases) {
        MidiFile file;
        ASSERT_EQ(LoadBytes(c.bytes, file), c.result) << c.what;
        // Failed loads are checked by result alone, since the number of tracks read before the
        // failure differs between cases.
        if (c.result != 0) continue;
        ASSERT_EQ(file.m_Tracks.Count(), 2) << c.what;
        EXPECT_EQ(file.m_wTracks, 2) << c.what;
        EXPECT_STREQ(file.TrackAt(0)->m_pszName, "Tempo") << c.what;
        EXPECT_EQ(file.TrackAt(0)->m_ShortEvents.Count(), 0) << c.what;
        ASSERT_EQ(file.TrackAt(1)->m_ShortEvents.Count(), 2) << c.what;
        EXPECT_EQ(file.TrackAt(1)->m_ShortEvents.ItemAt(1)->dwTime, 400u) << c.what;
        EXPECT_EQ(file.m_dwSongTime, bare.m_dwSongTime) << c.what;
    }
}

// A skipped chunk costs no memory, however large: the song loads within exactly the
// allocations that the same song without it needs.
TEST(FileReader, SkippedChunksAreNeverAllocated) {
    const Bytes tracks = Cat({kNoteTrack, kNoteTrack});
    const Bytes bare = Cat({Header(1, 2, 96), tracks});
    // The chunk has to stand between the tracks: behind the last one it would not be reached, and
    // the test would prove nothing.
    const Bytes withChunk =
        Cat({Header(1, 2, 96), kNoteTrack, Chunk("XFIH", Bytes(300000, 0xF0)), kNoteTrack});
    TempMidiFile bareFile(bare), chunkFile(withChunk);
    long needed = 0;
    // Raises the limit by one until the plain song loads, so needed ends as the smallest number of
    // allocations that suffices: if that is 5, limits 0 to 4 fail first. The bound of 1000 ends
    // the test if no load succeeds.
    for (;; ++needed) {
        MidiFile file;
        MidiHeapFailAfter(needed);
        const int result = file.Load(bareFile.Path());
        // Lifted before the checks, since ASSERT_LT leaves the function on failure and a limit
        // still in force would reach later tests.
        MidiHeapFailAfter(-1);
        if (result == 0) break;
        ASSERT_LT(needed, 1000);
    }
    MidiFile file;
    MidiHeapFailAfter(needed);
    const int result = file.Load(chunkFile.Path());
    MidiHeapFailAfter(-1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file.m_Tracks.Count(), 2);
}

Bytes Le32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// A chunk of a RIFF file: little-endian size, and a pad byte after an odd-sized body.
Bytes RiffChunk(const char (&id)[5], const Bytes& body, std::uint32_t size) {
    // The declared size is separate from the body so that cases can state a wrong one. The pad
    // follows the real body length and is not counted: a 5-byte body takes 8 + 5 + 1 = 14 bytes in
    // the file.
    Bytes out = Cat({Bytes(id, id + 4), Le32(size), body});
    if (body.size() % 2) out.push_back(0xEE); // never 'd', so a missed pad cannot pass
    return out;
}
Bytes RiffChunk(const char (&id)[5], const Bytes& body) {
    return RiffChunk(id, body, std::uint32_t(body.size()));
}

// The RIFF size covers the form type and the chunks but not the 8 bytes before them, so 100 bytes
// of chunks give 104. sizeAdjust shifts the declared size alone and may be negative, hence the sum
// in long.
Bytes Riff(const char (&form)[5], const Bytes& chunks, long sizeAdjust = 0) {
    return Cat({{'R', 'I', 'F', 'F'},
                Le32(std::uint32_t(long(chunks.size()) + 4 + sizeAdjust)),
                Bytes(form, form + 4),
                chunks});
}

// A RIFF MIDI file is read as the Standard MIDI File in its data chunk and from that chunk
// only; everything else of the container is passed over, and a broken container fails.
TEST(FileReader, RiffMidiFiles) {
    const Bytes conductor = TrackWithEnd(Cat({NameEvent(0, "Tempo"), TempoEvent(0, 400000)}));
    const Bytes smf = Cat({Header(1, 2, 480), conductor, kNoteTrack});
    // The note track's channel events cut after the first: the rest stands right after the data
    // chunk, where a reader that ran on would find it and load the song.
    const Bytes notes = Cat({Event(0, {0x90, 60, 100}),
                             Event(0, {0x90, 64, 100}),
                             Event(0, {0x90, 67, 100}),
                             Event(480, {0x80, 60, 0}),
                             Event(0, {0x80, 64, 0}),
                             Event(0, {0x80, 67, 0}),
                             {0, 0xFF, 0x2F, 0}});
    const Bytes cutSmf = Cat({Header(1, 2, 480), conductor, Track(notes)});
    // The data chunk is to end behind the first note-on, which takes 4 bytes: one of delta time
    // and three of message. The other 25 of the 29 event bytes are still written, directly after
    // the chunk's end.
    const std::uint32_t cut = std::uint32_t(cutSmf.size() - notes.size() + 4);
    const Bytes cutData =
        Cat({{'d', 'a', 't', 'a'}, Le32(cut), cutSmf}); // the chunk's size ends inside the track
    const Bytes info = RiffChunk("LIST", Cat({{'I', 'N', 'F', 'O'}, RiffChunk("INAM", {'S'})}));
    const Bytes oddInfo = RiffChunk("LIST", {'I', 'N', 'F', 'O', 'x'}); // 5 bytes and a pad
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
    };
    // Wrong sizes are off by 2 rather than 1, so they stay wrong even where a pad byte follows the
    // body. In the SysEx case the message claims 16 bytes (0x10) where the data chunk has none
    // left; the 16 bytes of 0x7F behind it would satisfy a reader that ignored the chunk's end.
    const Case cases[] = {
        {"data chunk first", Riff("RMID", RiffChunk("data", smf)), 0},
        {"after an odd-sized list and its pad byte",
         Riff("RMID", Cat({oddInfo, info, RiffChunk("data", smf)})), 0},
        {"data chunk of odd size, then an INFO list",
         Riff("RMID", Cat({RiffChunk("data", Cat({smf, {0x00}})), info})), 0},
        {"a MacBinary prefix before a plain file", Cat({Bytes(128, 0), smf}), 0},
        {"container shorter than the file", Cat({Riff("RMID", RiffChunk("data", smf)), {1, 2, 3}}),
         0},
        // What fails.
        {"another form type", Riff("WAVE", RiffChunk("data", smf)), 1},
        {"no data chunk", Riff("RMID", Cat({info, RiffChunk("MThd", smf)})), 1},
        {"container size past the end of the file", Riff("RMID", RiffChunk("data", smf), 2), 1},
        {"data chunk size past the end of the file",
         Riff("RMID", RiffChunk("data", smf, std::uint32_t(smf.size() + 2))), 1},
        {"data chunk past the container's end",
         Riff("RMID", Cat({RiffChunk("data", smf), info}), -long(info.size()) - 2), 1},
        {"a chunk before the data runs past the end",
         Riff("RMID",
              Cat({RiffChunk("LIST", {'I', 'N', 'F', 'O'}, 0xFFFFFFF0u), RiffChunk("data", smf)})),
         1},
        {"a track runs past the data chunk's end", Riff("RMID", cutData), 1},
        {"a track due after the data chunk",
         Riff("RMID", Cat({RiffChunk("data", Cat({Header(1, 2, 480), conductor})), kNoteTrack})),
         1},
        {"a SysEx longer than the rest of the data chunk",
         Riff("RMID",
              Cat({RiffChunk(
                       "data",
                       Cat({Header(0, 1, 480), {'M', 'T', 'r', 'k'}, Be32(8), {0x00, 0xF0, 0x10}})),
                   Bytes(16, 0x7F)})),
         1},
        {"RIFF header cut short", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M'}, 1},
        {"empty data chunk", Riff("RMID", RiffChunk("data", {})), 1},
    };
    MidiFile bare;
    ASSERT_EQ(LoadBytes(smf, bare), 0);
    MidiFile whole; // read on past the cut, the track is complete and the song loads
    ASSERT_EQ(LoadBytes(cutSmf, whole), 0);
    for (const Case& c : cases) {
        MidiFile file;
        ASSERT_EQ(LoadBytes(c.bytes, file), c.result) << c.what;
        if (c.result != 0) continue;
        ASSERT_EQ(file.m_Tracks.Count(), 2) << c.what;
        EXPECT_STREQ(file.TrackAt(0)->m_pszName, "Tempo") << c.what;
        ASSERT_EQ(file.TrackAt(1)->m_ShortEvents.Count(), 2) << c.what;
        EXPECT_EQ(file.TrackAt(1)->m_ShortEvents.ItemAt(1)->dwTime, 400u) << c.what;
        EXPECT_EQ(file.m_dwSongTime, bare.m_dwSongTime) << c.what;
    }
}

// The defaults need no track: one tempo entry of 500000 microseconds per quarter note, and the
// rhythm mark on index 9, which is channel 10.
TEST(FileReader, ZeroTracksGiveAnEmptySongWithOnlyChannel10Marked) {
    MidiFile file;
    ASSERT_EQ(LoadBytes(Header(0, 0, 480), file), 0);
    EXPECT_EQ(file.m_dwSongTime, 0u);
    EXPECT_EQ(file.m_dwSongTicks, 0u);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(file.m_dwChannelFlags[c], c == 9 ? kChannelRhythm : 0u) << c;
    ASSERT_EQ(file.m_Tempos.Count(), 1);
    EXPECT_EQ(file.m_Tempos.ItemAt(0)->dwTempo, 500000u);
}

// A successful load has at least the default tempo entry, so a count of 0 shows that the failure
// came before the model was filled in.
TEST(FileReader, MissingFileFailsAndLeavesTheModelUntouched) {
    MidiFile file;
    EXPECT_EQ(file.Load("/nonexistent/song.mid"), 1);
    EXPECT_EQ(file.m_Tracks.Count(), 0);
    EXPECT_EQ(file.m_Tempos.Count(), 0);
}

TEST(FileReader, TrackNamesComeFromTheLastNameEvent) {
    MidiFile file;
    ASSERT_EQ(LoadBytes(Cat({Header(1, 1, 96), TrackWithEnd(Cat({NameEvent(0, "10 First"),
                                                                 NameEvent(0, "Second")}))}),
                        file),
              0);
    EXPECT_STREQ(file.TrackAt(0)->m_pszName, "Second");
    EXPECT_EQ(file.TrackAt(0)->m_wPort, 1);
}

TEST(TempoMap, TwoTempoEventsAtOneTickTakeTheLast) {
    // A placeholder tempo followed by the real one at the same instant.
    MidiFile file;
    ASSERT_EQ(LoadBytes(Cat({Header(1, 1, 480),
                             TrackWithEnd(Cat({TempoEvent(0, 500000), TempoEvent(0, 250000),
                                               Event(480, {0x90, 60, 1})}))}),
                        file),
              0);
    // The later event overwrites the entry at tick 0 instead of adding a second. The note one
    // quarter later then falls at 250 ms; the first tempo would put it at 500.
    ASSERT_EQ(file.m_Tempos.Count(), 1);
    EXPECT_EQ(file.m_Tempos.ItemAt(0)->dwTempo, 250000u);
    EXPECT_EQ(file.TrackAt(0)->m_ShortEvents.ItemAt(0)->dwTime, 250u);
}

// Delta times add up, so the second track's changes fall on ticks 480, 960 and 1440, while the
// first track's map ends at 960. Dropping, replacing and appending in this way keeps the entries
// in rising tick order.
TEST(TempoMap, LaterTracksOnlyAddTempoChangesBeyondTheMapsEnd) {
    MidiFile file;
    ASSERT_EQ(LoadBytes(Cat({Header(1, 3, 480),
                             TrackWithEnd(Cat({TempoEvent(0, 600000), TempoEvent(960, 300000)})),
                             TrackWithEnd(Cat({TempoEvent(480, 100000), // before the end: ignored
                                               TempoEvent(480, 700000), // at the end: replaces
                                               TempoEvent(480, 400000)})), // beyond: added
                             kNoteTrack}),
                        file),
              0);
    ASSERT_EQ(file.m_Tempos.Count(), 3);
    EXPECT_EQ(file.m_Tempos.ItemAt(0)->dwTempo, 600000u);
    EXPECT_EQ(file.m_Tempos.ItemAt(1)->dwTick, 960u);
    EXPECT_EQ(file.m_Tempos.ItemAt(1)->dwTempo, 700000u);
    EXPECT_EQ(file.m_Tempos.ItemAt(2)->dwTick, 1440u);
    EXPECT_EQ(file.m_Tempos.ItemAt(2)->dwTempo, 400000u);
}

TEST(TimeSignatures, TicksPerMeasureAndDegenerateSignatures) {
    struct Case {
        std::uint16_t division;
        std::uint8_t numerator, exponent;
        std::uint16_t denominator;
        std::uint32_t ticksPerMeasure;
    };
    // The denominator is 2 to the power of the exponent, and a measure has division * 4 *
    // numerator / denominator ticks: 480 * 4 * 6 / 8 = 1440. Division 1 with 1/8 gives one half,
    // which becomes 0 in whole ticks. Exponents 8 and 200 yield denominator 0, so the measure has
    // to be set without dividing by it.
    const Case cases[] = {
        {480, 6, 3, 8, 1440},
        {96, 4, 2, 4, 384},
        {480, 3, 2, 4, 1440},
        {480, 7, 7, 128, 105},
        // No whole measure: kept, with 0 ticks per measure.
        {480, 4, 8, 0, 0},
        {480, 4, 200, 0, 0},
        {480, 0, 2, 4, 0},
        {0, 4, 2, 4, 0},
        {1, 1, 3, 8, 0},
    };
    for (const Case& c : cases) {
        MidiFile file;
        ASSERT_EQ(LoadBytes(Cat({Header(1, 1, c.division),
                                 TrackWithEnd(Meta(0, 0x58, {c.numerator, c.exponent, 24, 8}))}),
                            file),
                  0);
        ASSERT_EQ(file.m_TimeSigs.Count(), 1);
        const _MIDI_TimeSig& sig = *file.m_TimeSigs.ItemAt(0);
        EXPECT_EQ(sig.wNumerator, c.numerator);
        EXPECT_EQ(sig.wDenominator, c.denominator) << int(c.exponent);
        EXPECT_EQ(sig.dwTicksPerMeasure, c.ticksPerMeasure)
            << int(c.numerator) << "/" << int(c.exponent);
    }
    MidiFile tooShort; // a signature needs at least two data bytes
    ASSERT_EQ(LoadBytes(Cat({Header(1, 1, 96), TrackWithEnd(Meta(0, 0x58, {4}))}), tooShort), 0);
    EXPECT_EQ(tooShort.m_TimeSigs.Count(), 0);
}

TEST(ChannelMarks, MelodyNames) {
    struct Case {
        const char* name;
        bool melody;
    };
    // Digits, spaces or punctuation may come before the word and case is ignored, but other
    // letters in front rule it out: "2-Melo" matches, "xmelo" does not.
    const Case cases[] = {
        {"Vocal", true},       {"MELODY 1", true},     {"2-Melo", true}, {"(vocal)", true},
        {"Lead Vocal", false}, {"Main Melody", false}, {"", false},      {"Strings", false},
        {"12 vOcAls", true},   {"xmelo", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MidiFile::IsMelodyName(c.name), c.melody) << c.name;
    EXPECT_FALSE(MidiFile::IsMelodyName(nullptr));
}

// Channel index 3 has two of the named track's three notes and index 4 only one, so 3 is the main
// channel and 4 stays unmarked.
TEST(ChannelMarks, MelodyTrackMarksOnlyItsMainChannel) {
    MidiFile file;
    ASSERT_EQ(
        LoadBytes(Cat({Header(1, 2, 96),
                       TrackWithEnd(Cat({NameEvent(0, "Melody"), Event(0, {0x93, 60, 90}),
                                         Event(0, {0x93, 62, 90}), Event(0, {0x94, 60, 90})})),
                       TrackWithEnd(Event(0, {0x95, 60, 90}))}), // unnamed: never melody
                  file),
        0);
    for (int c = 0; c < 16; ++c) {
        const std::uint32_t expected =
            (c == 3 ? kChannelMelody : 0u) | (c == 9 ? kChannelRhythm : 0u);
        EXPECT_EQ(file.m_dwChannelFlags[c], expected) << c;
    }
}

// 0x0A is the length of the 10 bytes after it, F7 included, and has to change with them. The 0x18
// is the same for every block and value, so the marks must not depend on it.
Bytes GsRhythmPart(std::uint8_t block, std::uint8_t value) {
    return Cat({{0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, block, 0x15, value, 0x18, 0xF7}});
}

TEST(ChannelMarks, GsRhythmPartAssignments) {
    struct Case {
        std::uint8_t block, value;
        int marked; // channel index, or -1 for none beyond channel 10
    };
    // Blocks 0x11 to 0x19 stand for channel indices 0 to 8 and 0x1A to 0x1F for 10 to 15, because
    // block 0x10 belongs to index 9. That one therefore adds no new mark, and 0x20 lies beyond the
    // range. Of the two values tried, only 2 marks a channel.
    const Case cases[] = {
        {0x11, 0x02, 0},  {0x19, 0x02, 8},  {0x1A, 0x02, 10}, {0x1F, 0x02, 15},
        {0x11, 0x01, -1}, {0x10, 0x02, -1}, {0x20, 0x02, -1},
    };
    for (const Case& c : cases) {
        MidiFile file;
        ASSERT_EQ(
            LoadBytes(Cat({Header(0, 1, 96), TrackWithEnd(GsRhythmPart(c.block, c.value))}), file),
            0);
        for (int ch = 0; ch < 16; ++ch) {
            const bool rhythm = ch == 9 || ch == c.marked;
            EXPECT_EQ(file.m_dwChannelFlags[ch], rhythm ? kChannelRhythm : 0u)
                << "block " << int(c.block) << " channel " << ch;
        }
    }
}
} // namespace
