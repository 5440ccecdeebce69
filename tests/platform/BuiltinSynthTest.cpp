// The built-in synthesizer for real, rendered into memory instead of a sound device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <fstream>
#include <string>

#include <unistd.h>

#include "BuiltinSynth.h"
#include "Clock.h"
#include "MidiOut.h"
#include "SynthReady.h"

namespace {

constexpr double kRate = platform::kSynthSampleRate;

std::uint32_t Msg(std::uint32_t status, std::uint32_t data1, std::uint32_t data2 = 0) {
    return status | data1 << 8 | data2 << 16;
}

// Left and right averaged.
std::vector<float> Render(std::uint32_t dwMs) {
    const auto nFrames = static_cast<std::uint32_t>(platform::SynthFramesForMs(dwMs));
    std::vector<float> stereo(2 * nFrames);
    EXPECT_EQ(platform::BuiltinSynthRender(stereo.data(), nFrames), 0);
    std::vector<float> mono(nFrames);
    for (std::size_t i = 0; i < nFrames; ++i)
        mono[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    return mono;
}

float Peak(const std::vector<float>& audio) {
    float fPeak = 0;
    for (const float sample : audio)
        fPeak = std::max(fPeak, std::abs(sample));
    return fPeak;
}

// The frequency of the strongest bin of a Hann-windowed FFT over the first 2^15 samples
// (resolution 1.35 Hz at 44.1 kHz).
double StrongestFrequency(const std::vector<float>& audio) {
    constexpr std::size_t kSize = 1 << 15;
    std::vector<std::complex<double>> bins(kSize);
    for (std::size_t i = 0; i < kSize && i < audio.size(); ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (kSize - 1));
        bins[i] = audio[i] * window;
    }
    for (std::size_t i = 1, j = 0; i < kSize; ++i) { // bit reversal
        std::size_t bit = kSize >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(bins[i], bins[j]);
    }
    for (std::size_t len = 2; len <= kSize; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / len);
        for (std::size_t start = 0; start < kSize; start += len) {
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const auto even = bins[start + k];
                const auto odd = bins[start + k + len / 2] * w;
                bins[start + k] = even + odd;
                bins[start + k + len / 2] = even - odd;
            }
        }
    }
    std::size_t best = 1;
    for (std::size_t k = 1; k < kSize / 2; ++k)
        if (std::abs(bins[k]) > std::abs(bins[best])) best = k;
    return best * kRate / kSize;
}

class BuiltinSynthTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform::BuiltinSynthSetOffline(true), 0);
        ASSERT_EQ(platform::MidiOutOpen(&m_hSynth, 0), 0)
            << "no General MIDI SoundFont: scripts/setup installs fluid-soundfont-gm";
        Render(50); // whatever the engine had left from before
    }
    void TearDown() override {
        if (!m_hSynth) return;
        platform::MidiOutReset(m_hSynth);
        platform::MidiOutClose(m_hSynth);
    }

    int SendLong(const std::vector<std::uint8_t>& bytes) {
        platform::MidiOutHeader header = {bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                          0};
        platform::MidiOutPrepareHeader(m_hSynth, &header);
        const int nResult = platform::MidiOutLongMsg(m_hSynth, &header);
        platform::MidiOutUnprepareHeader(m_hSynth, &header);
        return nResult;
    }

    platform::MidiOutHandle m_hSynth = nullptr;
};

TEST_F(BuiltinSynthTest, UsesADebianGeneralMidiSoundFont) {
    const std::string strSoundFont = platform::BuiltinSynthSoundFont();
    EXPECT_TRUE(strSoundFont.starts_with("/usr/share/sound")) << strSoundFont;
    EXPECT_TRUE(platform::BuiltinSynthAudioDriver().empty()); // offline: no sound device
}

TEST_F(BuiltinSynthTest, NoteSixtyNineSoundsAtFourHundredForty) {
    EXPECT_LT(Peak(Render(100)), 1e-5f);
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x90, 69, 100)), 0);
    const std::vector<float> audio = Render(1000);
    EXPECT_GT(Peak(audio), 0.01f);
    const double dFrequency = StrongestFrequency(audio);
    EXPECT_NEAR(dFrequency, 440.0, 440.0 * 0.02);
}

TEST_F(BuiltinSynthTest, ResetSilencesSoundingAndSustainedNotesWithin100Ms) {
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0xB0, 64, 127)), 0); // sustain on
    for (const std::uint32_t note : {60u, 64u, 67u})
        ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x90, note, 110)), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x90, 60, 0)), 0);   // held by the pedal
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x91, 38, 120)), 0); // another channel
    ASSERT_GT(Peak(Render(300)), 0.01f);

    ASSERT_EQ(platform::MidiOutReset(m_hSynth), 0);
    Render(100);
    EXPECT_LT(Peak(Render(100)), 1e-4f);

    // The pedal is up again: a note released now fades as without it.
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x90, 60, 110)), 0);
    ASSERT_GT(Peak(Render(200)), 0.01f);
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x80, 60, 64)), 0);
    Render(2000);
    EXPECT_LT(Peak(Render(100)), 1e-4f);
}

TEST_F(BuiltinSynthTest, ResetSilencesNotesHeldBySostenuto) {
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0xC2, 19)), 0); // church organ: no decay
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x92, 60, 110)), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0xB2, 66, 127)), 0); // sostenuto holds 60
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x82, 60, 64)), 0);
    ASSERT_GT(Peak(Render(300)), 0.01f);
    ASSERT_EQ(platform::MidiOutReset(m_hSynth), 0);
    Render(100);
    EXPECT_LT(Peak(Render(100)), 1e-4f);

    // The pedal works as before: it holds the note that sounds when pressed, until released.
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x92, 60, 110)), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0xB2, 66, 127)), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x82, 60, 64)), 0);
    Render(1000);
    EXPECT_GT(Peak(Render(100)), 0.01f);
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0xB2, 66, 0)), 0);
    Render(2000);
    EXPECT_LT(Peak(Render(100)), 1e-4f);
}

TEST_F(BuiltinSynthTest, TakesGsSysExAndProgramChanges) {
    const std::vector<std::uint8_t> gsReset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40,
                                               0x00, 0x7F, 0x00, 0x41, 0xF7};
    // Part 1 (channel 0) becomes a rhythm part, where note 69 is a shaker, not a pitch.
    const std::vector<std::uint8_t> rhythmPart1 = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40,
                                                   0x11, 0x15, 0x02, 0x18, 0xF7};
    ASSERT_EQ(SendLong(gsReset), 0);
    ASSERT_EQ(SendLong(rhythmPart1), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x90, 69, 120)), 0);
    const std::vector<float> drum = Render(400);
    EXPECT_GT(Peak(drum), 0.001f);
    EXPECT_GT(StrongestFrequency(drum), 1000.0);
    ASSERT_EQ(platform::MidiOutReset(m_hSynth), 0);

    // The GS reset makes it a melodic part again; a flute plays a clear fundamental.
    ASSERT_EQ(SendLong(gsReset), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0xC0, 73)), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x90, 69, 120)), 0);
    const std::vector<float> flute = Render(1000);
    EXPECT_GT(Peak(flute), 0.01f);
    EXPECT_NEAR(StrongestFrequency(flute), 440.0, 440.0 * 0.02);
}

// A timed message waits for its due time; a reset drops it, so that it never sounds. Offline,
// the clock's reading at the open lies at the next frame rendered, and SetUp rendered 50 ms.
TEST_F(BuiltinSynthTest, TimedNotesWaitAndAResetDropsThem) {
    for (const bool bReset : {false, true}) {
        const std::uint32_t dwDue = platform::GetTickCount() + 100;
        ASSERT_EQ(platform::MidiOutShortMsgAt(m_hSynth, Msg(0x90, 69, 110), dwDue), 0);
        EXPECT_EQ(platform::MidiOutShortMsgAt(m_hSynth, 0x3C, dwDue), 1); // no message
        if (bReset) platform::MidiOutReset(m_hSynth);
        EXPECT_LT(Peak(Render(60)), 1e-5f); // not due yet
        const float fPeak = Peak(Render(600));
        if (bReset)
            EXPECT_LT(fPeak, 1e-5f);
        else
            EXPECT_GT(fPeak, 0.01f);
        platform::MidiOutReset(m_hSynth);
        Render(1500);
        platform::MidiOutClose(m_hSynth); // the next open anchors the clock afresh
        ASSERT_EQ(platform::MidiOutOpen(&m_hSynth, 0), 0);
        Render(50);
    }
}

TEST_F(BuiltinSynthTest, RejectsWhatIsNoMessage) {
    EXPECT_EQ(platform::MidiOutShortMsg(m_hSynth, 0x3C), 1); // a data byte as status
    EXPECT_EQ(platform::MidiOutShortMsg(m_hSynth, 0xF0), 1); // SysEx is no short message
    EXPECT_EQ(platform::MidiOutShortMsg(m_hSynth, 0xF8), 0); // clock: taken, ignored
    EXPECT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x80, 50, 0)), 0); // nothing sounding
    EXPECT_EQ(SendLong({0x90, 0x3C, 0x40}), 1);
    EXPECT_EQ(SendLong({0xF0}), 1);
}

TEST_F(BuiltinSynthTest, RendersSixteenBitToo) {
    ASSERT_EQ(platform::MidiOutShortMsg(m_hSynth, Msg(0x90, 57, 127)), 0);
    std::vector<std::int16_t> stereo(2 * platform::SynthFramesForMs(200));
    ASSERT_EQ(
        platform::BuiltinSynthRender(stereo.data(), static_cast<std::uint32_t>(stereo.size() / 2)),
        0);
    const auto loudest = std::max_element(stereo.begin(), stereo.end(),
                                          [](auto a, auto b) { return std::abs(a) < std::abs(b); });
    EXPECT_GT(std::abs(*loudest), 300);
}

TEST_F(BuiltinSynthTest, StaysOfflineWhileOpenAndLaterOpensShareTheEngine) {
    EXPECT_EQ(platform::BuiltinSynthSetOffline(false), 1); // a handle is open
    platform::MidiOutHandle hMapper = nullptr;
    ASSERT_EQ(platform::MidiOutOpen(&hMapper, platform::kMidiMapper), 0);
    // The mapper's handle plays into the same engine.
    ASSERT_EQ(platform::MidiOutShortMsg(hMapper, Msg(0x90, 69, 100)), 0);
    EXPECT_GT(Peak(Render(200)), 0.01f);
    platform::MidiOutReset(m_hSynth);
    platform::MidiOutClose(hMapper);
    platform::MidiOutClose(m_hSynth);
    m_hSynth = nullptr;
    ASSERT_EQ(platform::BuiltinSynthSetOffline(false), 0);
    float buffer[2 * 64];
    EXPECT_EQ(platform::BuiltinSynthRender(buffer, 64), 1); // a sound device would pull it
    ASSERT_EQ(platform::BuiltinSynthSetOffline(true), 0);
    EXPECT_EQ(platform::BuiltinSynthRender(buffer, 64), 0);
}

// Resident memory of this process in MB.
double ResidentMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
constexpr bool kSanitizedBuild =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitizedBuild = false;
#endif

constexpr const char* kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kLargeSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Waits for the synthesizer's ready news; false after 10 s without it.
bool WaitUntilReady() {
    return platform::WaitForSynthReady(std::chrono::seconds(10));
}

class SoundFontChoiceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform::BuiltinSynthSetOffline(true), 0);
        ASSERT_EQ(access(kSmallSoundFont, R_OK), 0) << "scripts/setup installs timgm6mb-soundfont";
    }
    void TearDown() override {
        platform::BuiltinSynthPreloadPrograms({});
        platform::BuiltinSynthSetSoundFont({});
        WaitUntilReady();
    }
};

TEST_F(SoundFontChoiceTest, TheEngineLoadsInTheBackgroundAndSaysWhenItIsReady) {
    platform::BuiltinSynthSetSoundFont(kSmallSoundFont); // unloads the engine: no handle is open
    EXPECT_EQ(platform::BuiltinSynthSoundFont(), "");
    EXPECT_EQ(platform::MidiOutPrepare(0), 1); // the load starts and the caller goes on
    ASSERT_TRUE(WaitUntilReady());
    EXPECT_EQ(platform::BuiltinSynthSoundFont(), kSmallSoundFont);
}

TEST_F(SoundFontChoiceTest, AFileThatDoesNotLoadLeavesTheSoundFontInUse) {
    std::string strError;
    ASSERT_EQ(platform::BuiltinSynthLoadSoundFont(kSmallSoundFont, strError), 0) << strError;
    struct Case {
        std::string strPath;
        std::string strError;
    };
    const std::string strNotOne = std::string(TONVELO_SOURCE_DIR) + "/README.md";
    const Case cases[] = {
        {"/nowhere/x.sf2", "the SoundFont /nowhere/x.sf2 is not there"},
        {strNotOne, "the SoundFont " + strNotOne + " does not load"},
    };
    for (const Case& c : cases) {
        strError.clear();
        EXPECT_EQ(platform::BuiltinSynthLoadSoundFont(c.strPath, strError), 1);
        EXPECT_EQ(strError, c.strError);
        EXPECT_EQ(platform::BuiltinSynthSoundFont(), kSmallSoundFont);
    }
    // And the engine still sounds.
    platform::MidiOutHandle hSynth = nullptr;
    ASSERT_EQ(platform::MidiOutOpen(&hSynth, 0), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(hSynth, Msg(0x90, 69, 100)), 0);
    EXPECT_GT(Peak(Render(200)), 0.01f);
    platform::MidiOutReset(hSynth);
    platform::MidiOutClose(hSynth);
}

TEST_F(SoundFontChoiceTest, ASongsInstrumentsAreReadAheadInTheBackground) {
    platform::BuiltinSynthSetSoundFont(kLargeSoundFont);
    ASSERT_TRUE(WaitUntilReady());
    ASSERT_EQ(platform::BuiltinSynthSoundFont(), kLargeSoundFont);
    const double dwAtRest = ResidentMb();
    std::vector<platform::SynthProgram> programs;
    for (std::uint8_t program = 0; program < 128; ++program)
        programs.push_back({0, program});
    platform::BuiltinSynthPreloadPrograms(programs);
    EXPECT_EQ(platform::MidiOutPrepare(0), 1); // until they are in, an open would wait
    ASSERT_TRUE(WaitUntilReady());
    const double dwAllRead = ResidentMb();
    // The General MIDI instruments of this SoundFont hold well over 50 MB of samples.
    EXPECT_GT(dwAllRead - dwAtRest, 50) << dwAtRest << " MB at rest";
}

// A long evening of songs, each with its own instruments, must not leave the memory of the
// earlier ones behind: the process goes back to what the current song needs.
TEST_F(SoundFontChoiceTest, AnEarlierSongsInstrumentsLeaveMemory) {
    if (kSanitizedBuild)
        GTEST_SKIP() << "a sanitizer's allocator holds freed memory back on purpose";
    platform::BuiltinSynthSetSoundFont(kLargeSoundFont);
    ASSERT_TRUE(WaitUntilReady());
    ASSERT_EQ(platform::BuiltinSynthSoundFont(), kLargeSoundFont);
    const auto Preload = [](std::vector<platform::SynthProgram> programs) {
        platform::BuiltinSynthPreloadPrograms(std::move(programs));
        return WaitUntilReady();
    };
    const std::vector<platform::SynthProgram> oneInstrument = {{0, 0}};
    ASSERT_TRUE(Preload(oneInstrument));
    const double dwOneInstrument = ResidentMb();
    // Songs of fifteen instruments and drums each, overlapping, as a playlist of different bands
    // would be.
    double dwPeak = dwOneInstrument;
    for (int nSong = 0; nSong < 32; ++nSong) {
        std::vector<platform::SynthProgram> programs;
        for (int i = 0; i < 15; ++i)
            programs.push_back({0, static_cast<std::uint8_t>((nSong * 5 + i * 8) % 128)});
        programs.push_back({platform::kDrumBank, 0});
        ASSERT_TRUE(Preload(programs));
        dwPeak = std::max(dwPeak, ResidentMb());
    }
    ASSERT_TRUE(Preload(oneInstrument));
    const double dwBack = ResidentMb();
    EXPECT_LT(dwBack - dwOneInstrument, 3)
        << dwOneInstrument << " MB before the songs, " << dwPeak << " MB at most";
}

// Instruments chosen by program changes alone, as the piano's list or a song that was never
// read ahead does, leave memory too once no channel plays them, a moment later.
TEST_F(SoundFontChoiceTest, AnInstrumentNoChannelPlaysLeavesMemoryAMomentLater) {
    if (kSanitizedBuild)
        GTEST_SKIP() << "a sanitizer's allocator holds freed memory back on purpose";
    platform::BuiltinSynthSetSoundFont(kLargeSoundFont);
    ASSERT_TRUE(WaitUntilReady());
    platform::MidiOutHandle hSynth = nullptr;
    ASSERT_EQ(platform::MidiOutOpen(&hSynth, 0), 0);
    const auto ChooseOnEveryChannel = [&](int nFirstProgram) {
        for (std::uint32_t c = 0; c < 16; ++c)
            if (c != 9)
                platform::MidiOutShortMsg(hSynth, Msg(0xC0 | c, (nFirstProgram + c * 7) % 128));
        Render(20);
    };
    ChooseOnEveryChannel(0);
    const double dwBefore = ResidentMb();
    double dwPeak = dwBefore;
    for (int nRound = 1; nRound <= 16; ++nRound) {
        ChooseOnEveryChannel(nRound * 3);
        dwPeak = std::max(dwPeak, ResidentMb());
    }
    ChooseOnEveryChannel(0);
    double dwAfter = ResidentMb();
    for (int i = 0; i < 60 && dwAfter - dwBefore >= 3; ++i) {
        usleep(100'000);
        dwAfter = ResidentMb();
    }
    EXPECT_LT(dwAfter - dwBefore, 3) << dwBefore << " MB before, " << dwPeak << " MB at most";
    platform::MidiOutReset(hSynth);
    platform::MidiOutClose(hSynth);
}

} // namespace
