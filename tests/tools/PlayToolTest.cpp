// tonvelo-play run as a user runs it: its options and errors, rendering to a WAV file through
// the built-in synthesizer, and a clean stop on Ctrl-C.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../midi/MidiBytes.h"
#include "JackDummyServer.h"

#ifndef TONVELO_PLAY
#error TONVELO_PLAY must name the tonvelo-play binary
#endif
#ifndef TONVELO_SOURCE_DIR
#error TONVELO_SOURCE_DIR must name the source tree
#endif

namespace {
struct ToolRun {
    int status;
    std::string out, err;
};

// Runs tonvelo-play with the arguments; standard output and error are captured.
ToolRun PlayTool(const std::vector<std::string>& args) {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string outPath = (dir / ("tonvelo-play-out-" + std::to_string(::getpid()))).string();
    const std::string errPath = outPath + ".err";
    std::string command = TONVELO_PLAY;
    for (const std::string& a : args)
        command += " '" + a + "'";
    command += " >" + outPath + " 2>" + errPath + " </dev/null";
    const int raw = std::system(command.c_str());
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(path);
        return text;
    };
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(outPath), slurp(errPath)};
}

struct Wav {
    std::vector<float> left; // -1..1
    std::uint32_t rate = 0;
};

Wav ReadWav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    Wav wav;
    if (bytes.size() < 44 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF") return wav;
    auto u32 = [&](std::size_t at) {
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
               std::uint32_t(bytes[at + 3]) << 24;
    };
    wav.rate = u32(24);
    EXPECT_EQ(bytes[22], 2);  // stereo
    EXPECT_EQ(bytes[34], 16); // 16-bit
    for (std::size_t i = 44; i + 3 < bytes.size(); i += 4)
        wav.left.push_back(std::int16_t(bytes[i] | bytes[i + 1] << 8) / 32768.0f);
    return wav;
}

double Rms(const Wav& wav, double fromS, double toS) {
    const std::size_t a = std::size_t(fromS * wav.rate),
                      b = std::min(wav.left.size(), std::size_t(toS * wav.rate));
    double sum = 0;
    for (std::size_t i = a; i < b; ++i)
        sum += double(wav.left[i]) * wav.left[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

// The pitch of a span: the lowest spectral peak between 100 and 2000 Hz that reaches a tenth
// of the strongest (an instrument's second harmonic may well be stronger than its fundamental).
// Goertzel filters in 1 Hz steps.
double Pitch(const Wav& wav, double fromS, double toS) {
    const std::size_t a = std::size_t(fromS * wav.rate),
                      b = std::min(wav.left.size(), std::size_t(toS * wav.rate));
    std::vector<double> power;
    for (int f = 100; f <= 2000; ++f) {
        const double coeff = 2 * std::cos(2 * M_PI * f / wav.rate);
        double s1 = 0, s2 = 0;
        for (std::size_t i = a; i < b; ++i) {
            const double s0 = wav.left[i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        power.push_back(s1 * s1 + s2 * s2 - coeff * s1 * s2);
    }
    const double strongest = *std::max_element(power.begin(), power.end());
    for (std::size_t i = 1; i + 1 < power.size(); ++i)
        if (power[i] >= strongest * 0.1 && power[i] >= power[i - 1] && power[i] >= power[i + 1])
            return 100.0 + double(i);
    return 0;
}

TEST(PlayTool, ListsTheBuiltInSynthesizerFirst) {
    const ToolRun run = PlayTool({"--list-devices"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("0\tBuilt-in Synthesizer\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST(PlayTool, RejectsBadOptionsAndFilesThatDoNotLoad) {
    const std::string song = std::string(TONVELO_SOURCE_DIR) + "/examples/waltz.mid";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errStart;
    };
    const Case cases[] = {
        {{song, "--tempo", "300"}, 2, "tonvelo-play: --tempo takes a whole number from 50 to 200"},
        {{song, "--key", "-13"}, 2, "tonvelo-play: --key takes"},
        {{song, "--volume", "x"}, 2, "tonvelo-play: --volume takes"},
        {{song, "--start"}, 2, "tonvelo-play: --start needs a value"},
        {{song, "--device", "999"}, 2, "tonvelo-play: there is no output device 999"},
        {{song, "--bogus"}, 2, "tonvelo-play: unknown argument '--bogus'"},
        {{}, 2, "tonvelo-play: no file given"},
        {{"/nonexistent/song.mid"}, 1, "Can't open file.\n"},
        {{std::string(TONVELO_SOURCE_DIR) + "/README.md"}, 1, "Can't open file.\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = PlayTool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(PlayTool, SaysWhyTheOutputDoesNotOpenAndFails) {
    const std::string song = std::string(TONVELO_SOURCE_DIR) + "/examples/waltz.mid";
    const std::string readme = std::string(TONVELO_SOURCE_DIR) + "/README.md";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{song, "--soundfont", "/nonexistent/Some GM.sf2"},
         1,
         "Can't open MIDI output.\nBuilt-in Synthesizer: the SoundFont /nonexistent/Some GM.sf2 "
         "is not there\n"},
        {{song, "--soundfont", readme, "--device", "0"},
         1,
         "Can't open MIDI output.\nBuilt-in Synthesizer: the SoundFont " + readme +
             " does not load\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = PlayTool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    const ToolRun missing = PlayTool({song, "--soundfont"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("tonvelo-play: --soundfont needs the name of a file", 0), 0u)
        << missing.err;
}

TEST(PlayTool, RendersWithTheSoundFontGiven) {
    const std::string small = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    ASSERT_EQ(::access(small.c_str(), R_OK), 0) << "scripts/setup installs timgm6mb-soundfont";
    const std::string song = std::string(TONVELO_SOURCE_DIR) + "/examples/waltz.mid";
    Wav renders[2];
    for (int i = 0; i < 2; ++i) {
        const auto wavPath = std::filesystem::temp_directory_path() /
                             ("tonvelo-soundfont-" + std::to_string(i) + ".wav");
        std::vector<std::string> args = {song, "--render", wavPath.string()};
        if (i == 1) args.insert(args.end(), {"--soundfont", small});
        const ToolRun run = PlayTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        renders[i] = ReadWav(wavPath);
        std::filesystem::remove(wavPath);
    }
    ASSERT_EQ(renders[0].left.size(), renders[1].left.size());
    const double seconds = double(renders[1].left.size()) / renders[1].rate;
    EXPECT_GT(Rms(renders[1], 0, seconds - 1), 0.01);
    // Other samples: the same notes sound clearly different.
    double signal = 0, difference = 0;
    for (std::size_t i = 0; i < renders[0].left.size(); ++i) {
        signal += double(renders[0].left[i]) * renders[0].left[i];
        const double d = double(renders[0].left[i]) - renders[1].left[i];
        difference += d * d;
    }
    EXPECT_GT(difference, signal * 0.1);
}

TEST(PlayTool, RendersTheExamplesAudibly) {
    for (const char* name : {"band.mid", "waltz.mid"}) {
        const auto wavPath = std::filesystem::temp_directory_path() /
                             (std::string("tonvelo-render-") + name + ".wav");
        const ToolRun run = PlayTool(
            {std::string(TONVELO_SOURCE_DIR) + "/examples/" + name, "--render", wavPath.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const Wav wav = ReadWav(wavPath);
        std::filesystem::remove(wavPath);
        ASSERT_EQ(wav.rate, 44100u);
        const double seconds = double(wav.left.size()) / wav.rate;
        EXPECT_GT(seconds, 5.0) << name;
        EXPECT_GT(Rms(wav, 0, seconds - 1), 0.01) << name;
    }
}

TEST(PlayTool, KeyOffsetRaisesMelodyAnOctaveAndLeavesDrumsAlone) {
    // A flute A3 (220 Hz) for a second, and alone at 4 s a snare on channel 10.
    TempMidiFile song(
        Cat({Header(0, 1, 480),
             TrackWithEnd(Cat({Event(0, {0xC0, 73}), Event(0, {0x90, 57, 110}),
                               Event(960, {0x80, 57, 0}), Event(2880, {0x99, 38, 120}),
                               Event(240, {0x89, 38, 0}), Event(480, {0xB0, 11, 127})}))}));
    Wav renders[2];
    for (int i = 0; i < 2; ++i) {
        const auto wavPath =
            std::filesystem::temp_directory_path() / ("tonvelo-key-" + std::to_string(i) + ".wav");
        const ToolRun run = PlayTool(
            {song.Path().string(), "--key", i == 0 ? "0" : "12", "--render", wavPath.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        renders[i] = ReadWav(wavPath);
        std::filesystem::remove(wavPath);
        ASSERT_GT(renders[i].left.size(), 44100u * 5);
    }
    const double plain = Pitch(renders[0], 0.3, 0.9);
    const double raised = Pitch(renders[1], 0.3, 0.9);
    EXPECT_NEAR(plain, 220, 220 * 0.02);
    EXPECT_NEAR(raised, 440, 440 * 0.02);

    // The drum sounds the same in both renders.
    const std::size_t a = 4 * 44100, b = std::size_t(4.5 * 44100);
    double signal = 0, difference = 0;
    for (std::size_t i = a; i < b; ++i) {
        signal += double(renders[0].left[i]) * renders[0].left[i];
        const double d = double(renders[0].left[i]) - renders[1].left[i];
        difference += d * d;
    }
    EXPECT_GT(signal, 0.0);
    EXPECT_LT(difference, signal * 0.01);
}

TEST(PlayTool, CtrlCStopsCleanlyWith130) {
    // A sound system for the built-in synthesizer, whatever the machine has: without one the
    // tool would end at once with status 1.
    platform::JackDummyServer jack;
    if (!jack.Running()) GTEST_SKIP() << "no JACK server: " << jack.Error();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string song = std::string(TONVELO_SOURCE_DIR) + "/examples/band.mid";
        std::freopen("/dev/null", "w", stderr);
        ::execl(TONVELO_PLAY, TONVELO_PLAY, song.c_str(), nullptr);
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_EQ(::kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
}
} // namespace
