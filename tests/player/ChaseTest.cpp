// The chase against the walk it replaced, which visited every 20 ms tick before the position:
// the same messages in the same order on the same ports, in small songs made to catch the
// edges, in real songs and in random ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../midi/MidiBytes.h"
#include "CaptureDevice.h"
#include "ChaseBySteps.h"
#include "LibSMIDI.h"
#include "VirtualTime.h"

using platform::CapturedEvent;

namespace {

// The tempo event stands at delta 0 of the first track only: in a format 1 file it holds for all
// tracks, and it shifts none of their times.
Bytes Sequence(const std::vector<Bytes>& tracks) {
    Bytes out = Header(1, std::uint16_t(tracks.size()), 1000); // one tick a millisecond
    bool first = true;
    for (const Bytes& events : tracks) {
        out = Cat({out, TrackWithEnd(first ? Cat({TempoEvent(0, 1'000'000), events}) : events)});
        first = false;
    }
    return out;
}

// The starts run in order on one player with only a pause between them, so a later chase meets the
// state an earlier one left. A dwLoopEnd of 0 means no loop.
struct Scenario {
    std::vector<std::uint32_t> starts; // each played 60 ms and paused, the last one left playing
    bool bTwoPorts = true;
    bool bPitchBend = false;
    std::uint32_t dwLoopStart = 0, dwLoopEnd = 0; // a loop turned back three times
};

// Everything that reached the capture devices, opens and closes included.
std::vector<CapturedEvent> Run(const std::filesystem::path& path, const Scenario& scenario,
                               bool bBySteps) {
    // The clock and the devices are declared before the song, so they are destroyed after it.
    platform::VirtualTime time{5000};
    platform::CaptureMidiOut out{2};
    LibSMIDI song;
    EXPECT_EQ(song.Load(path), 0);
    MidiPlay& play = *song.m_pPlay;
    // Must come before the first Start, or that start would chase with the player's own code and
    // the comparison would prove nothing.
    if (bBySteps) ChaseBySteps::Use(play);
    play.SetPitchBend(scenario.bPitchBend);
    for (std::size_t i = 0; i < scenario.starts.size(); ++i) {
        if (scenario.bTwoPorts) {
            play.m_nDevices = 2;
            play.m_aDeviceId = {0, 1, 0, 0};
        }
        play.SetPosition(scenario.starts[i]);
        play.Start();
        // The clock does not move after the last start. Without a loop, what is compared for that
        // start is therefore what Start and Stop send by themselves.
        if (i + 1 < scenario.starts.size()) {
            time.Advance(60);
            play.Pause();
        }
    }
    // SetLoop may refuse the pair, for instance when A lies past the song's end. Both runs then
    // skip the rounds alike.
    if (scenario.dwLoopEnd != 0 && play.SetLoop(scenario.dwLoopStart, scenario.dwLoopEnd)) {
        // Time to reach B from 0, then three rounds and 100 ms to spare. The loop 20-41 gives 3 *
        // 21 + 100 = 163, plus 41 makes 204, so the clock takes 11 steps, 220 ms in all.
        const std::uint32_t dwRounds = 3 * (scenario.dwLoopEnd - scenario.dwLoopStart) + 100;
        for (std::uint32_t t = 0; t < dwRounds + scenario.dwLoopEnd; t += 20)
            time.Advance(20);
    }
    // The log is read after Stop, so the messages of stopping are compared as well.
    song.Stop();
    return out.Log().Events();
}

void ExpectSameAsBySteps(const std::filesystem::path& path, const Scenario& scenario,
                         const std::string& what) {
    const std::vector<CapturedEvent> chased = Run(path, scenario, false);
    const std::vector<CapturedEvent> bySteps = Run(path, scenario, true);
    // The sizes must agree first, because the loop below indexes both lists by the length of one.
    // A failed ASSERT leaves this function only, not the test that called it.
    ASSERT_EQ(chased.size(), bySteps.size()) << what;
    for (std::size_t i = 0; i < chased.size(); ++i)
        ASSERT_EQ(chased[i], bySteps[i]) << what << ", message " << i;
}

const Bytes kReset = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// Two tracks on two ports that set the same channels at the same and nearby milliseconds,
// across tick boundaries, with resets and parameters in between.
Bytes EdgeSong() {
    // Pan 1, 2 and 3 fall at 19, 20 and 21. A start at 20 has only tick 0 behind it and chases
    // none of them, a start at 21 takes the first two at tick 20, and a start at 41 takes the
    // third at tick 40.
    const Bytes first =
        Cat({Event(0, {0xB0, 7, 90}), Event(0, {0xC0, 5}), Event(19, {0xB0, 10, 1}),
             Event(1, {0xB0, 10, 2}), Event(1, {0xB0, 10, 3}),
             Event(19, {0xF0, 0x03, 0x43, 0x10, 0xF7}), Event(0, {0xB0, 101, 0}),
             Event(0, {0xB0, 100, 0}), Event(0, {0xB0, 6, 12}), Event(40, {0xE0, 0, 80}),
             Event(0, {0x90, 60, 90}), Event(20, {0xB0, 7, 50}), Event(500, {0xB0, 11, 70})});
    // The program and the reset both fall at 21 and are due at tick 40, where the reset is taken
    // first. Program 7 is thus kept although it stands before the reset in the track, while pan
    // 101 from tick 20 is forgotten.
    const Bytes second =
        Cat({NameEvent(0, "10 Strings"), Event(0, {0xB0, 10, 100}), Event(20, {0xB0, 10, 101}),
             Event(1, {0xC0, 7}), Event(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),
             Event(19, {0xB0, 10, 102}), Event(60, {0xB1, 10, 5}), Event(0, {0xE1, 1, 70})});
    // Sets the same channel as the first track. At tick 20 its pan 110 follows that track's 2, as
    // tracks are visited in order; at tick 40 the first track's 3 replaces it.
    const Bytes third = Cat({Event(20, {0xB0, 10, 110}), Event(0, {0xB0, 7, 20}),
                             Event(20, {0xF0, 0x03, 0x41, 0x10, 0xF7}), Event(1, {0xC0, 9})});
    return Sequence({first, second, third});
}

TEST(Chase, SameMessagesAsTheWalkByTicksAtTheEdges) {
    const TempMidiFile file(EdgeSong());
    // Values on a tick and one beside it decide whether that tick still lies before the position.
    // The last two lie beyond the final event at 600.
    for (const std::uint32_t at : {0u,  1u,  19u,  20u,  21u,  39u,  40u,  41u,  60u,  61u,
                                   80u, 81u, 100u, 101u, 120u, 121u, 140u, 141u, 700u, 5000u})
        for (const bool bTwoPorts : {true, false})
            for (const bool bPitchBend : {false, true})
                ExpectSameAsBySteps(file.Path(), Scenario{{at}, bTwoPorts, bPitchBend},
                                    "start at " + std::to_string(at));
    // After starts that left state behind, which the chase puts back.
    ExpectSameAsBySteps(file.Path(), Scenario{{700, 61}}, "700 then 61");
    // A start at 0 has no tick before it, so whatever differs here comes from putting back the
    // state of the first start.
    ExpectSameAsBySteps(file.Path(), Scenario{{40, 0}}, "40 then 0");
}

TEST(Chase, SameMessagesAsTheWalkByTicksWhenTheLoopTurnsBack) {
    const TempMidiFile file(EdgeSong());
    // Ends on and beside the ticks. The loop 20-41 is hardly longer than one tick, and the ends
    // 650 and 700 lie past the last event at 600.
    const std::pair<std::uint32_t, std::uint32_t> loops[] = {{0, 100},  {20, 41},  {21, 81},
                                                             {40, 140}, {61, 700}, {100, 650}};
    for (const auto& [a, b] : loops) {
        Scenario scenario{{0}};
        scenario.dwLoopStart = a;
        scenario.dwLoopEnd = b;
        ExpectSameAsBySteps(file.Path(), scenario,
                            "loop " + std::to_string(a) + "-" + std::to_string(b));
    }
}

// A song of a few tracks whose events fall on and off the ticks, several at one millisecond.
Bytes RandomSong(std::mt19937& random) {
    // A plain remainder rather than std::uniform_int_distribution, whose results differ between
    // libraries. The engine's own sequence is fixed by the standard, so a seed gives the same song
    // everywhere.
    const auto pick = [&](int n) { return int(random() % std::uint32_t(n)); };
    // Mostly controllers that depend on each other: bank select (0, 32), data entry (6, 38) and
    // the parameter numbers (98 to 101) that data entry writes to, besides volume (7) and reset
    // all controllers (121).
    const std::uint8_t controllers[] = {0, 32, 1, 6, 7, 10, 11, 38, 64, 98, 99, 100, 101, 121};
    std::vector<Bytes> tracks;
    const int nTracks = 1 + pick(6);
    for (int i = 0; i < nTracks; ++i) {
        Bytes events = pick(3) == 0 ? NameEvent(0, "10 Port") : Bytes{};
        const int nEvents = pick(60);
        for (int e = 0; e < nEvents; ++e) {
            // About a third each: the same millisecond, exactly one tick later, or 0 to 44 ms
            // later. The last kind moves the following events off the ticks.
            const std::uint32_t delta = pick(3) == 0   ? 0
                                        : pick(2) == 0 ? 20
                                                       : std::uint32_t(pick(45));
            const auto channel = std::uint8_t(pick(3));
            Bytes event;
            // Values 4 to 6 fall to the default, so three events in seven are controllers.
            switch (pick(7)) {
            case 0:
                event = Event(delta, {std::uint8_t(0xC0 | channel), std::uint8_t(pick(128))});
                break;
            case 1:
                event = Event(delta, {std::uint8_t(0xE0 | channel), std::uint8_t(pick(128)),
                                      std::uint8_t(pick(128))});
                break;
            case 2:
                // In a file the length follows F0 and counts the bytes after it with the closing
                // F7: five for the reset, three for the other message.
                event = pick(3) == 0
                            ? Cat({VarLen(delta), Bytes{0xF0, 0x05},
                                   Bytes(kReset.begin() + 1, kReset.end())})
                            : Event(delta, {0xF0, 0x03, 0x43, std::uint8_t(pick(128)), 0xF7});
                break;
            case 3:
                event = Event(delta, {std::uint8_t(0x90 | channel), 60, std::uint8_t(pick(128))});
                break;
            default:
                event = Event(delta,
                              {std::uint8_t(0xB0 | channel),
                               controllers[pick(std::size(controllers))], std::uint8_t(pick(128))});
            }
            events = Cat({events, event});
        }
        tracks.push_back(events);
    }
    return Sequence(tracks);
}

TEST(Chase, SameMessagesAsTheWalkByTicksInRandomSongs) {
    // The fixed seed makes the song number in a failure message enough to find the song again.
    std::mt19937 random(20261216);
    for (int nSong = 0; nSong < 150; ++nSong) {
        const TempMidiFile file(RandomSong(random));
        Scenario scenario;
        // A third of the starts lie exactly on a tick, from 0 to 1180; the others anywhere below
        // 1200.
        for (int i = 0, n = 1 + int(random() % 3); i < n; ++i)
            scenario.starts.push_back(random() % 3 == 0 ? 20 * (random() % 60) : random() % 1200);
        scenario.bTwoPorts = random() % 2 == 0;
        scenario.bPitchBend = random() % 2 == 0;
        if (random() % 3 == 0) {
            scenario.dwLoopStart = random() % 600;
            // The added 1 keeps B after A even when the random part is 0.
            scenario.dwLoopEnd = scenario.dwLoopStart + 1 + random() % 600;
        }
        ExpectSameAsBySteps(file.Path(), scenario, "random song " + std::to_string(nSong));
        // The ASSERT inside the helper returns only from there; without this line the remaining
        // songs would still run after the first difference.
        if (HasFatalFailure()) return;
    }
}

TEST(Chase, SameMessagesAsTheWalkByTicksInRealSongs) {
    int nSongs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TONVELO_DEBIAN_FIXTURES)) {
        if (entry.path().extension() != ".mid") continue;
        ++nSongs;
        // Found in a scope of its own, so this clock and these devices are gone before Run makes
        // its own.
        std::uint32_t dwLength = 0;
        {
            platform::VirtualTime time{5000};
            platform::CaptureMidiOut out{2};
            LibSMIDI song;
            ASSERT_EQ(song.Load(entry.path()), 0) << entry.path();
            dwLength = song.GetLength();
        }
        for (int n = 0; n <= 12; ++n) {
            // Twelfths of the length, moved by 0, 1 or 2 ms to vary their distance from a tick.
            // For 180000 ms, n = 1 gives 15001. The product is taken in 64 bits so that it cannot
            // wrap.
            const std::uint32_t at = std::uint32_t(std::uint64_t(dwLength) * n / 12) + n % 3;
            ExpectSameAsBySteps(entry.path(), Scenario{{at / 2, at}},
                                entry.path().filename().string() + " at " + std::to_string(at));
        }
        Scenario loop{{0}};
        loop.dwLoopStart = dwLength / 3;
        loop.dwLoopEnd = dwLength / 3 + 2000;
        ExpectSameAsBySteps(entry.path(), loop, entry.path().filename().string() + " looped");
    }
    // Without this, a folder holding no songs would pass with nothing compared.
    EXPECT_GT(nSongs, 3);
}

} // namespace
