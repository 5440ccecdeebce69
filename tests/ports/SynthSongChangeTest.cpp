// The built-in synthesizer keeps one engine from song to song: a song that does not choose an
// instrument on a channel must not play the one the song before chose there.
#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include "../midi/MidiBytes.h"
#include "BuiltinSynth.h"
#include "LibSMIDI.h"
#include "SynthReady.h"
#include "VirtualTime.h"

namespace {

// With 1000 ticks to a beat and a beat of 1,000,000 microseconds, one tick is one millisecond, so
// event times read as milliseconds.
Bytes Song(const Bytes& events) {
    return Cat({Header(0, 1, 1000), TrackWithEnd(Cat({TempoEvent(0, 1'000'000), events}))});
}

class SynthSongChange : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform::BuiltinSynthSetOffline(true), 0);
        ASSERT_TRUE(platform::WaitForSynthReady(std::chrono::seconds(30)));
    }
    void TearDown() override {
        // The song lets go of the synthesizer before offline mode ends.
        m_song.Release();
        platform::BuiltinSynthSetOffline(false);
    }

    // Plays on the synthesizer (device 0), rendering as the virtual clock goes.
    void PlayFor(std::uint32_t dwMs) {
        PlayOptions options;
        options.devices = {0};
        PlayResult result = m_song.Play(options);
        // Retries while the device is not ready, up to 3000 times 10 ms, or 30 seconds of real
        // time; the virtual clock stands still meanwhile.
        for (int i = 0; i < 3000 && result.outcome == PlayResult::Outcome::NotReady; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            result = m_song.Play(options);
        }
        // A failed ASSERT leaves only this helper, so the clock is not advanced but the calling
        // test goes on.
        ASSERT_EQ(result.outcome, PlayResult::Outcome::Started) << result.strFailures;
        Advance(dwMs);
    }
    void Advance(std::uint32_t dwMs) {
        // Two floats per frame, hence the doubling here and the halving in the render call.
        std::vector<float> block(std::size_t(platform::SynthFramesForMs(20)) * 2);
        // Steps are whole 20 ms blocks: 300 runs 15 of them, and 30 would run two, or 40 ms. The
        // clock moves first, then the block is rendered.
        for (std::uint32_t t = 0; t < dwMs; t += 20) {
            m_time.Advance(20);
            platform::BuiltinSynthRender(block.data(), std::uint32_t(block.size() / 2));
        }
    }
    const std::filesystem::path& File(const Bytes& bytes) {
        // A list keeps its elements in place as it grows, so paths returned earlier stay valid.
        m_files.emplace_back(bytes);
        return m_files.back().Path();
    }

    platform::VirtualTime m_time{1000};
    LibSMIDI m_song;
    std::list<TempMidiFile> m_files;
};

TEST_F(SynthSongChange, TheNextSongPlaysAPianoWhereTheLastOneChoseAViolin) {
    // On channel 1: bank 0, program 40 (violin), then a note of 200 ms.
    const Bytes songA = Song(Cat({Event(0, {0xB1, 0, 0}), Event(0, {0xC1, 40}),
                                  Event(0, {0x91, 60, 100}), Event(200, {0x81, 60, 0})}));
    // Chooses no program, so a 0 read later cannot come from this song's own events.
    const Bytes songB = Song(Cat({Event(0, {0x91, 62, 100}), Event(200, {0x81, 62, 0})}));
    for (const bool bLoadNext : {false, true}) {
        SCOPED_TRACE(bLoadNext ? "load next" : "load");
        ASSERT_EQ(m_song.Load(File(songA)), 0);
        PlayFor(300);
        EXPECT_EQ(platform::BuiltinSynthChannelProgram(1), (platform::SynthProgram{0, 40}));
        if (bLoadNext) {
            // Loaded without a Stop first, unlike the other branch.
            ASSERT_EQ(m_song.LoadNext(File(songB)), 0);
        } else {
            m_song.Stop();
            ASSERT_EQ(m_song.Load(File(songB)), 0);
        }
        PlayFor(100);
        EXPECT_EQ(platform::BuiltinSynthChannelProgram(1), (platform::SynthProgram{0, 0}));
        // The next pass plays song A again, which sets program 40 anew before the check.
        m_song.Stop();
    }
}

} // namespace
