#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "MidiBytes.h"
#include "MidiFile.h"

namespace {
int LoadBytes(const Bytes& bytes, MidiFile& file) {
    TempMidiFile tmp(bytes);
    return file.Load(tmp.Path());
}

// A model with a tempo map set by hand, its entry times computed.
void SetTempoMap(MidiFile& file, std::uint16_t division,
                 std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries) {
    file.m_wDivision = division;
    for (auto [tick, tempo] : entries)
        file.m_Tempos.Append({tick, 0, tempo});
    file.AddDefaultTempo();
    file.ComputeTempoTimes();
}

TEST(TimeBase, DefaultTempoWhenTheFileHasNone) {
    MidiFile file;
    SetTempoMap(file, 480, {});
    ASSERT_EQ(file.m_Tempos.Count(), 1);
    EXPECT_EQ(file.m_Tempos.ItemAt(0)->dwTempo, 500000u);
    EXPECT_EQ(file.TickToTime(0), 0u);
    EXPECT_EQ(file.TickToTime(480), 500u);
    EXPECT_EQ(file.TickToTime(1), 1u); // 1.0417 + 0.5, truncated
}

TEST(TimeBase, DefaultEntryIsInsertedBeforeALaterFirstTempo) {
    MidiFile file;
    SetTempoMap(file, 480, {{960, 250000}});
    ASSERT_EQ(file.m_Tempos.Count(), 2);
    EXPECT_EQ(file.m_Tempos.ItemAt(0)->dwTick, 0u);
    EXPECT_EQ(file.m_Tempos.ItemAt(1)->dwTime, 1000u);
    EXPECT_EQ(file.TickToTime(1200), 1125u);
}

TEST(TimeBase, SegmentsRoundFromTheRoundedTimeBefore) {
    MidiFile file;
    SetTempoMap(file, 480, {{0, 500000}, {1920, 250000}});
    EXPECT_EQ(file.m_Tempos.ItemAt(1)->dwTime, 2000u);
    EXPECT_EQ(file.TickToTime(2400), 2250u); // 2250.5 truncated after adding 0.5 to 2000
    EXPECT_EQ(file.TickToTime(2401), 2251u);
}

TEST(TimeBase, TempoZeroStopsTime) {
    MidiFile file;
    SetTempoMap(file, 480, {{0, 500000}, {480, 0}});
    EXPECT_EQ(file.TickToTime(480), 500u);
    EXPECT_EQ(file.TickToTime(100000), 500u);
}

TEST(TimeBase, DivisionZeroLoadsWithTimeStandingStill) {
    MidiFile file;
    ASSERT_EQ(LoadBytes(Cat({Header(0, 1, 0), TrackWithEnd(Cat({Meta(0, 0x58, {4, 2, 24, 8}),
                                                                Event(0, {0x90, 60, 9}),
                                                                Event(500, {0x80, 60, 0})}))}),
                        file),
              0);
    EXPECT_EQ(file.TrackAt(0)->m_ShortEvents.ItemAt(1)->dwTime, 0u);
    EXPECT_EQ(file.m_dwSongTicks, 500u); // 0 ticks per measure: left unrounded
    EXPECT_EQ(file.m_dwSongTime, 0u);
}

// A division with the high bit set counts ticks per frame of SMPTE time code: high byte minus
// the frame rate, low byte ticks per frame. Such ticks last a fixed time, and tempo changes
// (here a faster tempo at the start and a slower one later) leave them alone.
TEST(TimeBase, SmpteDivisionsCountFramesWhateverTheTempo) {
    struct Case {
        const char* what;
        std::int8_t rate;
        std::uint8_t ticksPerFrame;
        std::uint32_t tick;
        std::uint32_t ms;
    };
    const Case cases[] = {
        {"24 fps x 10", -24, 10, 480, 2000},
        {"25 fps x 40: a 0.48 s note", -25, 40, 480, 480},
        {"29.97 fps x 4", -29, 4, 11988, 100000}, // 30 fps would give 99900
        {"30 fps x 80", -30, 80, 4800, 2000},
        // Not one of the four rates: taken as that many frames per second.
        {"20 fps x 50", -20, 50, 480, 480},
        {"128 fps x 1", -128, 1, 128, 1000},
        // No ticks per frame: no time base, time stands still.
        {"25 fps x 0", -25, 0, 480, 0},
    };
    for (const Case& c : cases) {
        const std::uint16_t division = std::uint16_t(std::uint8_t(c.rate) << 8 | c.ticksPerFrame);
        MidiFile file;
        ASSERT_EQ(LoadBytes(Cat({Header(0, 1, division),
                                 TrackWithEnd(Cat({TempoEvent(0, 250000), Meta(0, 0x58, {4, 2}),
                                                   Event(0, {0x90, 60, 100}),
                                                   TempoEvent(c.tick / 2, 1000000),
                                                   Event(c.tick - c.tick / 2, {0x80, 60, 0})}))}),
                            file),
                  0)
            << c.what;
        ASSERT_TRUE(file.IsSmpteDivision()) << c.what;
        const _MIDI_ShortEvent* off = file.TrackAt(0)->m_ShortEvents.ItemAt(1);
        EXPECT_EQ(off->dwTick, c.tick) << c.what;
        EXPECT_EQ(off->dwTime, c.ms) << c.what;
        EXPECT_EQ(file.TickToTime(c.tick), c.ms) << c.what;
        // The tempo entries get the time of their tick like any event.
        ASSERT_EQ(file.m_Tempos.Count(), 2) << c.what;
        EXPECT_EQ(file.m_Tempos.ItemAt(1)->dwTime, file.TickToTime(c.tick / 2)) << c.what;
        // Frames have no quarter notes, so a time signature gives no measure to round to.
        EXPECT_EQ(file.m_TimeSigs.ItemAt(0)->dwTicksPerMeasure, 0u) << c.what;
        EXPECT_EQ(file.m_dwSongTicks, c.tick) << c.what;
        EXPECT_EQ(file.m_dwSongTime, c.ms) << c.what;
    }
}

TEST(SongLength, RoundsUpToTheBarLineAndAddsAMeasure) {
    struct Case {
        std::uint32_t lastTick;
        std::uint32_t songTicks;
    };
    const Case cases[] = {{7680, 9600}, {7679, 9600}, {7681, 11520}, {0, 1920}};
    for (const Case& c : cases) {
        MidiFile file;
        ASSERT_EQ(LoadBytes(Cat({Header(1, 1, 480),
                                 TrackWithEnd(Cat({Meta(0, 0x58, {4, 2, 24, 8}),
                                                   Event(c.lastTick, {0x90, 60, 0})}))}),
                            file),
                  0);
        EXPECT_EQ(file.m_dwSongTicks, c.songTicks) << c.lastTick;
        EXPECT_EQ(file.m_dwSongTime, file.TickToTime(c.songTicks));
    }
    MidiFile bar;
    ASSERT_EQ(LoadBytes(Cat({Header(1, 1, 480), TrackWithEnd(Cat({Meta(0, 0x58, {4, 2, 24, 8}),
                                                                  Event(7680, {0x90, 60, 0})}))}),
                        bar),
              0);
    EXPECT_EQ(bar.m_dwSongTime, 10000u);
}

TEST(SongLength, OnlySignaturesAtOrBeforeTheEndCount) {
    // Without a signature the length is the last event; 3/4 from tick 960 rounds from there.
    struct Case {
        const char* what;
        Bytes track;
        std::uint32_t songTicks;
    };
    const Case cases[] = {
        {"no signature", TrackWithEnd(Event(1000, {0x90, 60, 1})), 1000},
        {"later signature counts from its tick",
         TrackWithEnd(
             Cat({Meta(0, 0x58, {4, 2}), Meta(960, 0x58, {3, 2}), Event(1000, {0x90, 60, 1})})),
         960 + 1440 * 2},
    };
    for (const Case& c : cases) {
        MidiFile file;
        ASSERT_EQ(LoadBytes(Cat({Header(1, 1, 480), c.track}), file), 0);
        EXPECT_EQ(file.m_dwSongTicks, c.songTicks) << c.what;
    }
}

TEST(SongLength, SignatureBeyondTheEndIsNotUsed) {
    MidiFile file;
    SetTempoMap(file, 480, {});
    auto track = std::make_unique<MidiTrack>();
    track->m_dwEndTick = 1000;
    file.m_Tracks.Append(track.release());
    file.m_TimeSigs.Append({0, 4, 4, 1920});
    file.m_TimeSigs.Append({5000, 3, 4, 1440});
    file.ComputeLength();
    EXPECT_EQ(file.m_dwSongTicks, 3840u); // next bar line 1920, plus a measure
    file.m_TimeSigs.SetSize(1);
    file.m_TimeSigs.ItemAt(0)->dwTick = 1001;
    file.ComputeLength();
    EXPECT_EQ(file.m_dwSongTicks, 1000u);
}

TEST(SongLength, LongestTrackDecides) {
    MidiFile file;
    ASSERT_EQ(LoadBytes(Cat({Header(1, 2, 480), TrackWithEnd(Event(3000, {0x90, 1, 1})),
                             TrackWithEnd(Event(100, {0x90, 1, 1}))}),
                        file),
              0);
    EXPECT_EQ(file.m_dwSongTicks, 3000u);
    EXPECT_EQ(file.m_dwSongTime, 3125u);
}

// The conversion as first described: scan the tempo map backwards for the entry in force.
std::uint32_t ReferenceTickToTime(const MidiFile& file, std::uint32_t tick) {
    int i = file.m_Tempos.Count() - 1;
    while (i > 0 && file.m_Tempos.ItemAt(i)->dwTick > tick)
        --i;
    const _MIDI_Tempo& e = *file.m_Tempos.ItemAt(i);
    const double q = double(tick - e.dwTick) * double(e.dwTempo) / double(file.m_wDivision * 1000u);
    return std::uint32_t(std::int64_t(q + (double(e.dwTime) + 0.5)));
}

TEST(TimeBase, EventTimesMatchTheBackwardScanBitForBit) {
    std::mt19937 random(1234);
    for (int round = 0; round < 20; ++round) {
        MidiFile file;
        file.m_wDivision = std::uint16_t(1 + random() % 1000);
        std::uint32_t tick = random() % 3;
        const int tempos = 1 + int(random() % 300);
        for (int i = 0; i < tempos; ++i) {
            file.m_Tempos.Append({tick, 0, std::uint32_t(random() % 2'000'000)});
            tick += 1 + random() % 500;
        }
        file.AddDefaultTempo();
        file.ComputeTempoTimes();
        auto owned = std::make_unique<MidiTrack>();
        MidiTrack* track = owned.get();
        file.m_Tracks.Append(owned.release()); // the model deletes its tracks
        std::uint32_t eventTick = 0;
        for (int i = 0; i < 5000; ++i) {
            // Mostly small steps, chords, and now and then a jump that wraps the tick around.
            const std::uint32_t step = random() % 10 == 0 ? 0 : random() % 200;
            eventTick += random() % 997 == 0 ? 0xF0000000u : step;
            track->m_ShortEvents.Append({eventTick, 0, 0x90});
            if (i % 7 == 0) track->m_SysExEvents.Append({eventTick, 0, 0, nullptr});
        }
        file.ComputeEventTimes();
        for (int i = 0; i < track->m_ShortEvents.Count(); ++i) {
            const _MIDI_ShortEvent& e = *track->m_ShortEvents.ItemAt(i);
            ASSERT_EQ(e.dwTime, ReferenceTickToTime(file, e.dwTick))
                << "round " << round << " event " << i;
            ASSERT_EQ(file.TickToTime(e.dwTick), e.dwTime);
        }
        for (int i = 0; i < track->m_SysExEvents.Count(); ++i) {
            const _MIDI_SysExEvent& e = *track->m_SysExEvents.ItemAt(i);
            ASSERT_EQ(e.dwTime, ReferenceTickToTime(file, e.dwTick));
        }
    }
}
} // namespace
