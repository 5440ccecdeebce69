// Starting playback through the song holder, the instruments a new song starts with, and the
// output ports kept from one song to the next; on the virtual clock into capture devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <optional>
#include <vector>

#include "../midi/MidiBytes.h"
#include "CaptureDevice.h"
#include "LibSMIDI.h"
#include "VirtualTime.h"

using platform::CapturedEvent;
using platform::CaptureKind;

namespace {
constexpr std::uint32_t kStart = 5000;

std::uint32_t Short(std::uint8_t status, std::uint8_t d1, std::uint8_t d2 = 0) {
    return status | (std::uint32_t(d1) << 8) | (std::uint32_t(d2) << 16);
}

// One track at division 1000 and 60 quarter notes per minute: one tick is one millisecond.
Bytes Song(const Bytes& events) {
    return Cat({Header(0, 1, 1000), TrackWithEnd(Cat({TempoEvent(0, 1'000'000), events}))});
}

// Makes the file's channel 2 (index 1) a rhythm channel.
Bytes GsRhythmPart2(std::uint32_t delta) {
    return Event(delta, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x02, 0x17, 0xF7});
}

struct SongChange : ::testing::Test {
    platform::VirtualTime time{kStart};
    platform::CaptureMidiOut out{2};
    LibSMIDI song;
    std::list<TempMidiFile> files;

    const std::filesystem::path& File(const Bytes& bytes) {
        files.emplace_back(bytes);
        return files.back().Path();
    }
    static PlayOptions OnDevice(std::optional<std::uint32_t> uDevice) {
        PlayOptions options;
        if (uDevice) options.devices = {*uDevice};
        return options;
    }
    std::vector<CapturedEvent> Events(CaptureKind kind) const {
        std::vector<CapturedEvent> result;
        for (const CapturedEvent& e : out.Log().Events())
            if (e.kind == kind) result.push_back(e);
        return result;
    }
    // Without the volume messages the player sends of its own.
    std::vector<std::uint32_t> ShortsOnChannel(int nChannel) const {
        std::vector<std::uint32_t> result;
        for (const CapturedEvent& e : Events(CaptureKind::Short))
            if (int(e.dwMsg & 0x0F) == nChannel && (e.dwMsg & 0xFFF0) != 0x07B0)
                result.push_back(e.dwMsg);
        return result;
    }
};

TEST_F(SongChange, PlayAppliesTheOptionsAndReportsWhatFailed) {
    ASSERT_EQ(song.Load(File(Song(Cat({Event(0, {0x90, 60, 100}), Event(1000, {0x80, 60, 0}),
                                       Event(1000, {0x90, 62, 100})})))),
              0);
    out.Device(1).SetFailOpen(true, "the port is gone");
    PlayOptions options = OnDevice(0);
    options.devices.push_back(1);
    options.dwPosition = 1500;
    options.nVolumePercent = 80;
    options.wTempo = 200;
    options.nKeyOffset = 3;
    const PlayResult result = song.Play(options);
    EXPECT_EQ(result.outcome, PlayResult::Outcome::Started);
    EXPECT_EQ(result.strFailures, "Capture 1: the port is gone\n");
    EXPECT_TRUE(song.IsPlaying());
    EXPECT_EQ(song.m_pPlay->m_wTempo, 200);
    // Half a second of song in a quarter of a second: the note at 2000 is due, transposed.
    time.Advance(260);
    const auto shorts = Events(CaptureKind::Short);
    EXPECT_TRUE(std::any_of(shorts.begin(), shorts.end(), [](const CapturedEvent& e) {
        return e.dwMsg == Short(0x90, 65, 100);
    }));
    EXPECT_TRUE(std::any_of(shorts.begin(), shorts.end(),
                            [](const CapturedEvent& e) { return e.dwMsg == Short(0xB0, 7, 101); }));
}

TEST_F(SongChange, PlayWithoutAnOutputLeavesTheSongStoppedWhereAsked) {
    ASSERT_EQ(song.Load(File(Song(Event(2000, {0x90, 60, 100})))), 0);
    struct Case {
        bool bGettingReady;
        PlayResult::Outcome outcome;
        bool bFailure;
    };
    for (const Case c : {Case{true, PlayResult::Outcome::NotReady, false},
                         Case{false, PlayResult::Outcome::NoOutput, true}}) {
        out.Log().Clear();
        out.Device(0).SetGettingReady(c.bGettingReady);
        out.Device(0).SetFailOpen(!c.bGettingReady, "busy");
        PlayOptions options = OnDevice(0);
        options.dwPosition = 700;
        const PlayResult result = song.Play(options);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.strFailures.empty(), !c.bFailure) << result.strFailures;
        EXPECT_FALSE(song.IsPlaying());
        EXPECT_EQ(time.PendingCount(), 0u);
        EXPECT_TRUE(out.Log().Sent().empty());
        if (c.outcome == PlayResult::Outcome::NoOutput) {
            EXPECT_EQ(song.GetPosition(), 700u);
        }
    }
    EXPECT_EQ(PlayResult{}.outcome, PlayResult::Outcome::NoSong);
    LibSMIDI empty;
    EXPECT_EQ(empty.Play(OnDevice(0)).outcome, PlayResult::Outcome::NoSong);
}

// Song A leaves a program (with a bank) on channel 2 and on the rhythm channel 10; song B plays
// both channels without a program change, and marks channel 2 as rhythm when asked.
TEST_F(SongChange, ANewSongStartsWithTheInstrumentsOfPowerOn) {
    const Bytes songA = Song(Cat(
        {Event(0, {0xB1, 0, 8}), Event(0, {0xC1, 40}), Event(0, {0xB9, 0, 1}), Event(0, {0xC9, 16}),
         Event(0, {0xB1, 10, 20}), Event(10, {0x91, 60, 100}), Event(100, {0x81, 60, 0})}));
    struct Case {
        const char* name;
        bool bLoadNext;
        bool bChannel2Rhythm;
    };
    for (const Case c : {Case{"load", false, false}, Case{"load next", true, false},
                         Case{"load, channel 2 rhythm", false, true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(song.Load(File(songA)), 0);
        ASSERT_EQ(song.Play(OnDevice(0)).outcome, PlayResult::Outcome::Started);
        time.Advance(200);
        const Bytes songB =
            Song(Cat({c.bChannel2Rhythm ? GsRhythmPart2(0) : Bytes{}, Event(0, {0x91, 62, 100}),
                      Event(0, {0x99, 36, 100}), Event(100, {0x81, 62, 0})}));
        if (c.bLoadNext) {
            ASSERT_EQ(song.LoadNext(File(songB)), 0);
        } else {
            song.Stop();
            ASSERT_EQ(song.Load(File(songB)), 0);
        }
        out.Log().Clear();
        ASSERT_EQ(song.Play(OnDevice(0)).outcome, PlayResult::Outcome::Started);
        time.Advance(20);
        const std::vector<std::uint32_t> channel2 = ShortsOnChannel(1);
        const std::vector<std::uint32_t> expected2 =
            c.bChannel2Rhythm
                ? std::vector<std::uint32_t>{Short(0xC1, 0), Short(0xB1, 10, 64),
                                             Short(0x91, 62, 100)}
                : std::vector<std::uint32_t>{Short(0xB1, 0, 0), Short(0xB1, 32, 0), Short(0xC1, 0),
                                             Short(0xB1, 10, 64), Short(0x91, 62, 100)};
        EXPECT_EQ(channel2, expected2);
        EXPECT_EQ(ShortsOnChannel(9),
                  (std::vector<std::uint32_t>{Short(0xC9, 0), Short(0x99, 36, 100)}));
        // Channels nobody set get nothing of the kind.
        EXPECT_TRUE(ShortsOnChannel(4).empty());
        song.Stop();
    }
}

TEST_F(SongChange, ThePianosProgramIsPutBackBeforeASong) {
    {
        // The piano: a player of its own on the same output, sending through it.
        MidiPlay piano;
        ASSERT_EQ(piano.OpenPorts(), 0);
        piano.SendShort(0, Short(0xC0, 19));
        piano.ClosePorts();
    }
    ASSERT_EQ(song.Load(File(Song(Event(0, {0x90, 60, 100})))), 0);
    out.Log().Clear();
    ASSERT_EQ(song.Play(OnDevice(std::nullopt)).outcome, PlayResult::Outcome::Started);
    time.Advance(20);
    EXPECT_EQ(ShortsOnChannel(0),
              (std::vector<std::uint32_t>{Short(0xC0, 0), Short(0x90, 60, 100)}));
    // Another output never heard the piano.
    song.Stop();
    out.Log().Clear();
    ASSERT_EQ(song.Play(OnDevice(1)).outcome, PlayResult::Outcome::Started);
    time.Advance(20);
    EXPECT_EQ(ShortsOnChannel(0), (std::vector<std::uint32_t>{Short(0x90, 60, 100)}));
}

TEST_F(SongChange, TheNextSongTakesTheOpenPortsAndEndsTheSoundingNotes) {
    ASSERT_EQ(song.Load(File(Song(Cat({Event(0, {0x90, 60, 100}), Event(0, {0x93, 50, 90}),
                                       Event(1000, {0x80, 60, 0})})))),
              0);
    ASSERT_EQ(song.Play(OnDevice(0)).outcome, PlayResult::Outcome::Started);
    time.Advance(500);
    out.Log().Clear();
    // A file that does not load changes nothing: the song plays on, on its ports.
    EXPECT_EQ(song.LoadNext(File(Bytes(50, 'x'))), 1);
    EXPECT_TRUE(song.IsPlaying());
    ASSERT_EQ(song.LoadNext(File(Song(Event(0, {0x91, 70, 100})))), 0);
    EXPECT_FALSE(song.IsPlaying());
    EXPECT_EQ(time.PendingCount(), 0u);
    EXPECT_EQ(out.Device(0).OpenHandles(), 1);
    const std::vector<CapturedEvent> ended = out.Log().Events();
    ASSERT_EQ(ended.size(), 2u);
    for (const CapturedEvent& e : ended) {
        EXPECT_EQ(e.kind, CaptureKind::Short) << e;
        EXPECT_EQ(e.dwDue, kStart + 500) << e; // not ahead of a note-on waiting for its time
    }
    EXPECT_EQ(ended[0].dwMsg, Short(0x80, 60));
    EXPECT_EQ(ended[1].dwMsg, Short(0x83, 50));

    ASSERT_EQ(song.Play(OnDevice(0)).outcome, PlayResult::Outcome::Started);
    time.Advance(20);
    EXPECT_TRUE(Events(CaptureKind::Open).empty());
    EXPECT_TRUE(Events(CaptureKind::Reset).empty());
    EXPECT_TRUE(Events(CaptureKind::Close).empty());
    const auto shorts = Events(CaptureKind::Short);
    ASSERT_FALSE(shorts.empty());
    EXPECT_EQ(shorts.back().dwMsg, Short(0x91, 70, 100));
    EXPECT_EQ(shorts.back().nOpen, 1u);
    song.Stop();
    EXPECT_EQ(out.Device(0).OpenHandles(), 0);
}

// Kept ports close as ports always have when the next song does not play on them.
TEST_F(SongChange, KeptPortsCloseWhenNotPlayedOn) {
    enum class Then { Stop, Release, OtherDevice, Destroy };
    for (const Then then : {Then::Stop, Then::Release, Then::OtherDevice, Then::Destroy}) {
        std::optional<LibSMIDI> holder(std::in_place);
        ASSERT_EQ(holder->Load(File(Song(Event(0, {0x90, 60, 100})))), 0);
        ASSERT_EQ(holder->Play(OnDevice(0)).outcome, PlayResult::Outcome::Started);
        time.Advance(100);
        ASSERT_EQ(holder->LoadNext(File(Song(Event(0, {0x90, 61, 100})))), 0);
        ASSERT_EQ(out.Device(0).OpenHandles(), 1);
        switch (then) {
        case Then::Stop:
            holder->Stop();
            break;
        case Then::Release:
            holder->Release();
            break;
        case Then::OtherDevice:
            ASSERT_EQ(holder->Play(OnDevice(1)).outcome, PlayResult::Outcome::Started);
            EXPECT_EQ(out.Device(1).OpenHandles(), 1);
            break;
        case Then::Destroy:
            holder.reset();
            break;
        }
        EXPECT_EQ(out.Device(0).OpenHandles(), 0) << int(then);
        if (holder) holder->Stop();
        EXPECT_EQ(out.Device(1).OpenHandles(), 0);
        EXPECT_EQ(time.PendingCount(), 0u);
    }
}
// The window's reader runs its events while a large file is read, and they may open and play
// another song on the same holder; the song read last is then the one held, and nothing of the
// other is left sounding or waiting.
TEST_F(SongChange, ASongOpenedWhileAnotherIsReadGivesWayToIt) {
    for (const bool bNext : {false, true}) {
        out.Log().Clear();
        LibSMIDI holder;
        ASSERT_EQ(holder.Load(File(Song(Event(0, {0x90, 59, 100})))), 0);
        ASSERT_EQ(holder.Play(OnDevice(0)).outcome, PlayResult::Outcome::Started);
        time.Advance(100);
        const std::filesystem::path between = File(Song(Event(0, {0x90, 61, 100})));
        int nReads = 0;
        holder.m_fnReadSongFile = [&](MidiFile& file, const std::filesystem::path& path) {
            if (++nReads == 1) {
                EXPECT_EQ(holder.Load(between), 0);
                EXPECT_EQ(holder.Play(OnDevice(0)).outcome, PlayResult::Outcome::Started);
                time.Advance(100);
            }
            return file.Load(path);
        };
        const std::filesystem::path last = File(Song(Event(0, {0x92, 62, 100})));
        ASSERT_EQ(bNext ? holder.LoadNext(last) : holder.Load(last), 0) << bNext;
        EXPECT_EQ(nReads, 2);
        EXPECT_FALSE(holder.IsPlaying());
        EXPECT_EQ(time.PendingCount(), 0u) << bNext;
        // Both earlier notes ended: by a note-off, or by the reset of a port that closed.
        const std::vector<CapturedEvent> log = out.Log().Events();
        for (const std::uint8_t uKey : {59, 61}) {
            const auto on = std::find_if(log.begin(), log.end(), [&](const CapturedEvent& e) {
                return e.kind == CaptureKind::Short && e.dwMsg == Short(0x90, uKey, 100);
            });
            ASSERT_NE(on, log.end()) << int(uKey);
            EXPECT_TRUE(std::any_of(on, log.end(),
                                    [&](const CapturedEvent& e) {
                                        return e.kind == CaptureKind::Reset ||
                                               (e.kind == CaptureKind::Short &&
                                                e.dwMsg == Short(0x80, uKey));
                                    }))
                << "key " << int(uKey) << (bNext ? " (next)" : "");
        }
        holder.m_fnReadSongFile = nullptr;
        ASSERT_EQ(holder.Play(OnDevice(0)).outcome, PlayResult::Outcome::Started);
        time.Advance(20);
        const auto shorts = Events(CaptureKind::Short);
        ASSERT_FALSE(shorts.empty());
        EXPECT_EQ(shorts.back().dwMsg, Short(0x92, 62, 100)) << bNext;
        holder.Release();
        EXPECT_EQ(out.Device(0).OpenHandles(), 0) << bNext;
    }
}
} // namespace
