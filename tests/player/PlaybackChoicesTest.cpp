// Mute and solo, the A-B loop, the song's own volumes and pitch bend: on the virtual clock into
// capture devices.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../midi/MidiBytes.h"
#include "AbLoop.h"
#include "CaptureDevice.h"
#include "LibSMIDI.h"
#include "MixerRows.h"
#include "MuteSoloState.h"
#include "VirtualTime.h"

using platform::CapturedEvent;
using platform::CaptureKind;

namespace {
// The virtual clock's reading when a test begins: an ordinary one, and one a second short of the
// 32-bit millisecond clock's wrap, which a loop must turn back across.
constexpr std::uint32_t kUsualStart = 5000;
// The clock reads 0xFFFFFFFF after 1000 ms and 0 after 1001, so only tests that run longer than a
// second cross the wrap.
constexpr std::uint32_t kStartBeforeWrap = 0xFFFFFFFFu - 1000;

// Packs a message as the capture log holds it, status in the lowest byte. The default d2 of 0
// serves program changes, which have one data byte, and note-offs with velocity 0.
std::uint32_t Short(std::uint8_t status, std::uint8_t d1, std::uint8_t d2 = 0) {
    return status | (std::uint32_t(d1) << 8) | (std::uint32_t(d2) << 16);
}

// Controller 7 on any channel. Its fine part, controller 39, does not count as volume here and
// therefore shows up in Sent.
bool IsVolume(std::uint32_t msg) {
    return (msg & 0xF0) == 0xB0 && ((msg >> 8) & 0xFF) == 7;
}

// Division 1000 at 60 quarter notes per minute: one tick is one millisecond.
Bytes Song(std::initializer_list<Bytes> tracks) {
    Bytes out = Header(1, std::uint16_t(tracks.size()), 1000);
    bool first = true;
    for (const Bytes& events : tracks) {
        out = Cat({out, TrackWithEnd(first ? Cat({TempoEvent(0, 1'000'000), events}) : events)});
        first = false;
    }
    return out;
}

// One call of the note callback. Track and channel count from 0, and a velocity of 0 reports the
// end of a note.
struct Reported {
    int nTrack, nChannel, nNote, nVelocity;
    bool operator==(const Reported&) const = default;
};

int Report(void* pData, int nTrack, int nChannel, int nNote, int nVelocity) {
    static_cast<std::vector<Reported>*>(pData)->push_back({nTrack, nChannel, nNote, nVelocity});
    return 0;
}

// Each test runs with both clock starts. The members are built in the order written: kStart sets
// the clock, and the clock and the capture devices exist before the song and outlive it.
struct Choices : ::testing::TestWithParam<std::uint32_t> {
    const std::uint32_t kStart = GetParam();
    platform::VirtualTime time{kStart};
    platform::CaptureMidiOut out{2};
    LibSMIDI song;
    std::optional<TempMidiFile> file;
    std::vector<Reported> reported;

    // May be called again within a test; the new temporary file then takes the place of the old
    // one. The ASSERT ends this helper only.
    void Load(const Bytes& bytes) {
        file.emplace(bytes);
        ASSERT_EQ(song.Load(file->Path()), 0);
    }
    PlayOptions Options() {
        PlayOptions options;
        options.pfnNoteCallback = Report;
        options.pCallbackData = &reported;
        return options;
    }
    void Play(const PlayOptions& options) {
        ASSERT_EQ(song.Play(options).outcome, PlayResult::Outcome::Started);
    }
    // Short messages sent since the last Clear, without the player's own volumes.
    std::vector<std::uint32_t> Sent() const {
        // System-exclusive messages are left out too, so a test that cares about them has to read
        // the log itself.
        std::vector<std::uint32_t> result;
        for (const CapturedEvent& e : out.Log().Sent())
            if (e.kind == CaptureKind::Short && !IsVolume(e.dwMsg)) result.push_back(e.dwMsg);
        return result;
    }
    std::vector<std::uint32_t> Volumes() const {
        std::vector<std::uint32_t> result;
        for (const CapturedEvent& e : out.Log().Sent())
            if (e.kind == CaptureKind::Short && IsVolume(e.dwMsg)) result.push_back(e.dwMsg);
        return result;
    }
    // The value byte of the channel's latest volume since Clear, or nothing if none was sent,
    // which a test can tell from a volume of 0.
    std::optional<std::uint8_t> LastVolume(int nChannel) const {
        std::optional<std::uint8_t> result;
        for (const std::uint32_t msg : Volumes())
            if (int(msg & 0x0F) == nChannel) result = std::uint8_t(msg >> 16);
        return result;
    }
    // Empties the log and the reports together, so that both speak of the same stretch of time.
    // The player keeps its state and its sounding notes.
    void Clear() {
        out.Log().Clear();
        reported.clear();
    }
};

// ---- Mute and solo

TEST(MuteSoloStateTest, ARowSoundsWhenNotMutedAndNothingOrItIsSoloed) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> muted, soloed; // (track, channel)
        std::vector<bool> expected;                     // for rows (0,0), (0,1), (1,0)
    };
    // A mute beats a solo on the same row. In "muted and soloed" row (1,0) is silenced by its mute
    // and the other two by its solo, so nothing sounds at all.
    const Case cases[] = {
        {"nothing", {}, {}, {true, true, true}},
        {"one muted", {{0, 1}}, {}, {true, false, true}},
        {"one soloed", {}, {{1, 0}}, {false, false, true}},
        {"two soloed", {}, {{1, 0}, {0, 0}}, {true, false, true}},
        {"muted and soloed", {{1, 0}}, {{1, 0}}, {false, false, false}},
        {"muted, other soloed", {{0, 1}}, {{0, 0}}, {true, false, false}},
        {"channel on every track", {{MuteSoloState::kEveryTrack, 0}}, {}, {false, true, false}},
        {"solo on every track", {}, {{MuteSoloState::kEveryTrack, 1}}, {false, true, false}},
    };
    for (const Case& c : cases) {
        // A fresh state for each case, as mutes and solos would otherwise add up from one to the
        // next.
        MuteSoloState state;
        for (auto [t, ch] : c.muted)
            state.SetMuted(t, ch, true);
        for (auto [t, ch] : c.soloed)
            state.SetSoloed(t, ch, true);
        const std::vector<bool> sounds = {state.Sounds(0, 0), state.Sounds(0, 1),
                                          state.Sounds(1, 0)};
        EXPECT_EQ(sounds, c.expected) << c.name;
    }
    MuteSoloState state;
    state.SetSoloed(3, 2, true);
    state.SetSoloed(3, 2, false);
    // A solo switched off must be removed altogether: if anything still counted as soloed, row
    // (0,0) would stay silent.
    EXPECT_TRUE(state.IsEmpty());
    EXPECT_TRUE(state.Sounds(0, 0)); // a solo taken back leaves every row sounding
}

TEST_P(Choices, MuteWhilePlayingEndsTheRowsNotesAndHoldsBackItsLaterNotesOnly) {
    // Both tracks play on channel 0, so muting by channel alone would also silence the second
    // track. Only the pair of track and channel makes a row.
    Load(Song({Cat({Event(0, {0x90, 60, 100}), Event(100, {0xC0, 5}), Event(0, {0xB0, 10, 20}),
                    Event(0, {0x90, 62, 90}), Event(100, {0x80, 60, 0}), Event(0, {0x80, 62, 0}),
                    Event(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7})}),
               Cat({Event(0, {0x90, 70, 80}), Event(100, {0x90, 72, 80})})}));
    Play(Options());
    // At 40 the notes 60 and 70 sound; everything else in the song comes at 100 or later.
    time.Advance(40);
    Clear();
    MuteSoloState state;
    state.SetMuted(0, 0, true);
    song.m_pPlay->SetMuteSolo(state);
    // At once, before another tick: only the muted row's note ends.
    EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Short(0x80, 60)}));
    EXPECT_EQ(reported, (std::vector<Reported>{{0, 0, 60, 0}}));
    Clear();
    time.Advance(200);
    // The program, the controller and the system-exclusive message still go out.
    EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Short(0xC0, 5), Short(0xB0, 10, 20),
                                                  Short(0x90, 72, 80)}));
    EXPECT_EQ(reported, (std::vector<Reported>{{1, 0, 72, 80}}));
    bool sawSysEx = false;
    for (const CapturedEvent& e : out.Log().Sent())
        sawSysEx = sawSysEx || e.kind == CaptureKind::Long;
    EXPECT_TRUE(sawSysEx);
}

TEST_P(Choices, SoloEndsTheOtherRowsAndUnmuteResumesWithTheNextNoteOn) {
    Load(Song({Cat({Event(0, {0x90, 60, 100}), Event(0, {0x91, 40, 100}), Event(100, {0x80, 60, 0}),
                    Event(0, {0x81, 40, 0}), Event(0, {0x90, 61, 100}), Event(0, {0x91, 41, 100}),
                    Event(100, {0x80, 61, 0}), Event(0, {0x81, 41, 0}), Event(0, {0x90, 62, 100}),
                    Event(50, {0x80, 62, 0})})}));
    Play(Options());
    time.Advance(20);
    Clear();
    MuteSoloState state;
    // Solo on channel 1 of the track silences channel 0 without a mute of its own, so note 60 has
    // to end at once.
    state.SetSoloed(0, 1, true);
    song.m_pPlay->SetMuteSolo(state);
    EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Short(0x80, 60)}));
    Clear();
    time.Advance(100); // to 120: channel 2 goes on, channel 1 is held back
    EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Short(0x81, 40), Short(0x91, 41, 100)}));
    Clear();
    song.m_pPlay->SetMuteSolo(MuteSoloState());
    EXPECT_TRUE(Sent().empty()); // nothing to end, and the held-back note 61 does not start
    time.Advance(160);           // to 280
    // Note 61 was held back at 100, yet its note-off at 200 is sent, because the row sounds again
    // by then. Notes return with the first note-on after the solo is lifted, here 62.
    EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Short(0x80, 61), Short(0x81, 41),
                                                  Short(0x90, 62, 100), Short(0x80, 62)}));
}

TEST_P(Choices, PlayOptionsMuteChannelsOfEveryTrackAndANewSongClearsThem) {
    const Bytes bytes = Song({Cat({Event(0, {0x90, 60, 100}), Event(0, {0x91, 61, 100})}),
                              Cat({Event(0, {0x90, 62, 100}), Event(0, {0x92, 63, 100})})});
    Load(bytes);
    PlayOptions options = Options();
    options.muteSolo.emplace();
    // The first mask holds the mutes and the second the solos, one bit per channel. 0x0001 mutes
    // channel 0 on both tracks, which leaves one note of each track.
    options.muteSolo->SetEveryTrackMasks(0x0001, 0);
    Play(options);
    time.Advance(20);
    EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Short(0x91, 61, 100), Short(0x92, 63, 100)}));
    song.Stop();
    Load(bytes);
    Clear();
    // These options carry no muteSolo, so all four notes can sound only if loading cleared the
    // earlier mutes.
    Play(Options());
    time.Advance(20);
    EXPECT_EQ(Sent().size(), 4u);
}

TEST_P(Choices, TheNextSongStartsWithEveryRowSoundingAndNoLoop) {
    const Bytes bytes = Song({Cat({Event(0, {0x90, 60, 100}), Event(500, {0x80, 60, 0})})});
    Load(bytes);
    PlayOptions options = Options();
    options.muteSolo.emplace();
    options.muteSolo->SetMuted(0, 0, true);
    // The loop and the mute are both given through the options, the way a caller starts a song
    // with its choices already made.
    options.loop = PlayOptions::Loop{0, 100};
    Play(options);
    time.Advance(40);
    EXPECT_TRUE(Sent().empty());
    const TempMidiFile next(bytes);
    ASSERT_EQ(song.LoadNext(next.Path()), 0);
    // Checked before the next Play, so it is the loading that takes the loop away and not the new
    // options.
    EXPECT_FALSE(song.m_pPlay->HasLoop());
    Clear();
    Play(Options());
    time.Advance(20);
    EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Short(0x90, 60, 100)}));
}

// ---- The A-B loop

// Checks that no note-on is sent for a note that still sounds and that every note ends.
void ExpectNoHangingNote(const std::vector<std::uint32_t>& sent, std::set<std::uint32_t> sounding,
                         bool bEnded = true) {
    for (const std::uint32_t msg : sent) {
        // Keeps the note number and the channel and drops the kind and the velocity, so that an on
        // and its off match: 0x643C90 and 0x003C80 both give 0x3C00.
        const std::uint32_t key = msg & 0xFF0F;
        // A note-on with velocity 0 is a note-off in MIDI and is counted as one.
        const bool bOn = (msg & 0xF0) == 0x90 && ((msg >> 16) & 0x7F) != 0;
        const bool bOff = (msg & 0xF0) == 0x80 || ((msg & 0xF0) == 0x90 && !bOn);
        if (bOn) {
            EXPECT_TRUE(sounding.insert(key).second) << std::hex << msg;
        }
        if (bOff) sounding.erase(key);
    }
    // Callers that stop looking while the song still plays pass false, as a note may rightly sound
    // at that moment.
    if (bEnded) {
        EXPECT_TRUE(sounding.empty());
    }
}

TEST_P(Choices, AtTheLoopsEndNotesEndAndPlayingGoesOnFromItsStartWithItsState) {
    // The events fall at 0, 100, 200, 500, 800, 1300 and 2300. The pan of 90 and program 9 at 500
    // lie between A and B, so turning back has to undo them with the values from 0.
    Load(Song({Cat({Event(0, {0xC0, 5}), Event(0, {0xB0, 10, 30}), Event(100, {0x90, 60, 100}),
                    Event(100, {0x80, 60, 0}), Event(300, {0xB0, 10, 90}), Event(0, {0xC0, 9}),
                    Event(300, {0x90, 64, 100}), Event(500, {0x80, 64, 0}),
                    Event(1000, {0x90, 70, 1})})}));
    PlayOptions options = Options();
    options.loop = PlayOptions::Loop{150, 1010};
    Play(options);
    time.Advance(1000);
    Clear();
    // Started just before the wrap, the clock passes from 0xFFFFFFFF to 0 during this very step,
    // so the player must find B across it.
    time.Advance(20); // the tick at 1020 finds the clock past B (1010)
    const auto sent = Sent();
    // The note sounding at B ends first, then A's state: the program and the pan.
    EXPECT_EQ(sent,
              (std::vector<std::uint32_t>{Short(0x80, 64), Short(0xC0, 5), Short(0xB0, 10, 30)}));
    EXPECT_EQ(reported, (std::vector<Reported>{{0, 0, 64, 0}}));
    // Turning back happens on the open device: a reset or a close would cut off the sound and lose
    // what the song had set up.
    for (const CapturedEvent& e : out.Log().Events()) {
        EXPECT_NE(e.kind, CaptureKind::Reset);
        EXPECT_NE(e.kind, CaptureKind::Close);
    }
    // Ten ms past B, so ten past A: the song goes on at 160, its note at 100 not again.
    EXPECT_EQ(song.GetPosition(), 160u);
    Clear();
    time.Advance(60); // the note-off at 200 comes 40 ms later
    // The loop starts inside note 60, after its note-on at 100. Its note-off is sent and reported
    // all the same.
    EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Short(0x80, 60)}));
    EXPECT_EQ(reported.back(), (Reported{0, 0, 60, 0}));
}

TEST_P(Choices, TheLoopsFirstEventFollowsWithinATickAndLoopsAgainWithoutHangingNotes) {
    // Note 62 starts at 250 and its own note-off at 650 lies beyond B, so only the turn at 400 can
    // end it.
    Load(Song({Cat({Event(0, {0x90, 60, 100}), Event(250, {0x80, 60, 0}), Event(0, {0x90, 62, 100}),
                    Event(400, {0x80, 62, 0}), Event(2000, {0x90, 70, 1})})}));
    PlayOptions options = Options();
    options.loop = PlayOptions::Loop{0, 400};
    Play(options);
    // For the start before the wrap this is still 600 ms short of it, so the plain comparison with
    // dwTime below holds.
    const std::uint32_t reachB = kStart + 400;
    time.Advance(400);
    std::optional<std::uint32_t> firstAfterB;
    for (const CapturedEvent& e : out.Log().Sent())
        if (e.kind == CaptureKind::Short && e.dwMsg == Short(0x90, 60, 100) && e.dwTime >= reachB)
            firstAfterB = firstAfterB.value_or(e.dwTime);
    ASSERT_TRUE(firstAfterB);
    EXPECT_LE(*firstAfterB - reachB, 20u);
    time.Advance(4000); // ten rounds more
    EXPECT_TRUE(song.IsPlaying());
    EXPECT_LT(song.GetPosition(), 400u);
    int nRounds = 0;
    // 4000 ms hold ten rounds of 400 ms, and the start and the first turn give note 60 as well.
    // The bound of 10 leaves room for rounds stretched by the ticks.
    for (const std::uint32_t msg : Sent())
        nRounds += msg == Short(0x90, 60, 100);
    EXPECT_GE(nRounds, 10);
    ExpectNoHangingNote(Sent(), {}, false);
}

TEST_P(Choices, TheLoopDoesNotResetTheReceiverButPutsBackWhatTheResetWouldHave) {
    // The message as a device receives it. In the song below, the length 0x0A after F0 counts its
    // other ten bytes.
    const Bytes other = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x01, 0x0E, 0xF7};
    Load(Song(
        {Cat({Event(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),
              Event(10, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x01, 0x0E, 0xF7}),
              Event(90, {0xB0, 91, 100}), Event(100, {0x90, 60, 100}), Event(100, {0xB1, 74, 10}),
              Event(300, {0x80, 60, 0})})}));
    PlayOptions options = Options();
    options.loop = PlayOptions::Loop{150, 400};
    Play(options);
    // Clears shortly before B at 400, so the log holds only the turn and what follows it, not the
    // reset sent at the first start.
    time.Advance(380);
    Clear();
    time.Advance(40);
    std::vector<Bytes> sysex;
    for (const CapturedEvent& e : out.Log().Events()) {
        EXPECT_NE(e.kind, CaptureKind::Reset);
        if (e.kind == CaptureKind::Long) sysex.push_back(e.data);
    }
    EXPECT_EQ(sysex, (std::vector<Bytes>{other})) << "the reset is left out, the rest is chased";
    // The reverb send the song set after its reset, and the default of the controller that the
    // song set after A.
    const auto sent = Sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), Short(0xB0, 91, 100)), sent.end());
    // Controller 74 is set to 10 at 300, inside the loop but after A at 150. At A the song's reset
    // would have left it at its default, so the player must send 64 itself.
    EXPECT_NE(std::find(sent.begin(), sent.end(), Short(0xB1, 74, 64)), sent.end());
}

TEST_P(Choices, TheLoopWinsOverTheSongsEnd) {
    Load(Song({Cat({Event(0, {0x90, 60, 100}), Event(300, {0x80, 60, 0})})}));
    EXPECT_FALSE(song.m_pPlay->SetLoop(200, 200));  // B must lie after A
    EXPECT_FALSE(song.m_pPlay->SetLoop(300, 9000)); // after the end: cut to it, not after A
    EXPECT_FALSE(song.m_pPlay->HasLoop());
    ASSERT_TRUE(song.m_pPlay->SetLoop(0, 9000));
    // B was cut from 9000 to the song's length, so the loop's end and the song's end fall together
    // and the player has to look at the loop first.
    EXPECT_EQ(song.m_pPlay->m_dwLoopEnd.load(), song.GetLength());
    Play(Options());
    // 2000 ms in steps of one tick, several times the length of the song. The position may not
    // reach the end at any of them.
    for (int i = 0; i < 100; ++i) {
        time.Advance(20);
        ASSERT_LT(song.GetPosition(), song.GetLength());
    }
    // A timer still waiting means the player goes on; once the loop is cleared, the count has to
    // fall to 0.
    EXPECT_GT(time.PendingCount(), 0u);
    song.m_pPlay->ClearLoop();
    time.Advance(1000);
    EXPECT_EQ(time.PendingCount(), 0u); // now it runs out
}

// ---- The song's own volumes

TEST_P(Choices, SongVolumesAreScaledByThePlayersVolume) {
    Load(Song({Cat({Event(100, {0xB0, 7, 64}), Event(0, {0xB0, 39, 5}),
                    Event(100, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})})}));
    struct Case {
        bool bSongVolumes;
        int nPercent;
        std::uint8_t atStart, after100, afterReset;
        bool bFinePart;
    };
    // 50 percent gives a player volume of 127 * 50 / 100 = 63. The default of 100 then becomes 100
    // * 63 / 127 = 49 and the song's 64 becomes 31, both rounded down. Without song volumes the
    // channels stay at the player's 127 and the fine part is not sent.
    const Case cases[] = {
        {false, 100, 127, 127, 127, false},
        {true, 100, 100, 64, 100, true}, // the song's default of 100, then its own
        {true, 50, 100 * 63 / 127, 64 * 63 / 127, 100 * 63 / 127, true},
        {true, 0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        // The same loaded song is played again for each case, so it is stopped and the log emptied
        // first.
        song.Stop();
        Clear();
        PlayOptions options = Options();
        options.bSongVolumes = c.bSongVolumes;
        options.nVolumePercent = c.nPercent;
        Play(options);
        EXPECT_EQ(LastVolume(0), c.atStart) << c.nPercent;
        // The song never sets a volume on channel 3, so that channel shows the default and must
        // not follow channel 0.
        EXPECT_EQ(LastVolume(3), c.atStart) << c.nPercent;
        time.Advance(120);
        EXPECT_EQ(LastVolume(0), c.after100) << c.nPercent;
        EXPECT_EQ(LastVolume(3), c.atStart) << c.nPercent;
        const auto sent = Sent();
        EXPECT_EQ(std::find(sent.begin(), sent.end(), Short(0xB0, 39, 5)) != sent.end(),
                  c.bFinePart);
        // Goes on to 220, past the reset at 200, which puts the song's volume back from 64 to the
        // default of 100.
        time.Advance(100);
        EXPECT_EQ(LastVolume(0), c.afterReset) << c.nPercent;
    }
}

TEST_P(Choices, AVolumeChangeSendsEveryChannelItsScaledSongVolumeAgain) {
    Load(Song({Cat({Event(0, {0xB0, 7, 64}), Event(0, {0xB2, 7, 127})})}));
    PlayOptions options = Options();
    options.bSongVolumes = true;
    Play(options);
    time.Advance(20);
    Clear();
    song.m_pPlay->SetMelodyVolume(100);
    song.m_pPlay->SetAccompVolume(100);
    // Rounded down these are 50 for the song's 64, 78 for channel 1, which has only the default of
    // 100, and 100 for the full 127.
    EXPECT_EQ(LastVolume(0), 64 * 100 / 127);
    EXPECT_EQ(LastVolume(1), 100 * 100 / 127);
    EXPECT_EQ(LastVolume(2), 100);
}

TEST_P(Choices, AStartInTheMiddleChasesTheSongVolume) {
    Load(Song({Cat({Event(0, {0xB0, 7, 64}), Event(1000, {0x90, 60, 1})})}));
    PlayOptions options = Options();
    options.bSongVolumes = true;
    options.dwPosition = 500;
    Play(options);
    // The clock has not moved since Play, so this volume was sent by the start itself and not by a
    // later tick.
    EXPECT_EQ(LastVolume(0), 64);
}

// ---- Pitch bend

TEST_P(Choices, PitchBendIsSentOnlyWhenChosenAndTheChaseRestoresTheLastOne) {
    // Channel 0 bends at 0 and again at 100, channel 1 only at 0. A start at 500 therefore needs
    // the second bend of the one and the first of the other.
    const Bytes bytes = Song({Cat({Event(0, {0xE0, 0x00, 0x50}), Event(0, {0xE1, 0x10, 0x30}),
                                   Event(100, {0xE0, 0x7F, 0x7F}), Event(1000, {0x90, 60, 1})})});
    for (const bool bOn : {false, true}) {
        Load(bytes);
        Clear();
        PlayOptions options = Options();
        options.bPitchBend = bOn;
        Play(options);
        time.Advance(20);
        // With the choice off not even a centred bend may be sent: the list has to be empty.
        const std::vector<std::uint32_t> expected =
            bOn ? std::vector<std::uint32_t>{Short(0xE0, 0x00, 0x50), Short(0xE1, 0x10, 0x30)}
                : std::vector<std::uint32_t>{};
        EXPECT_EQ(Sent(), expected) << bOn;
        song.Stop();
    }
    Clear();
    PlayOptions options = Options();
    options.bPitchBend = true;
    options.dwPosition = 500;
    Play(options);
    const auto sent = Sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), Short(0xE0, 0x7F, 0x7F)), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), Short(0xE1, 0x10, 0x30)), sent.end());
    // Of a channel's bends only the last is put back; the earlier one must not be heard on the
    // way.
    EXPECT_EQ(std::find(sent.begin(), sent.end(), Short(0xE0, 0x00, 0x50)), sent.end());
}

TEST_P(Choices, AStartFromZeroCentresTheChannelsABendReachedBefore) {
    Load(Song({Cat({Event(0, {0xE2, 0x00, 0x70}), Event(1000, {0x90, 60, 1})})}));
    PlayOptions options = Options();
    options.bPitchBend = true;
    Play(options);
    time.Advance(40);
    song.Stop();
    Load(Song({Cat({Event(1000, {0x90, 60, 1})})}));
    Clear();
    Play(options);
    // The new song has no bend at all, so channel 2 would keep the old one and play out of tune.
    // 0x40 in the upper byte is the centre, 8192 of 0 to 16383. Channels no bend reached get no
    // message.
    EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Short(0xE2, 0x00, 0x40)}));
}
} // namespace

namespace {
TEST_P(Choices, MixerRowsFollowTheChannelListWithTheirInstruments) {
    // Channel 0 has two programs, and the row is named after the first, 24. Channel 9 is called
    // drums whatever its program, and channels without a program get the piano. The second track
    // writes channel 3 before 1, but its rows come in channel order.
    Load(Song({Cat({Event(0, {0x90, 60, 1}), Event(0, {0xC0, 24}), Event(0, {0xC0, 30}),
                    Event(0, {0x99, 36, 1}), Event(0, {0xC9, 24})}),
               Cat({Event(0, {0x93, 60, 1}), Event(0, {0x91, 60, 1})})}));
    MixerRows rows(*song.m_pFile);
    struct Expected {
        int nTrack, nChannel;
        std::string strInstrument;
    };
    const std::vector<Expected> expected = {{0, 0, "Nylon-String Guitar"},
                                            {0, 9, "Drums"},
                                            {1, 1, "Acoustic Grand Piano"},
                                            {1, 3, "Acoustic Grand Piano"}};
    ASSERT_EQ(rows.Rows().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rows.Rows()[i].nTrack, expected[i].nTrack) << i;
        EXPECT_EQ(rows.Rows()[i].nChannel, expected[i].nChannel) << i;
        EXPECT_EQ(rows.Rows()[i].strInstrument, expected[i].strInstrument) << i;
    }
    EXPECT_EQ(rows.IndexOf(1, 3), 3);
    // Track 1 has no notes on channel 0, although track 0 has, so the pair has no row.
    EXPECT_EQ(rows.IndexOf(1, 0), -1);
    rows.SetSoloed(rows.IndexOf(1, 3), true);
    rows.SetMuted(0, true);
    EXPECT_EQ((std::vector<bool>{rows.Sounds(0), rows.Sounds(1), rows.Sounds(2), rows.Sounds(3)}),
              (std::vector<bool>{false, false, false, true}));
    // The rows reach the player before Play, and options without a muteSolo leave them in force.
    rows.Apply(*song.m_pPlay);
    Play(Options());
    time.Advance(20);
    // Silenced rows still send their programs, so they have the right instrument when they sound
    // again. Of the notes only the soloed row's is left.
    EXPECT_EQ(Sent(), (std::vector<std::uint32_t>{Short(0xC0, 24), Short(0xC0, 30), Short(0xC9, 24),
                                                  Short(0x93, 60, 1)}));
}

TEST(AbLoopTest, EndsAreSetOneAtATime) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, std::uint32_t>> steps; // 'A', 'B' or 'C' (clear)
        std::optional<std::uint32_t> start, end;
    };
    // A step that would put B at or before A changes nothing, whereas moving A up to B drops B. An
    // end therefore always lies after its start.
    const Case cases[] = {
        {"A then B", {{'A', 100}, {'B', 900}}, 100, 900},
        {"B alone loops from 0", {{'B', 900}}, std::nullopt, 900},
        {"B at A does nothing", {{'A', 100}, {'B', 100}}, 100, std::nullopt},
        {"B before A does nothing", {{'A', 500}, {'B', 900}, {'B', 200}}, 500, 900},
        {"B at 0 alone does nothing", {{'B', 0}}, std::nullopt, std::nullopt},
        {"A after B takes B away", {{'A', 100}, {'B', 900}, {'A', 900}}, 900, std::nullopt},
        {"clear", {{'A', 100}, {'B', 900}, {'C', 0}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        AbLoop loop;
        for (const auto& [kind, position] : c.steps) {
            if (kind == 'A') loop.SetStart(position);
            if (kind == 'B') loop.SetEnd(position);
            if (kind == 'C') loop.Clear();
        }
        EXPECT_EQ(loop.Start(), c.start) << c.name;
        EXPECT_EQ(loop.End(), c.end) << c.name;
        // B alone decides whether it loops. With no A set, Start stays empty and the loop runs
        // from 0.
        EXPECT_EQ(loop.IsLooping(), c.end.has_value()) << c.name;
    }
}

TEST_P(Choices, AnAbLoopGoesToThePlayerAndAwayAgain) {
    // The note at 2000 makes the song long enough that an end at 700 is not cut.
    Load(Song({Event(2000, {0x90, 60, 1})}));
    AbLoop loop;
    loop.SetStart(300);
    // With only A set there is nothing to loop yet, so applying it must leave the player without a
    // loop.
    loop.Apply(*song.m_pPlay);
    EXPECT_FALSE(song.m_pPlay->HasLoop());
    loop.SetEnd(700);
    loop.Apply(*song.m_pPlay);
    EXPECT_EQ(song.m_pPlay->m_dwLoopStart.load(), 300u);
    EXPECT_EQ(song.m_pPlay->m_dwLoopEnd.load(), 700u);
    loop.Clear();
    // Clearing changes only the AbLoop; the player drops its loop when it is applied again.
    loop.Apply(*song.m_pPlay);
    EXPECT_FALSE(song.m_pPlay->HasLoop());
}
// Runs every Choices test once per clock start. The names tell the two apart in the results and
// must differ.
INSTANTIATE_TEST_SUITE_P(StartClock, Choices, ::testing::Values(kUsualStart, kStartBeforeWrap),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return info.param == kUsualStart ? std::string("Usual")
                                                              : std::string("BeforeWrap");
                         });
} // namespace
