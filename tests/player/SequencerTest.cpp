// The sequencer on the virtual clock and timer, sending into capture devices: exact and fast.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "../midi/MidiBytes.h"
#include "CaptureDevice.h"
#include "LibSMIDI.h"
#include "ServiceOverrides.h"
#include "VirtualTime.h"

using platform::CapturedEvent;
using platform::CaptureKind;

namespace {
// The virtual clock's reading when a test begins: an ordinary one, and one a second short of the
// 32-bit millisecond clock's wrap, 49.7 days after the machine started.
constexpr std::uint32_t kUsualStart = 5000;
constexpr std::uint32_t kStartBeforeWrap = 0xFFFFFFFFu - 1000;

std::uint32_t Short(std::uint8_t status, std::uint8_t d1, std::uint8_t d2 = 0) {
    return status | (std::uint32_t(d1) << 8) | (std::uint32_t(d2) << 16);
}

bool IsVolume(std::uint32_t msg) {
    return (msg & 0xF0) == 0xB0 && ((msg >> 8) & 0xFF) == 7;
}

// A song at division 1000 and 60 quarter notes per minute, so one tick is one millisecond.
Bytes Song(std::initializer_list<Bytes> tracks) {
    Bytes out = Header(1, std::uint16_t(tracks.size()), 1000);
    bool first = true;
    for (const Bytes& events : tracks) {
        out = Cat({out, TrackWithEnd(first ? Cat({TempoEvent(0, 1'000'000), events}) : events)});
        first = false;
    }
    return out;
}

struct Rig : ::testing::TestWithParam<std::uint32_t> {
    const std::uint32_t kStart = GetParam();
    platform::VirtualTime time{kStart};
    platform::CaptureMidiOut out{2};
    LibSMIDI song;
    std::optional<TempMidiFile> file;

    void Load(const Bytes& bytes) {
        file.emplace(bytes);
        ASSERT_EQ(song.Load(file->Path()), 0);
    }
    MidiPlay& Play() { return *song.m_pPlay; }

    // Short messages sent, without the volume messages the player sends of its own.
    std::vector<CapturedEvent> Notes() const {
        std::vector<CapturedEvent> result;
        for (const CapturedEvent& e : out.Log().Sent())
            if (e.kind == CaptureKind::Short && !IsVolume(e.dwMsg)) result.push_back(e);
        return result;
    }
    std::vector<std::uint32_t> NoteMessages() const {
        std::vector<std::uint32_t> result;
        for (const CapturedEvent& e : Notes())
            result.push_back(e.dwMsg);
        return result;
    }
    std::vector<std::uint32_t> VolumeMessages() const {
        std::vector<std::uint32_t> result;
        for (const CapturedEvent& e : out.Log().Sent())
            if (e.kind == CaptureKind::Short && IsVolume(e.dwMsg)) result.push_back(e.dwMsg);
        return result;
    }
    // Runs the clock until the song has run out (no timer pending) or the limit passes.
    void PlayToEnd(std::uint32_t limitMs = 600'000) {
        for (std::uint32_t t = 0; t < limitMs && time.PendingCount() > 0; t += 20)
            time.Advance(20);
    }
};

TEST_P(Rig, StartAtZeroSendsTimeZeroEventsWithTheFirstTick) {
    Load(Song({Cat({Event(0, {0xC0, 5}), Event(0, {0x90, 60, 100}), Event(100, {0x80, 60, 0})})}));
    ASSERT_EQ(Play().Start(), 0);
    EXPECT_TRUE(song.IsPlaying());
    EXPECT_TRUE(Notes().empty()); // no chase step runs at position 0
    EXPECT_EQ(VolumeMessages().size(), 16u);
    time.Advance(20);
    const auto sent = Notes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].dwMsg, Short(0xC0, 5));
    EXPECT_EQ(sent[1].dwMsg, Short(0x90, 60, 100));
    EXPECT_EQ(sent[1].dwTime, kStart + 20);
    EXPECT_EQ(sent[1].nDevice, platform::CaptureMidiOut::kMapper);
    EXPECT_EQ(song.GetPosition(), 20u);
}

TEST_P(Rig, StartInTheMiddleChasesProgramsAndSysExInTwentyMsSteps) {
    Load(Song({Cat({Event(10, {0x90, 50, 100}), // a note before the start: dropped
                    Event(0, {0xB0, 0, 1}),     // bank select before the start: chased
                    Event(20, {0xC1, 7}),       // 30 ms: chased
                    Event(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}), // 30 ms sysex: chased
                    Event(12, {0xC2, 9}),          // 42 ms: after the last step (40), by the tick
                    Event(3, {0xC3, 11}),          // 45 ms: by the first tick
                    Event(0, {0x93, 64, 90})})})); // 45 ms note: by the first tick
    Play().SetPosition(50);
    ASSERT_EQ(Play().Start(), 0);
    std::vector<std::uint32_t> chased;
    bool sawSysEx = false;
    for (const CapturedEvent& e : out.Log().Sent()) {
        if (e.kind == CaptureKind::Long) sawSysEx = e.data == Bytes{0xF0, 0x7E, 0x7F, 0xF7};
        if (e.kind == CaptureKind::Short && !IsVolume(e.dwMsg)) chased.push_back(e.dwMsg);
    }
    EXPECT_EQ(chased, (std::vector<std::uint32_t>{Short(0xB0, 0, 1), Short(0xC1, 7)}));
    EXPECT_TRUE(sawSysEx);
    out.Log().Clear();
    time.Advance(20);
    EXPECT_EQ(NoteMessages(),
              (std::vector<std::uint32_t>{Short(0xC2, 9), Short(0xC3, 11), Short(0x93, 64, 90)}));
    EXPECT_EQ(song.GetPosition(), 70u);
}

TEST_P(Rig, TracksAreSentOneAfterAnotherWithinATick) {
    Load(Song({Cat({Event(10, {0x90, 1, 1}), Event(5, {0x90, 2, 1})}), Event(5, {0x91, 3, 1})}));
    Play().Start();
    time.Advance(20);
    EXPECT_EQ(NoteMessages(), (std::vector<std::uint32_t>{Short(0x90, 1, 1), Short(0x90, 2, 1),
                                                          Short(0x91, 3, 1)}));
}

TEST_P(Rig, PitchBendIsNeverSentAndDoesNotHoldUpTheTrack) {
    Load(Song({Cat({Event(0, {0xE0, 0x00, 0x50}), Event(0, {0xA0, 60, 30}), Event(30, {0xE0, 0, 0}),
                    Event(0, {0xD0, 40}), Event(0, {0xB0, 11, 90})})}));
    Play().Start();
    time.Advance(60);
    EXPECT_EQ(NoteMessages(), (std::vector<std::uint32_t>{Short(0xA0, 60, 30), Short(0xD0, 40),
                                                          Short(0xB0, 11, 90)}));
}

TEST_P(Rig, TempoScalesTheSongClock) {
    // A one-minute song: the end comes after 30 s at 200 % and after 120 s at 50 %.
    for (const auto& [tempo, realMs] : {std::pair{200, 30'000u}, std::pair{50, 120'000u}}) {
        Load(Song({Event(60'000, {0x90, 60, 1})}));
        Play().SetTempo(std::uint16_t(tempo));
        const std::uint32_t begin = time.Now();
        Play().Start();
        PlayToEnd();
        const std::uint32_t elapsed = time.Now() - begin;
        EXPECT_GE(elapsed, realMs) << tempo;
        EXPECT_LE(elapsed, realMs + 40) << tempo;
        EXPECT_TRUE(song.IsPlaying()); // run out, still playing until the owner stops it
        EXPECT_GT(song.GetPosition(), song.GetLength());
    }
}

TEST_P(Rig, TempoChangeWhilePlayingKeepsThePosition) {
    Load(Song({Event(200'000, {0x90, 60, 1})}));
    Play().Start();
    time.Advance(60'000);
    ASSERT_EQ(song.GetPosition(), 60'000u);
    song.SetTempo(200);
    EXPECT_EQ(Play().m_wTempo, 200);
    time.Advance(20);
    EXPECT_EQ(song.GetPosition(), 60'040u);
    time.Advance(1000);
    EXPECT_EQ(song.GetPosition(), 62'040u);
    song.SetTempo(50);
    time.Advance(1000);
    EXPECT_EQ(song.GetPosition(), 62'540u);
}

TEST_P(Rig, TempoChangesBetweenTicksLoseNoSongTime) {
    // As when an arrow key is held on the tempo slider: a change every few milliseconds, most
    // of them between two ticks, for three seconds.
    struct Case {
        std::uint32_t everyMs;
        std::uint16_t tempo;
    };
    for (const auto& [everyMs, tempo] :
         {Case{10, 120}, Case{7, 120}, Case{13, 75}, Case{30, 200}}) {
        Load(Song({Event(200'000, {0x90, 60, 1})}));
        Play().SetTempo(tempo);
        const std::uint32_t begin = time.Now();
        Play().Start();
        for (std::uint32_t elapsed = 0; elapsed + everyMs <= 3000; elapsed += everyMs) {
            time.Advance(everyMs);
            Play().SetTempo(tempo);
        }
        ASSERT_TRUE(time.FireNext()); // a tick reads the clock
        const double exact = (time.Now() - begin) * tempo / 100.0;
        EXPECT_NEAR(double(song.GetPosition()), exact, 1.0) << everyMs << " ms, " << tempo << " %";
        song.Stop();
    }
}

TEST_P(Rig, TempoIsClamped) {
    Load(Song({}));
    const std::pair<int, int> cases[] = {{10, 50},   {49, 50},   {50, 50},
                                         {200, 200}, {250, 200}, {0, 50}};
    for (const auto& [given, stored] : cases) {
        Play().SetTempo(std::uint16_t(given));
        EXPECT_EQ(Play().m_wTempo, stored) << given;
    }
}

// What a receiver's channels hold, built from the messages that reached it: enough to compare
// two ways of arriving at the same position.
struct ReceiverModel {
    struct Channel {
        int program = -1, bankMsb = -1, bankLsb = -1;
        std::array<int, 128> controllers;
        std::array<int, 4> select{-1, -1, -1, -1}; // RPN msb, lsb, NRPN msb, lsb
        bool nrpnSelected = false;
        std::map<std::tuple<bool, int, int>, std::pair<int, int>> parameters;
        Channel() {
            controllers.fill(-1);
            controllers[64] = controllers[66] = 0; // pedals up, as after a reset
        }
        bool operator==(const Channel&) const = default;
        // What a General MIDI receiver holds where nothing set a value since its power-on or
        // reset: two channels that differ only there sound the same.
        Channel AtPowerOn() const {
            Channel c = *this;
            for (int* value : {&c.program, &c.bankMsb, &c.bankLsb})
                if (*value < 0) *value = 0;
            for (std::size_t n = 0; n < c.controllers.size(); ++n) {
                if (c.controllers[n] >= 0) continue;
                const bool centred = n == 8 || n == 10 || (n >= 71 && n <= 79);
                c.controllers[n] = centred ? 64 : n == 11 ? 127 : n == 91 ? 40 : 0;
            }
            return c;
        }
    };
    std::map<int, std::array<Channel, 16>> devices;

    void Apply(const CapturedEvent& e) {
        auto& channels = devices[e.nDevice];
        if (e.kind == CaptureKind::Long && e.data.size() > 4 && e.data[1] == 0x7E &&
            e.data[3] == 0x09)
            channels = {}; // GM System On
        if (e.kind == CaptureKind::Reset)
            for (Channel& c : channels)
                c.controllers[64] = c.controllers[66] = 0;
        if (e.kind != CaptureKind::Short) return;
        Channel& c = channels[e.dwMsg & 0x0F];
        const int d1 = (e.dwMsg >> 8) & 0xFF, d2 = (e.dwMsg >> 16) & 0xFF;
        if ((e.dwMsg & 0xF0) == 0xC0) {
            c.program = d1;
            c.bankMsb = c.controllers[0];
            c.bankLsb = c.controllers[32];
        }
        if ((e.dwMsg & 0xF0) != 0xB0) return;
        c.controllers[d1] = d2;
        if (d1 >= 98 && d1 <= 101) {
            c.select[std::size_t(d1 >= 100 ? 101 - d1 : 2 + 99 - d1)] = d2;
            c.nrpnSelected = d1 < 100;
            c.controllers[d1] = -1; // kept in select
        }
        if (d1 == 121) {
            c.controllers[121] = -1;
            c.controllers[1] = 0;
            c.controllers[11] = 127;
            for (int pedal = 64; pedal <= 67; ++pedal)
                c.controllers[std::size_t(pedal)] = 0;
            c.select = {127, 127, 127, 127};
        }
        if (d1 == 6 || d1 == 38) {
            c.controllers[d1] = -1; // kept in the parameter
            const std::size_t pair = c.nrpnSelected ? 2 : 0;
            auto& value = c.parameters[{c.nrpnSelected, c.select[pair], c.select[pair + 1]}];
            (d1 == 6 ? value.first : value.second) = d2;
        }
    }
};

// A song that sets programs, banks, controllers and parameters before 1 s and changes some of
// them after; the second track, on the second port, begins with a reset.
Bytes StatefulSong() {
    Bytes first =
        Cat({Event(0, {0xB0, 0, 1}), Event(0, {0xB0, 32, 2}), Event(0, {0xC0, 5}),
             Event(0, {0xB0, 0, 3}), // waits for the next program change
             Event(100, {0xB0, 10, 20}), Event(0, {0xB0, 7, 50}), Event(0, {0xB0, 91, 70}),
             Event(100, {0xB0, 11, 90}), Event(0, {0x90, 60, 100}), Event(0, {0xE0, 0, 80}),
             // pitch-bend range 12, then a non-registered parameter left selected
             Event(100, {0xB0, 101, 0}), Event(0, {0xB0, 100, 0}), Event(0, {0xB0, 6, 12}),
             Event(0, {0xB0, 38, 0}), Event(100, {0xB0, 99, 1}), Event(0, {0xB0, 98, 8}),
             Event(0, {0xB0, 6, 40}),
             // channel 2: reset all controllers keeps the pan, then a pedal
             Event(0, {0xB2, 1, 64}), Event(0, {0xB2, 10, 100}), Event(200, {0xB2, 121, 0}),
             Event(100, {0xB2, 64, 127})});
    for (int v = 0; v < 128; ++v) // a sweep on channel 3
        first = Cat({first, Event(1, {0xB3, 74, std::uint8_t(v)})});
    // After the start position: a new pan, bank and program, and a sweep down.
    first = Cat({first, Event(500, {0xB0, 10, 30}), Event(0, {0xB0, 0, 9}), Event(0, {0xC0, 6}),
                 Event(0, {0xB0, 6, 41}), Event(0, {0xB3, 74, 0}), Event(0, {0xB2, 64, 0})});
    const Bytes second =
        Cat({NameEvent(0, "10 Strings"), Event(0, {0xB1, 10, 5}), Event(0, {0xC1, 33}),
             Event(30, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), // wipes pan and program
             Event(70, {0xB1, 11, 50}), Event(1000, {0xB1, 11, 60})});
    return Song({first, second});
}

TEST_P(Rig, StartAnywhereLeavesTheReceiversAsPlayingFromZeroDoes) {
    constexpr std::uint32_t kAt = 1000;
    const auto useTwoPorts = [&] {
        Play().m_nDevices = 2;
        Play().m_aDeviceId = {0, 1, 0, 0};
    };
    // From 0 to the tick just after kAt.
    Load(StatefulSong());
    useTwoPorts();
    Play().Start();
    time.Advance(kAt + 20);
    ReceiverModel played;
    for (const CapturedEvent& e : out.Log().Events())
        played.Apply(e);
    song.Stop();
    ASSERT_FALSE(played.devices[0][0].parameters.empty());

    // The same position reached by a start there, after plays and pauses elsewhere, each
    // applied to the same receivers in turn.
    const std::vector<std::vector<std::uint32_t>> histories = {{}, {2500}, {2500, 300}, {kAt}};
    for (const auto& history : histories) {
        Load(StatefulSong());
        out.Log().Clear();
        for (const std::uint32_t at : history) {
            useTwoPorts();
            Play().SetPosition(at);
            Play().Start();
            time.Advance(60);
            Play().Pause();
        }
        useTwoPorts();
        Play().SetPosition(kAt);
        Play().Start();
        time.Advance(20);
        ReceiverModel started;
        for (const CapturedEvent& e : out.Log().Events())
            started.Apply(e);
        for (const int device : {0, 1})
            for (int c = 0; c < 16; ++c)
                EXPECT_TRUE(started.devices[device][std::size_t(c)] ==
                            played.devices[device][std::size_t(c)])
                    << "device " << device << ", channel " << c << ", after " << history.size()
                    << " other starts";
        song.Stop();
    }

    // The same position reached by a move of the song playing elsewhere, on its open ports: the
    // receivers are not reset, so what the song's reset would have cleared is put back to where
    // a reset leaves it.
    for (const std::uint32_t from : {0u, 300u, 2500u}) {
        Load(StatefulSong());
        out.Log().Clear();
        useTwoPorts();
        Play().SetPosition(from);
        Play().Start();
        time.Advance(60);
        Play().MoveTo(kAt);
        time.Advance(20);
        ReceiverModel moved;
        for (const CapturedEvent& e : out.Log().Events()) {
            EXPECT_TRUE(e.kind != CaptureKind::Close && e.kind != CaptureKind::Reset) << from;
            moved.Apply(e);
        }
        for (const int device : {0, 1})
            for (int c = 0; c < 16; ++c)
                EXPECT_TRUE(moved.devices[device][std::size_t(c)].AtPowerOn() ==
                            played.devices[device][std::size_t(c)].AtPowerOn())
                    << "device " << device << ", channel " << c << ", moved from " << from;
        song.Stop();
    }
}

TEST_P(Rig, TheChaseSendsTheStateNotTheHistory) {
    Load(StatefulSong());
    Play().m_nDevices = 2;
    Play().m_aDeviceId = {0, 1, 0, 0};
    Play().SetPosition(1000);
    Play().Start();
    std::vector<std::uint32_t> chased;
    for (const CapturedEvent& e : out.Log().Sent())
        if (e.kind == CaptureKind::Short && !IsVolume(e.dwMsg)) chased.push_back(e.dwMsg);
    // The sweep of 128 values goes out as its last; no note, pitch bend, file volume or reset
    // of all controllers is replayed, and channel 1's pan died with the reset.
    const auto count = [&](auto predicate) {
        return std::count_if(chased.begin(), chased.end(), predicate);
    };
    EXPECT_EQ(count([](std::uint32_t m) { return (m & 0xFFFF) == 0x4AB3; }), 1);
    EXPECT_EQ(std::count(chased.begin(), chased.end(), Short(0xB3, 74, 127)), 1);
    EXPECT_EQ(count([](std::uint32_t m) { return (m & 0xF0) == 0x90 || (m & 0xF0) == 0xE0; }), 0);
    EXPECT_EQ(count([](std::uint32_t m) { return (m & 0xFFF0) == 0x79B0; }), 0);
    EXPECT_EQ(std::count(chased.begin(), chased.end(), Short(0xB1, 10, 5)), 0);
    EXPECT_EQ(std::count(chased.begin(), chased.end(), Short(0xC1, 33)), 0);
    EXPECT_EQ(std::count(chased.begin(), chased.end(), Short(0xB1, 11, 50)), 1);
    EXPECT_LE(chased.size(), 40u);
    // The bank goes with its program; the bank select after it follows the program change.
    const auto at = [&](std::uint32_t m) {
        return std::find(chased.begin(), chased.end(), m) - chased.begin();
    };
    EXPECT_LT(at(Short(0xB0, 0, 1)), at(Short(0xB0, 32, 2)));
    EXPECT_LT(at(Short(0xB0, 32, 2)), at(Short(0xC0, 5)));
    EXPECT_LT(at(Short(0xC0, 5)), at(Short(0xB0, 0, 3)));
    EXPECT_LT(at(Short(0xB0, 0, 3)), std::ptrdiff_t(chased.size()));
}

TEST_P(Rig, WhatAnEarlierStartSetLaterInTheSongIsPutBackByTheChase) {
    // Set only after 1 s: modulation, reverb send, a bank and a program.
    Load(Song({Cat({Event(0, {0x90, 60, 1}), Event(1500, {0xB0, 1, 100}), Event(0, {0xB0, 91, 90}),
                    Event(0, {0xB5, 0, 5}), Event(0, {0xC5, 7})})}));
    Play().SetPosition(500);
    Play().Start();
    EXPECT_TRUE(NoteMessages().empty()); // nothing set yet, nothing to put back
    Play().Stop();
    Play().Start();
    time.Advance(2000);
    Play().Pause();
    out.Log().Clear();
    Play().SetPosition(500);
    Play().Start();
    // Back to where a receiver starts.
    EXPECT_EQ(NoteMessages(),
              (std::vector<std::uint32_t>{Short(0xB0, 1, 0), Short(0xB0, 91, 40), Short(0xB5, 0, 0),
                                          Short(0xB5, 32, 0), Short(0xC5, 0)}));
}

TEST_P(Rig, PauseKeepsThePositionAndStartResumesWithAChase) {
    Load(Song({Cat({Event(12'340, {0xC0, 1}), Event(1, {0xC0, 2}), Event(100, {0x90, 60, 1})})}));
    Play().SetPosition(12'345);
    Play().Start();
    Play().Pause();
    EXPECT_FALSE(song.IsPlaying());
    EXPECT_EQ(song.GetPosition(), 12'345u);
    EXPECT_EQ(time.PendingCount(), 0u);
    out.Log().Clear();
    Play().Start(); // resumes at 12 345: the chase replays up to 12 340
    EXPECT_EQ(NoteMessages(), (std::vector<std::uint32_t>{Short(0xC0, 1)}));
    time.Advance(20);
    EXPECT_EQ(song.GetPosition(), 12'365u);
    EXPECT_EQ(NoteMessages(), (std::vector<std::uint32_t>{Short(0xC0, 1), Short(0xC0, 2)}));
}

TEST_P(Rig, AMoveEndsTheSoundingNotesAndGoesOnFromThereEvenAfterTheSongRanOut) {
    Load(Song({Cat({Event(0, {0x90, 60, 100}), Event(300, {0x90, 62, 100}),
                    Event(100, {0x80, 62, 0}), Event(100, {0x80, 60, 0})})}));
    Play().Start();
    time.Advance(20);
    out.Log().Clear();
    Play().MoveTo(350); // into note 62, whose note-on is not replayed
    EXPECT_EQ(song.GetPosition(), 350u);
    EXPECT_EQ(NoteMessages(), (std::vector<std::uint32_t>{Short(0x80, 60)}));
    time.Advance(120);
    EXPECT_EQ(NoteMessages(), (std::vector<std::uint32_t>{Short(0x80, 60), Short(0x80, 62)}));
    time.Advance(1000); // run out: no tick is left
    ASSERT_EQ(time.PendingCount(), 0u);
    ASSERT_TRUE(song.IsPlaying());
    out.Log().Clear();
    Play().MoveTo(0);
    EXPECT_EQ(time.PendingCount(), 1u);
    time.Advance(20);
    EXPECT_EQ(NoteMessages(), (std::vector<std::uint32_t>{Short(0x90, 60, 100)}));
    EXPECT_EQ(out.Mapper().OpenHandles(), 1);
    // Stopped, a move only sets where the next start begins.
    song.Stop();
    out.Log().Clear();
    Play().MoveTo(300);
    EXPECT_FALSE(song.IsPlaying());
    EXPECT_TRUE(out.Log().Events().empty());
    Play().Start();
    time.Advance(20);
    EXPECT_EQ(NoteMessages(), (std::vector<std::uint32_t>{Short(0x90, 62, 100)}));
}

TEST_P(Rig, StopClosesAndResetsThePortsAndRewinds) {
    Load(Song({Event(50, {0x90, 60, 1})}));
    Play().Start();
    time.Advance(200); // well past the end: run out
    EXPECT_EQ(time.PendingCount(), 0u);
    EXPECT_TRUE(song.IsPlaying());
    out.Log().Clear();
    song.Stop();
    EXPECT_FALSE(song.IsPlaying());
    EXPECT_EQ(song.GetPosition(), 0u);
    const auto events = out.Log().Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, CaptureKind::Reset);
    EXPECT_EQ(events[1].kind, CaptureKind::Close);
    EXPECT_EQ(out.Mapper().OpenHandles(), 0);
    // Stop on a stopped song only rewinds.
    Play().SetPosition(5000);
    song.Stop();
    EXPECT_EQ(song.GetPosition(), 0u);
}

TEST_P(Rig, SecondStartChangesNothing) {
    Load(Song({Event(500, {0x90, 60, 1})}));
    ASSERT_EQ(Play().Start(), 0);
    time.Advance(100);
    const auto before = out.Log().Events().size();
    EXPECT_EQ(Play().Start(), 0);
    EXPECT_EQ(out.Log().Events().size(), before);
    EXPECT_EQ(time.PendingCount(), 1u);
}

TEST_P(Rig, KeyOffsetTransposesMelodicNotesAndNoteOffsFollowTheirNoteOn) {
    Load(Song({Cat({Event(0, {0x90, 125, 100}), Event(10, {0x80, 125, 64}), // +5 clamps to 127
                    Event(0, {0x99, 36, 100}), Event(10, {0x89, 36, 0}),    // rhythm: untouched
                    Event(0, {0x90, 60, 100}),                              // sent as 65
                    Event(40, {0x80, 60, 0}), Event(0, {0x90, 60, 100}),    // after the change
                    Event(10, {0x80, 70, 0}),      // no note-on sent: as is
                    Event(0, {0x90, 64, 0}),       // velocity 0, no note-on sent: as is
                    Event(0, {0xA0, 60, 10})})})); // pressure: untouched
    Play().SetKeyOffset(5);
    Play().Start();
    time.Advance(20);
    Play().SetKeyOffset(-12);
    time.Advance(60);
    EXPECT_EQ(NoteMessages(), (std::vector<std::uint32_t>{
                                  Short(0x90, 127, 100), Short(0x80, 127, 64), Short(0x99, 36, 100),
                                  Short(0x89, 36, 0), Short(0x90, 65, 100), Short(0x80, 65, 0),
                                  Short(0x90, 48, 100), Short(0x80, 70, 0), Short(0x90, 64, 0),
                                  Short(0xA0, 60, 10)}));
    const std::int16_t low[] = {-12, -13, -100};
    for (const std::int16_t offset : low) {
        Play().SetKeyOffset(offset);
        EXPECT_EQ(Play().SendChannelEvent({0, 0, Short(0x91, 5, 1)}, 0), 0);
        EXPECT_EQ(Notes().back().dwMsg, Short(0x91, 0, 1)) << offset;
    }
}

TEST_P(Rig, EitherFormOfNoteEndSwitchesOffThePitchTheNoteWasSentWith) {
    // Most files end notes with a note-on of velocity 0; it must follow its note-on like a
    // note-off does when the key moves while the note sounds.
    const std::pair<std::uint8_t, std::uint8_t> ends[] = {{0x90, 0}, {0x80, 64}, {0x91, 0}};
    for (const auto& [status, velocity] : ends) {
        const auto on = std::uint8_t(0x90 | (status & 0x0F));
        Load(Song({Cat({Event(0, {on, 60, 90}), Event(40, {status, 60, velocity}),
                        Event(0, {on, 60, 90}), Event(10, {status, 60, velocity})})}));
        out.Log().Clear();
        Play().Start();
        time.Advance(20);
        Play().SetKeyOffset(4);
        time.Advance(40);
        EXPECT_EQ(NoteMessages(),
                  (std::vector<std::uint32_t>{Short(on, 60, 90), Short(status, 60, velocity),
                                              Short(on, 64, 90), Short(status, 64, velocity)}))
            << int(status);
        song.Stop();
        Play().SetKeyOffset(0);
    }
}

TEST_P(Rig, AChannelMessageWithAStatusByteInADataPositionIsNeverSent) {
    Load(Song({Cat({Event(0, {0x90, 60, 0xFF}),    // would be a System Reset at the receiver
                    Event(0, {0x90, 0x80, 90}),    // note 0x80
                    Event(0, {0xB0, 10, 0xF7}),    // controller value
                    Event(0, {0xB0, 0x85, 1}),     // controller number
                    Event(0, {0xC0, 0x90}),        // program
                    Event(0, {0xD0, 0xA0}),        // channel pressure
                    Event(0, {0xA0, 60, 0x81}),    // key pressure
                    Event(0, {0xB0, 11, 100}),     // sound: sent
                    Event(10, {0x80, 60, 0})})})); // the dropped note left nothing sounding
    struct Call {
        int note, velocity;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    Play().SetNoteCallback(
        [](void* data, int, int, int note, int velocity) {
            static_cast<std::vector<Call>*>(data)->push_back({note, velocity});
            return 0;
        },
        &calls);
    Play().SetKeyOffset(2);
    Play().Start();
    time.Advance(20);
    EXPECT_EQ(NoteMessages(),
              (std::vector<std::uint32_t>{Short(0xB0, 11, 100), Short(0x80, 60, 0)}));
    EXPECT_EQ(calls, (std::vector<Call>{{60, 0}}));
    for (const CapturedEvent& e : out.Log().Sent())
        EXPECT_EQ(e.dwMsg & 0x808000u, 0u) << std::hex << e.dwMsg;

    // Nor does the chase take anything from such a message.
    song.Stop();
    out.Log().Clear();
    Play().SetPosition(100);
    Play().Start();
    EXPECT_EQ(NoteMessages(), (std::vector<std::uint32_t>{Short(0xB0, 11, 100)}));
}

TEST_P(Rig, GsRhythmPartIsNotTransposed) {
    Load(Song(
        {Cat({Event(0, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x02, 0x17, 0xF7}),
              Event(0, {0x91, 40, 100}), Event(0, {0x92, 40, 100})})}));
    Play().SetKeyOffset(3);
    Play().Start();
    time.Advance(20);
    EXPECT_EQ(NoteMessages(),
              (std::vector<std::uint32_t>{Short(0x91, 40, 100), Short(0x92, 43, 100)}));
}

TEST_P(Rig, FileVolumesAreReplacedByThePlayersOwn) {
    Load(Song({Cat({Event(0, {0xB0, 7, 20}), Event(0, {0xB0, 39, 20}), Event(0, {0xB0, 11, 20}),
                    Event(0, {0xB0, 10, 64})}),
               Cat({NameEvent(0, "Melody"), Event(0, {0x92, 60, 1})})}));
    // Set while stopped: nothing is sent until Start.
    Play().SetMelodyVolume(101);
    Play().SetAccompVolume(200);
    EXPECT_EQ(Play().m_wAccompVolume, 127);
    EXPECT_TRUE(out.Log().Events().empty());
    Play().Start();
    std::vector<std::uint32_t> expected;
    for (int c = 0; c < 16; ++c)
        expected.push_back(Short(std::uint8_t(0xB0 + c), 7, c == 2 ? 101 : 127));
    EXPECT_EQ(VolumeMessages(), expected);
    time.Advance(20);
    EXPECT_EQ(NoteMessages(), (std::vector<std::uint32_t>{Short(0xB0, 11, 20), Short(0xB0, 10, 64),
                                                          Short(0x92, 60, 1)}));
    out.Log().Clear();
    Play().SetMelodyVolume(126); // while playing: only the melody channel
    EXPECT_EQ(VolumeMessages(), (std::vector<std::uint32_t>{Short(0xB2, 7, 126)}));
    out.Log().Clear();
    Play().SetAccompVolume(50);
    EXPECT_EQ(VolumeMessages().size(), 15u);
}

TEST_P(Rig, ThePlayersVolumeHasTheLastWordAfterTheSongsReset) {
    // GM System On at 0 on the first port, a GS reset at 500 ms on the second.
    const Bytes bytes = Song(
        {Cat({Event(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), Event(0, {0x90, 60, 100})}),
         Cat({NameEvent(0, "10 Strings"),
              Event(500, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}),
              Event(0, {0x91, 60, 100})})});
    for (const std::uint32_t startMs : {0u, 300u, 700u}) {
        Load(bytes);
        Play().m_nDevices = 2;
        Play().m_aDeviceId = {0, 1, 0, 0};
        Play().SetMelodyVolume(12);
        Play().SetAccompVolume(12);
        Play().SetPosition(startMs);
        out.Log().Clear();
        Play().Start();
        time.Advance(600);
        for (const int device : {0, 1}) {
            // What each channel's volume is after the device's last system-exclusive message.
            std::vector<int> volumes(16, -1);
            bool sawSysEx = false;
            for (const CapturedEvent& e : out.Log().Sent()) {
                if (e.nDevice != device) continue;
                if (e.kind == CaptureKind::Long) {
                    sawSysEx = true;
                    volumes.assign(16, -1);
                } else if (IsVolume(e.dwMsg)) {
                    volumes[e.dwMsg & 0x0F] = int(e.dwMsg >> 16);
                }
            }
            EXPECT_TRUE(sawSysEx) << startMs << " ms, device " << device;
            EXPECT_EQ(volumes, std::vector<int>(16, 12)) << startMs << " ms, device " << device;
        }
        song.Stop();
    }
}

TEST_P(Rig, NoteCallbackGetsTheFilesNotesAndVelocityZeroForNoteOffs) {
    Load(Song({Event(0, {0xB0, 1, 1}), Cat({Event(0, {0x93, 60, 100}), Event(5, {0x83, 60, 64}),
                                            Event(0, {0x93, 62, 0}), Event(0, {0xE3, 0, 0})})}));
    struct Call {
        int track, channel, note, velocity;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    Play().SetNoteCallback(
        [](void* data, int track, int channel, int note, int velocity) {
            static_cast<std::vector<Call>*>(data)->push_back({track, channel, note, velocity});
            return 0;
        },
        &calls);
    Play().SetKeyOffset(7);
    Play().Start();
    time.Advance(20);
    EXPECT_EQ(calls, (std::vector<Call>{{1, 3, 60, 100}, {1, 3, 60, 0}, {1, 3, 62, 0}}));
}

TEST_P(Rig, PortsFollowTheListAndTrackNames) {
    Load(Song({Cat({NameEvent(0, "10 Strings"), Event(0, {0x90, 1, 1})}), Event(0, {0x91, 2, 2})}));
    Play().m_nDevices = 2;
    Play().m_aDeviceId = {1, 0, 0, 0};
    Play().Start();
    time.Advance(20);
    const auto sent = Notes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].nDevice, 0); // the "10 ..." track goes to the second port of the list
    EXPECT_EQ(sent[1].nDevice, 1);
    // Volumes go to every port of the list.
    int volumesOnDevice0 = 0;
    for (const CapturedEvent& e : out.Log().Sent())
        if (e.kind == CaptureKind::Short && IsVolume(e.dwMsg) && e.nDevice == 0) ++volumesOnDevice0;
    EXPECT_EQ(volumesOnDevice0, 16);
}

TEST_P(Rig, APortThatDoesNotOpenLeavesTheSongPlayingInSilence) {
    Load(Song({Event(100, {0x90, 1, 1})}));
    out.Mapper().SetFailOpen(true);
    Play().Start();
    PlayToEnd();
    EXPECT_TRUE(out.Log().Sent().empty());
    EXPECT_GT(song.GetPosition(), song.GetLength());
}

// Each message a tick sends carries the clock time its event is due at: the start clock plus
// the event's time at the tempo in force, which a tempo change, a pause and a seek all move.
TEST_P(Rig, TimedSendsCarryTheirDueTimeAcrossTempoPauseAndSeek) {
    Load(Song({Cat({Event(0, {0xC0, 3}), Event(7, {0x90, 60, 100}), Event(26, {0x80, 60, 0}),
                    Event(967, {0x90, 61, 100}), // 1000
                    Event(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}), Event(250, {0x90, 62, 100}),
                    Event(1750, {0x90, 63, 100}), Event(5, {0x90, 64, 100})})}));
    Play().SetPosition(1);
    Play().Start();
    // The chase and the volumes go out at once.
    for (const CapturedEvent& e : out.Log().Sent())
        EXPECT_FALSE(e.dwDue) << e;
    out.Log().Clear();
    // Song time 0 lies at kStart - 1.
    time.Advance(40);
    song.SetTempo(200); // at position 41: song time 0 now lies at kStart + 40 - 21
    time.Advance(600);  // position 41 + 600 x 2
    Play().Pause();
    EXPECT_EQ(song.GetPosition(), 1241u);
    time.Advance(10'000);
    const std::uint32_t resumedAt = time.Now(); // song time 0 at resumedAt - 621 (at 200 %)
    Play().Start();
    time.Advance(20);
    Play().SetPosition(3000); // a seek: song time 0 at seekAt - 1500
    const std::uint32_t seekAt = time.Now();
    time.Advance(20);
    time.Advance(20);
    struct Expect {
        std::uint32_t dwMsg; // 0: the system-exclusive message
        std::uint32_t dwDue;
    };
    const Expect expected[] = {
        {Short(0x90, 60, 100), kStart - 1 + 7},
        {Short(0x80, 60, 0), kStart - 1 + 33},
        {0, kStart + 19 + 500}, // song time 1000 at 200 %
        {Short(0x90, 61, 100), kStart + 19 + 500},
        {Short(0x90, 62, 100), resumedAt - 621 + 625}, // song time 1250
        {Short(0x90, 63, 100), seekAt - 1500 + 1500},  // song time 3000
        {Short(0x90, 64, 100), seekAt - 1500 + 1503},  // 3005 at 200 % rounds to 1503
    };
    // The volumes that follow the song's system-exclusive message are due with it, so that an
    // output that schedules cannot play them ahead of a reset.
    std::vector<CapturedEvent> timed;
    int nTimedVolumes = 0;
    for (const CapturedEvent& e : out.Log().Sent()) {
        if (!e.dwDue) continue;
        if (IsVolume(e.dwMsg)) {
            EXPECT_EQ(*e.dwDue, kStart + 19 + 500) << e;
            ++nTimedVolumes;
        } else {
            timed.push_back(e);
        }
    }
    EXPECT_EQ(nTimedVolumes, 16);
    ASSERT_EQ(timed.size(), std::size(expected));
    for (std::size_t i = 0; i < timed.size(); ++i) {
        if (expected[i].dwMsg == 0)
            EXPECT_EQ(timed[i].kind, CaptureKind::Long) << timed[i];
        else
            EXPECT_EQ(timed[i].dwMsg, expected[i].dwMsg) << timed[i];
        EXPECT_EQ(*timed[i].dwDue, expected[i].dwDue) << timed[i];
        // Sent by the first tick at or after its due time; the difference of two clock readings
        // holds across the clock's wrap, where their order does not.
        EXPECT_LT(timed[i].dwTime - *timed[i].dwDue, 21u) << timed[i];
    }
    // Sent at once: the chase at each start (the program, the system-exclusive message once
    // it lies before the position) and the volumes.
    for (const CapturedEvent& e : out.Log().Sent())
        if (!e.dwDue) {
            EXPECT_TRUE(e.kind == CaptureKind::Long || IsVolume(e.dwMsg) ||
                        e.dwMsg == Short(0xC0, 3))
                << e;
        }
}

TEST_P(Rig, VolumeChangesWhilePlayingGoOutAtOnce) {
    Load(Song({Event(1000, {0x90, 60, 1})}));
    Play().Start();
    time.Advance(100);
    out.Log().Clear();
    Play().SetAccompVolume(64);
    const auto sent = out.Log().Sent();
    ASSERT_EQ(sent.size(), 16u);
    for (const CapturedEvent& e : sent)
        EXPECT_FALSE(e.dwDue) << e;
}

INSTANTIATE_TEST_SUITE_P(StartClock, Rig, ::testing::Values(kUsualStart, kStartBeforeWrap),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return info.param == kUsualStart ? std::string("Usual")
                                                              : std::string("BeforeWrap");
                         });

TEST(Facade, EmptyFailedAndLoadedStates) {
    platform::VirtualTime time{kUsualStart};
    platform::CaptureMidiOut out{1};
    LibSMIDI song;
    EXPECT_EQ(song.GetPosition(), 0u);
    EXPECT_EQ(song.GetLength(), 0u);
    EXPECT_FALSE(song.IsPlaying());
    song.Stop();
    song.SetTempo(150); // dropped without a song

    TempMidiFile notMidi(Bytes(100, 'x'));
    EXPECT_EQ(song.Load(notMidi.Path()), 1);
    ASSERT_NE(song.m_pFile, nullptr);
    ASSERT_NE(song.m_pPlay, nullptr);
    EXPECT_EQ(song.m_pPlay->m_pFile, nullptr);
    EXPECT_EQ(song.m_pPlay->Start(), 1);
    EXPECT_FALSE(song.IsPlaying());

    TempMidiFile good(Song({Event(2000, {0x90, 60, 1})}));
    ASSERT_EQ(song.Load(good.Path()), 0);
    EXPECT_EQ(song.m_pPlay->m_pFile, song.m_pFile.get());
    EXPECT_EQ(song.GetLength(), 2000u);
    song.m_pPlay->Start();
    time.Advance(100);
    // Loading again while playing deletes the playing player first, which stops it.
    ASSERT_EQ(song.Load(good.Path()), 0);
    EXPECT_FALSE(song.IsPlaying());
    EXPECT_EQ(out.Mapper().OpenHandles(), 0);
    EXPECT_EQ(time.PendingCount(), 0u);
}
} // namespace
