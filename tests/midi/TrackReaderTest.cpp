/*
 * Feeds hand-built track chunks through MidiTrack::Read and checks the events, ticks, main channel
 * and result it gives, then checks how SetName stores a name and sets the port. ReadTrack puts the
 * bytes into a temporary file and reads from its start, so a test decides every byte, wrong
 * lengths included. Read is expected to return 0 for a good chunk and 1 for a malformed one; what
 * was read lands in the track the test passes in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GFile.h"
#include "MidiBytes.h"
#include "MidiTrack.h"

namespace {
// Reads one track from a file holding exactly the given bytes; returns Read's result.
int ReadTrack(const Bytes& bytes, MidiTrack& track, int* endPos = nullptr) {
    // Declared before the GFile, so it is destroyed after it and the file is removed last.
    TempMidiFile tmp(bytes);
    GFile file;
    // -1 differs from both results of Read, so a file that did not open cannot pass for a
    // malformed chunk, where the tests expect 1.
    if (file.Open(tmp.Path()) != 0) return -1;
    const int result = track.Read(file);
    // Set even when Read fails, and counted from the start of the file, so the 8 bytes of tag and
    // length are included.
    if (endPos) *endPos = file.GetPos();
    return result;
}

// The index must exist, so callers assert the event count first.
std::uint32_t Msg(const MidiTrack& track, int i) {
    return track.m_ShortEvents.ItemAt(i)->dwMsg;
}

// A declared length of 0 is a valid chunk even without an end-of-track event; main channel -1
// stands for a track without note-ons.
TEST(TrackReader, EmptyChunkGivesAnEmptyTrack) {
    MidiTrack track;
    EXPECT_EQ(ReadTrack(Track({}), track), 0);
    EXPECT_EQ(std::memcmp(track.m_ChunkId, "MTrk", 4), 0);
    EXPECT_EQ(
        track.m_ShortEvents.Count() + track.m_SysExEvents.Count() + track.m_MetaEvents.Count(), 0);
    EXPECT_EQ(track.m_dwEndTick, 0u);
    EXPECT_EQ(track.m_nMainChannel, -1);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(track.m_bChannelUsed[c], 0);
}

TEST(TrackReader, ChannelMessagesArePackedAndTicksAccumulate) {
    MidiTrack track;
    ASSERT_EQ(ReadTrack(TrackWithEnd(Cat({
                            Event(0, {0x90, 0x3C, 0x64}),
                            Event(0, {0x3E, 0x64}), // running status
                            Event(96, {0xC5, 0x10}),
                            Event(200, {0xD3, 0x55}),
                            Event(1, {0xE2, 0x00, 0x40}),
                            Event(0, {0x80, 0x3C, 0x40}),
                        })),
                        track),
              0);
    ASSERT_EQ(track.m_ShortEvents.Count(), 6);
    // The status sits in the lowest byte and the data bytes above it: 90 3C 64 becomes 0x643C90.
    // The next event has no status byte of its own and must still be stored with 0x90.
    EXPECT_EQ(Msg(track, 0), 0x643C90u);
    EXPECT_EQ(Msg(track, 1), 0x643E90u);
    // Program change and channel pressure carry one data byte, so the third byte of the packed
    // value stays 0.
    EXPECT_EQ(Msg(track, 2), 0x10C5u);
    EXPECT_EQ(Msg(track, 3), 0x55D3u);
    EXPECT_EQ(Msg(track, 4), 0x4000E2u);
    EXPECT_EQ(Msg(track, 5), 0x403C80u);
    // Running sums of the delta-times: 0, 0, 0+96, 96+200, 296+1, 297+0.
    const std::uint32_t ticks[] = {0, 0, 96, 296, 297, 297};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(track.m_ShortEvents.ItemAt(i)->dwTick, ticks[i]);
        // Reading places events in ticks; the milliseconds stay 0 until
        // MidiFile::ComputeEventTimes fills them in.
        EXPECT_EQ(track.m_ShortEvents.ItemAt(i)->dwTime, 0u);
    }
    EXPECT_EQ(track.m_dwEndTick, 297u); // the end-of-track event's tick
}

TEST(TrackReader, MainChannelCountsNoteOnsOfAnyVelocityAndTiesGoToTheFirst) {
    MidiTrack track;
    ASSERT_EQ(ReadTrack(TrackWithEnd(Cat({
                            Event(0, {0x93, 60, 0}), // velocity 0 still counts
                            Event(0, {0x95, 60, 100}),
                            Event(0, {0x85, 60, 0}),
                            Event(0, {0x95, 62, 100}),
                            Event(0, {0x93, 62, 100}),
                            Event(0, {0xB7, 7, 100}),
                        })),
                        track),
              0);
    // Channels 3 and 5 both reach 2 note-ons; channel 5 got there first.
    EXPECT_EQ(track.m_nMainChannel, 5);
    // Channel 7 sends just a controller, so its flag must stay 0: a channel counts as used through
    // its note-ons.
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(track.m_bChannelUsed[c], c == 3 || c == 5) << c;
}

TEST(TrackReader, RunningStatusSurvivesSysExAndMetaEvents) {
    MidiTrack track;
    ASSERT_EQ(ReadTrack(Track(Cat({
                            Event(0, {0xFF, 0x01, 0x01, 'a'}),
                            // A data byte after a meta event: read as the type of another.
                            Event(0, {0x01, 0x01, 'b'}),
                            Event(0, {0xF0, 0x02, 0x7E, 0xF7}),
                            // A data byte after a system-exclusive event: another one.
                            Event(0, {0x02, 0x7F, 0xF7}),
                            Event(0, {0xFF, 0x2F, 0x00}),
                        })),
                        track),
              0);
    // The closing end-of-track is a meta event too but is not stored, hence 2 and not 3.
    ASSERT_EQ(track.m_MetaEvents.Count(), 2);
    EXPECT_EQ(track.m_MetaEvents.ItemAt(1)->wType, 0x01);
    EXPECT_EQ(track.m_MetaEvents.ItemAt(1)->lpData[0], 'b');
    ASSERT_EQ(track.m_SysExEvents.Count(), 2);
    const _MIDI_SysExEvent* second = track.m_SysExEvents.ItemAt(1);
    // The status taken over is F0 and the 0x02 is the length, so the stored message is F0 followed
    // by 7F F7, 3 bytes.
    ASSERT_EQ(second->dwLength, 3u);
    EXPECT_EQ(second->lpData[0], 0xF0);
    EXPECT_EQ(second->lpData[1], 0x7F);
    EXPECT_EQ(second->lpData[2], 0xF7);
}

TEST(TrackReader, SysExIsStoredAsACompleteMessage) {
    MidiTrack track;
    ASSERT_EQ(ReadTrack(TrackWithEnd(Cat({
                            Event(0, {0xF0, 0x05, 0x41, 0x10, 0x42, 0x12, 0xF7}),
                            Event(5, {0xF7, 0x03, 0x43, 0x10, 0x4C}),
                        })),
                        track),
              0);
    ASSERT_EQ(track.m_SysExEvents.Count(), 2);
    const _MIDI_SysExEvent* f0 = track.m_SysExEvents.ItemAt(0);
    const Bytes f0Expected{0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7};
    // The length byte counts the 5 bytes after it, the closing F7 among them; with the F0 put back
    // in front that makes 6.
    ASSERT_EQ(f0->dwLength, 6u);
    EXPECT_EQ(Bytes(f0->lpData, f0->lpData + 6), f0Expected);
    const _MIDI_SysExEvent* f7 = track.m_SysExEvents.ItemAt(1);
    const Bytes f7Expected{0xF0, 0x43, 0x10, 0x4C, 0xF7};
    // An event that starts with F7 has neither frame byte in its data, so both are added: 1 + 3 +
    // 1 = 5.
    ASSERT_EQ(f7->dwLength, 5u);
    EXPECT_EQ(Bytes(f7->lpData, f7->lpData + 5), f7Expected);
    EXPECT_EQ(f7->dwTick, 5u);
}

TEST(TrackReader, SysExOf64KiBOrMoreKeepsItsTrueLength) {
    // 70000 does not fit in 16 bits: the stored 70001 bytes would wrap to 4465 if the length were
    // kept in a 16-bit field.
    Bytes body(70000, 0x11);
    body.back() = 0xF7;
    MidiTrack track;
    ASSERT_EQ(ReadTrack(TrackWithEnd(Cat({{0x00, 0xF0}, VarLen(std::uint32_t(body.size())), body})),
                        track),
              0);
    ASSERT_EQ(track.m_SysExEvents.Count(), 1);
    EXPECT_EQ(track.m_SysExEvents.ItemAt(0)->dwLength, 70001u);
    // The F0 in front shifts the body by one, so its last byte, index 69999, ends up at 70000.
    EXPECT_EQ(track.m_SysExEvents.ItemAt(0)->lpData[70000], 0xF7);
}

TEST(TrackReader, MetaEventsKeepTheirDataExceptEmptyOnesAndEndOfTrack) {
    MidiTrack track;
    ASSERT_EQ(ReadTrack(Track(Cat({
                            Meta(0, 0x01, {}), // empty: not stored
                            Meta(10, 0x59, {0x02, 0x00}),
                            Meta(0, 0x2F, {}),
                        })),
                        track),
              0);
    ASSERT_EQ(track.m_MetaEvents.Count(), 1);
    const _MIDI_MetaEvent* key = track.m_MetaEvents.ItemAt(0);
    EXPECT_EQ(key->wType, 0x59);
    EXPECT_EQ(key->wLength, 2);
    EXPECT_EQ(key->dwTick, 10u);
    EXPECT_EQ(key->lpData[0], 0x02);
}

TEST(TrackReader, EndOfTrackWithALengthLeavesItsBytesToBeReadAsEvents) {
    MidiTrack track;
    // The end-of-track claims 3 data bytes, but none are skipped: the bytes after its length
    // are read on as the next delta-time and event.
    ASSERT_EQ(
        ReadTrack(Track(Cat({Event(0, {0xFF, 0x2F, 0x03}), Event(0, {0x90, 0x40, 0x50})})), track),
        0);
    // After 00 FF 2F 03 the bytes 00 90 40 50 are read as delta-time 0 and a note-on. It also
    // shows that end-of-track does not stop the reading; the chunk's declared 8 bytes do.
    ASSERT_EQ(track.m_ShortEvents.Count(), 1);
    EXPECT_EQ(Msg(track, 0), 0x504090u);
}

TEST(TrackReader, MalformedChunksFail) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Each entry breaks one thing, the rest of its chunk being valid up to there: the wrong tag,
    // for one, has a correct length and a proper end-of-track. 0x0FFFFFFF is the largest length
    // that four variable-length bytes can hold.
    const Case cases[] = {
        {"wrong tag", Cat({{'M', 'T', 'r', 'x'}, Be32(4), {0x00, 0xFF, 0x2F, 0x00}})},
        {"file ends before the tag", {'M', 'T'}},
        {"data byte without running status", Track(Event(0, {0x40, 0x40}))},
        {"declared length runs past the end",
         Cat({{'M', 'T', 'r', 'k'}, Be32(100), Event(0, {0x90, 1, 2})})},
        {"system-exclusive length runs past the end",
         Track(Cat({{0x00, 0xF0}, VarLen(0x0FFFFFFF), {1, 2}}))},
        {"meta length runs past the end", Track(Cat({{0x00, 0xFF, 0x01}, VarLen(1000), {1, 2}}))},
    };
    for (const Case& c : cases) {
        MidiTrack track;
        EXPECT_EQ(ReadTrack(c.bytes, track), 1) << c.what;
    }
    // F0, F7 and FF start events a file may contain. The other system statuses must be refused
    // even when a data byte and a proper end-of-track follow.
    for (int status = 0xF1; status <= 0xFE; ++status) {
        if (status == 0xF7) continue;
        MidiTrack track;
        EXPECT_EQ(ReadTrack(TrackWithEnd(Event(0, {std::uint8_t(status), 0x00})), track), 1)
            << status;
    }
}

TEST(TrackReader, EventsRunningPastTheDeclaredLengthEndTheChunkThere) {
    // The chunk claims 3 bytes but its single event takes 4; reading stops after it and the
    // next read starts right behind the event, not at the declared end.
    MidiTrack track;
    int endPos = 0;
    const Bytes bytes = Cat({{'M', 'T', 'r', 'k'}, Be32(3), Event(0, {0x90, 0x3C, 0x40}), {0xAA}});
    ASSERT_EQ(ReadTrack(bytes, track, &endPos), 0);
    EXPECT_EQ(track.m_ShortEvents.Count(), 1);
    // 8 bytes of tag and length plus the 4 of the event. The declared end would be 11, and the AA
    // at offset 12 stays unread.
    EXPECT_EQ(endPos, 12);
}

TEST(TrackReader, FailedTrackKeepsTheEventsReadSoFar) {
    MidiTrack track;
    ASSERT_EQ(ReadTrack(Track(Cat({Event(0, {0x91, 60, 100}), Event(0, {0xF4})})), track), 1);
    EXPECT_EQ(track.m_ShortEvents.Count(), 1);
    // The main channel is worked out on the failing path as well, from the note-on that came
    // before the bad status.
    EXPECT_EQ(track.m_nMainChannel, 1);
}

TEST(TrackNames, NameAndPortRule) {
    struct Case {
        std::string name;
        int port;
    };
    // The cases mark the border: a leading hexadecimal 0F (15) leaves port 0 and 10 (16) gives
    // port 1. "Drums" starts with the single hexadecimal digit D, 13, and so stays at 0.
    const Case cases[] = {
        {"10 Piano", 1}, {"0x1F", 1},  {"0F Strings", 0},
        {"Drums", 0},    {"Bass", 1}, // "Ba" reads as hexadecimal 0xBA
        {"Bas", 0},                   // three bytes never set the port
        {"  -1xyz", 1},  {"Vocal", 0},
    };
    for (const Case& c : cases) {
        MidiTrack track;
        // The bytes carry no terminating zero, as in a file; SetName has to end the stored text
        // itself.
        const Bytes data(c.name.begin(), c.name.end());
        track.SetName(data.data(), std::uint16_t(data.size()));
        ASSERT_NE(track.m_pszName, nullptr);
        EXPECT_EQ(std::string(track.m_pszName), c.name);
        EXPECT_EQ(track.m_wPort, c.port) << c.name;
    }
}

TEST(TrackNames, ZeroByteCutsTheNameAndTheLastNameWinsButNotThePort) {
    MidiTrack track;
    const Bytes withZero{'L', 'e', 0, 'a', 'd'};
    track.SetName(withZero.data(), 5);
    EXPECT_STREQ(track.m_pszName, "Le");

    const std::string first = "20 Horns", second = "Flute";
    // "20" reads as hexadecimal 0x20 and sets port 1. "Flute" replaces the name, but a name that
    // does not call for port 1 must not put the port back to 0.
    track.SetName(reinterpret_cast<const std::uint8_t*>(first.data()), std::uint16_t(first.size()));
    track.SetName(reinterpret_cast<const std::uint8_t*>(second.data()),
                  std::uint16_t(second.size()));
    EXPECT_STREQ(track.m_pszName, "Flute");
    EXPECT_EQ(track.m_wPort, 1);

    // No data at all clears the name to null instead of leaving an empty text.
    track.SetName(nullptr, 0);
    EXPECT_EQ(track.m_pszName, nullptr);
}
} // namespace
