// tonvelo-play run as a user runs it: its options and errors, rendering to a WAV file through
// the built-in synthesizer, and a clean stop on Ctrl-C.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sndfile.h>

#include "../midi/MidiBytes.h"
#include "JackDummyServer.h"
#include "TonveloVersion.h"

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
    int format = 0; // libsndfile's major format and encoding
};

// Any file libsndfile reads; a file it does not read gives no samples.
Wav ReadWav(const std::filesystem::path& path) {
    Wav wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!file) return wav;
    EXPECT_EQ(info.channels, 2);
    wav.rate = std::uint32_t(info.samplerate);
    wav.format = info.format;
    std::vector<float> frames(std::size_t(info.frames) * 2);
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    for (sf_count_t i = 0; i < read; ++i)
        wav.left.push_back(frames[std::size_t(i) * 2]);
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
        {{song, "--soundfont", "/tmp/some.sf2", "--device", "1"},
         2,
         "tonvelo-play: --soundfont is for the built-in synthesizer (device 0), not device 1"},
        {{song, "--bogus"}, 2, "tonvelo-play: unknown argument '--bogus'"},
        {{song, "--mute", "0"}, 2, "tonvelo-play: --mute takes channels from 1 to 16"},
        {{song, "--mute", "1,17"}, 2, "tonvelo-play: --mute takes channels"},
        {{song, "--solo", "3,"}, 2, "tonvelo-play: --solo takes channels"},
        {{song, "--solo", "a"}, 2, "tonvelo-play: --solo takes channels"},
        {{song, "--mute"}, 2, "tonvelo-play: --mute takes channels"},
        {{song, "--mute-rows", "1"}, 2, "tonvelo-play: --mute-rows takes track:channel pairs"},
        {{song, "--mute-rows", "0:17"}, 2, "tonvelo-play: --mute-rows takes track:channel"},
        {{song, "--solo-rows", "-1:1"}, 2, "tonvelo-play: --solo-rows takes track:channel"},
        {{song, "--solo-rows", "0:1,"}, 2, "tonvelo-play: --solo-rows takes track:channel"},
        {{song, "--loop", "500-100"}, 2, "tonvelo-play: --loop takes A-B in ms with B after A"},
        {{song, "--loop", "500-500"}, 2, "tonvelo-play: --loop takes A-B"},
        {{song, "--loop", "500"}, 2, "tonvelo-play: --loop takes A-B"},
        {{song, "--loop", "0-1000", "--render", "/tmp/never.wav"},
         2,
         "tonvelo-play: --loop plays until Ctrl-C and cannot be used with --render"},
        {{song, "--repeat", "--render", "/tmp/never.wav"},
         2,
         "tonvelo-play: --repeat plays until Ctrl-C and cannot be used with --render"},
        {{song, "--render", "/tmp/never.wav", "--shuffle"},
         2,
         "tonvelo-play: --shuffle orders several songs and cannot be used with --render"},
        // The device list takes nothing else, neither a word nor an option it would ignore.
        {{"--list-devices", "extra"}, 2, "tonvelo-play: --list-devices takes no other arguments"},
        {{song, "--list-devices"}, 2, "tonvelo-play: --list-devices takes no other arguments"},
        {{"--list-devices", "--tempo", "80"},
         2,
         "tonvelo-play: --list-devices takes no other arguments"},
        {{"--list-devices", "--list-devices"},
         2,
         "tonvelo-play: --list-devices takes no other arguments"},
        {{"--list-devices", "--bogus"}, 2, "tonvelo-play: unknown argument '--bogus'"},
        {{}, 2, "tonvelo-play: no file given"},
        {{"/nonexistent/song.mid"}, 1, "Can't open file.\n"},
        {{std::string(TONVELO_SOURCE_DIR) + "/README.md"}, 1, "Can't open file.\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = PlayTool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << run.err;
        // A usage error shows the usage after what was wrong; a file that does not load does not.
        EXPECT_EQ(run.err.find("\nusage: tonvelo-play --list-devices\n") != std::string::npos,
                  c.status == 2)
            << run.err;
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

TEST(PlayTool, MuteAndSoloLeaveOutTheirChannelsInARender) {
    // A flute A3 (220 Hz) on channel 1 and a flute A4 (440 Hz) on channel 2, for two seconds.
    TempMidiFile song(
        Cat({Header(0, 1, 480),
             TrackWithEnd(Cat({Event(0, {0xC0, 73}), Event(0, {0xC1, 73}),
                               Event(0, {0x90, 57, 110}), Event(0, {0x91, 69, 110}),
                               Event(1920, {0x80, 57, 0}), Event(0, {0x81, 69, 0})}))}));
    struct Case {
        std::vector<std::string> args;
        double pitch; // 0: silence
    };
    const Case cases[] = {
        {{"--mute", "1"}, 440},
        {{"--solo", "1"}, 220},
        {{"--mute", "1,2"}, 0},
        {{"--solo", "2", "--mute", "2"}, 0},
    };
    for (const Case& c : cases) {
        const auto wavPath = std::filesystem::temp_directory_path() / "tonvelo-mute.wav";
        std::vector<std::string> args = {song.Path().string(), "--render", wavPath.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = PlayTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Wav wav = ReadWav(wavPath);
        std::filesystem::remove(wavPath);
        if (c.pitch == 0) {
            EXPECT_LT(Rms(wav, 0.1, 1.5), 0.001) << c.args[1];
        } else {
            EXPECT_NEAR(Pitch(wav, 0.3, 0.9), c.pitch, c.pitch * 0.02) << c.args[1];
        }
    }
}

TEST(PlayTool, MuteAndSoloRowsActOnOneTracksChannel) {
    // Both on channel 1: a flute A3 (220 Hz) in track 0 and a flute A4 (440 Hz) in track 1.
    const auto flute = [](std::uint8_t note) {
        return TrackWithEnd(
            Cat({Event(0, {0xC0, 73}), Event(0, {0x90, note, 110}), Event(1920, {0x80, note, 0})}));
    };
    TempMidiFile song(Cat({Header(1, 2, 480), flute(57), flute(69)}));
    struct Case {
        std::vector<std::string> args;
        double pitch; // 0: silence, -1: both sound
    };
    const Case cases[] = {
        {{"--mute-rows", "0:1"}, 440}, {{"--mute-rows", "1:1"}, 220},
        {{"--solo-rows", "1:1"}, 440}, {{"--mute-rows", "0:1,1:1"}, 0},
        {{"--mute-rows", "0:2"}, -1}, // a row the song lacks
    };
    for (const Case& c : cases) {
        const auto wavPath = std::filesystem::temp_directory_path() / "tonvelo-mute-rows.wav";
        std::vector<std::string> args = {song.Path().string(), "--render", wavPath.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = PlayTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Wav wav = ReadWav(wavPath);
        std::filesystem::remove(wavPath);
        if (c.pitch < 0) {
            EXPECT_GT(Rms(wav, 0.1, 1.5), 0.01) << c.args[1];
        } else if (c.pitch == 0) {
            EXPECT_LT(Rms(wav, 0.1, 1.5), 0.001) << c.args[1];
        } else {
            EXPECT_NEAR(Pitch(wav, 0.3, 0.9), c.pitch, c.pitch * 0.02) << c.args[1];
        }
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

// The first sample of each hit, searching from each expected frame on: where it rises above
// a tenth of the hit's peak.
std::vector<std::int64_t> Onsets(const Wav& wav, const std::vector<std::int64_t>& near) {
    std::vector<std::int64_t> onsets;
    for (const std::int64_t at : near) {
        const std::size_t from = std::size_t(std::max<std::int64_t>(0, at - 900));
        const std::size_t to = std::min(wav.left.size(), std::size_t(at + 4000));
        float peak = 0;
        for (std::size_t i = from; i < to; ++i)
            peak = std::max(peak, std::abs(wav.left[i]));
        std::int64_t onset = -1;
        for (std::size_t i = from; i < to && onset < 0; ++i)
            if (std::abs(wav.left[i]) > peak * 0.1f) onset = std::int64_t(i);
        onsets.push_back(onset);
    }
    return onsets;
}

// Side-stick hits every 337 ms, off the sequencer's 20 ms grid: each starts in the 64-frame
// block of its due time (plus the one constant latency), so every hit lies the same distance
// after its block's start.
TEST(PlayTool, RenderedHitsStartInTheBlockTheyAreDueIn) {
    Bytes events = Cat({TempoEvent(0, 1'000'000), Event(0, {0xC9, 0})});
    std::vector<std::int64_t> blocks;
    constexpr std::uint32_t kLatencyMs = 20;
    for (int k = 1; k <= 12; ++k) {
        events =
            Cat({events, Event(k == 1 ? 337 : 327, {0x99, 37, 120}), Event(10, {0x89, 37, 0})});
        const auto frame = std::int64_t((337 * k + kLatencyMs) * 44100 / 1000);
        blocks.push_back(frame - frame % 64);
    }
    TempMidiFile song(Cat({Header(0, 1, 1000), TrackWithEnd(events)}));
    const auto wavPath = std::filesystem::temp_directory_path() / "tonvelo-hits.wav";
    const ToolRun run = PlayTool({song.Path().string(), "--render", wavPath.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const Wav wav = ReadWav(wavPath);
    std::filesystem::remove(wavPath);
    const auto onsets = Onsets(wav, blocks);
    std::vector<std::int64_t> afterBlock;
    for (std::size_t k = 0; k < onsets.size(); ++k)
        afterBlock.push_back(onsets[k] - blocks[k]);
    const auto [low, high] = std::minmax_element(afterBlock.begin(), afterBlock.end());
    EXPECT_GE(*low, 0);
    EXPECT_LT(*high, 64 * 3); // the sample's own attack
    // A few frames of difference come from the threshold meeting the sample's waveform at
    // another point; a hit in the wrong block is 64 frames off, one on the 20 ms grid up to 882.
    EXPECT_LE(*high - *low, 8) << ::testing::PrintToString(afterBlock);
}

// A song of the given length: a piano note every ten seconds.
TempMidiFile SparseSong(int seconds) {
    Bytes events = TempoEvent(0, 1'000'000);
    for (int t = 0; t < seconds; t += 10)
        events =
            Cat({events, Event(t == 0 ? 0 : 9000, {0x90, 60, 100}), Event(1000, {0x80, 60, 0})});
    return TempMidiFile(Cat({Header(0, 1, 1000), TrackWithEnd(events)}));
}

pid_t StartRender(const TempMidiFile& song, const std::filesystem::path& wavPath) {
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t child = ::fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stderr);
        ::execl(TONVELO_PLAY, TONVELO_PLAY, song.Path().c_str(), "--render", wavPath.c_str(),
                nullptr);
        ::_exit(127);
    }
    return child;
}

// The sizes a WAV file's header gives, against the file's own size.
struct WavSizes {
    std::uint32_t riff = 0, data = 0;
    std::uintmax_t file = 0;
};

WavSizes ReadWavSizes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[44] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    auto u32 = [&](int at) {
        return header[at] | header[at + 1] << 8 | header[at + 2] << 16 |
               std::uint32_t(header[at + 3]) << 24;
    };
    return {u32(4), u32(40), std::filesystem::file_size(path)};
}

// The render writes as it goes: a song twelve times as long needs hardly more memory.
TEST(PlayTool, RenderMemoryStaysFlatWhateverTheSongsLength) {
    long peakKb[2] = {};
    const int seconds[2] = {20, 240};
    for (int i = 0; i < 2; ++i) {
        const TempMidiFile song = SparseSong(seconds[i]);
        const auto wavPath = std::filesystem::temp_directory_path() /
                             ("tonvelo-long-" + std::to_string(::getpid()) + ".wav");
        const pid_t child = StartRender(song, wavPath);
        ASSERT_GT(child, 0);
        int status = 0;
        rusage usage{};
        ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        peakKb[i] = usage.ru_maxrss;
        const WavSizes sizes = ReadWavSizes(wavPath);
        std::filesystem::remove(wavPath);
        EXPECT_GE(sizes.data, std::uint32_t(seconds[i] - 10) * 44100 * 4); // the last note at -10 s
        EXPECT_EQ(sizes.data + 44, sizes.file);
    }
    // Holding the audio of the long song would take 40 MB more.
    EXPECT_LT(peakKb[1] - peakKb[0], 8 * 1024) << peakKb[0] << " KB, " << peakKb[1] << " KB";
    RecordProperty("peak_kb_short", std::to_string(peakKb[0]));
    RecordProperty("peak_kb_long", std::to_string(peakKb[1]));
}

// A folder of its own for a test's files, removed with everything in it.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name)
        : m_path(std::filesystem::temp_directory_path() /
                 (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& Path() const { return m_path; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path m_path;
};

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The render goes to a temporary file beside the target; Ctrl-C removes it and leaves the
// file that was there before.
TEST(PlayTool, CtrlCDuringARenderKeepsTheOldFileAndLeavesNoTemporary) {
    const TempMidiFile song = SparseSong(3600);
    const ScratchDir dir("tonvelo-interrupted");
    const auto target = dir.Path() / "song.wav";
    WriteText(target, "the old file");
    const pid_t child = StartRender(song, target);
    ASSERT_GT(child, 0);
    // Until some audio has been written, to the other file.
    bool rendering = false;
    for (int i = 0; i < 600 && !rendering; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path() != target && entry.file_size() > 1'000'000) rendering = true;
    }
    EXPECT_TRUE(rendering) << ::testing::PrintToString(dir.Names());
    ASSERT_EQ(::kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(Slurp(target), "the old file");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"song.wav"});
}

// The extension chooses the format; each file reads back with the song's audio in it, as long
// as the song and the second of fading after it.
TEST(PlayTool, RendersWavFlacAndOggByTheExtension) {
    // A piano C4 for 1.5 s, then silence to 2 s.
    const TempMidiFile song(
        Cat({Header(0, 1, 1000),
             TrackWithEnd(Cat({TempoEvent(0, 1'000'000), Event(0, {0x90, 60, 100}),
                               Event(1500, {0x80, 60, 0}), Event(500, {0xB0, 11, 127})}))}));
    struct Case {
        std::string name;
        int format;
    };
    const Case cases[] = {
        {"out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"OUT.Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    };
    const ScratchDir dir("tonvelo-formats");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = dir.Path() / c.name;
        const ToolRun run = PlayTool({song.Path().string(), "--render", target.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        const Wav wav = ReadWav(target);
        EXPECT_EQ(wav.format, c.format);
        EXPECT_EQ(wav.rate, 44100u);
        const double seconds = double(wav.left.size()) / 44100;
        EXPECT_NEAR(seconds, 3.0, 0.05);
        EXPECT_GT(Rms(wav, 0.1, 1.4), 0.005);
        EXPECT_LT(Rms(wav, 2.5, 3.0), Rms(wav, 0.1, 1.4) * 0.05);
        std::filesystem::remove(target);
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// A render that cannot start or is refused leaves the file that was there, and nothing else.
TEST(PlayTool, AFailedRenderKeepsTheOldFile) {
    const std::string song = std::string(TONVELO_SOURCE_DIR) + "/examples/waltz.mid";
    struct Case {
        std::string target;
        std::vector<std::string> more;
        int status;
        std::string errStart;
    };
    const Case cases[] = {
        {"song.wav",
         {"--soundfont", "/nonexistent/Some GM.sf2"},
         1,
         "Can't open MIDI output.\nBuilt-in Synthesizer: the SoundFont /nonexistent/Some GM.sf2"},
        {"song.mp3", {}, 2, "tonvelo-play: --render writes .wav, .flac or .ogg files, not '"},
        {"song", {}, 2, "tonvelo-play: --render writes .wav, .flac or .ogg files, not '"},
        {"song.wav", {"--device", "1"}, 2, "tonvelo-play: --render plays through the built-in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const ScratchDir dir("tonvelo-failed");
        const auto target = dir.Path() / c.target;
        WriteText(target, "the old file");
        std::vector<std::string> args = {song, "--render", target.string()};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const ToolRun run = PlayTool(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << run.err;
        EXPECT_EQ(Slurp(target), "the old file");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{c.target});
    }
    // A folder that is not there: said, and nothing is written.
    const ToolRun run = PlayTool({song, "--render", "/nonexistent/dir/song.wav"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tonvelo-play: cannot write /nonexistent/dir/song.wav: No such file or "
                       "directory\n");
}

// --progress: "progress DONE TOTAL" lines in the song's milliseconds, never going back, from
// the start position to the whole length once the file is written.
TEST(PlayTool, RenderReportsItsProgressForAProgramThatRunsIt) {
    const TempMidiFile song = SparseSong(300);
    const ScratchDir dir("tonvelo-progress");
    const auto target = dir.Path() / "song.flac";
    const ToolRun run = PlayTool(
        {song.Path().string(), "--render", target.string(), "--progress", "--start", "5000"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::uint32_t> done;
    while (std::getline(lines, line)) {
        unsigned value = 0, total = 0;
        char extra = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "progress %u %u%c", &value, &total, &extra), 2) << line;
        EXPECT_EQ(total, 291'000u); // the last note-off, at 291 s
        done.push_back(value);
    }
    ASSERT_GE(done.size(), 2u) << run.out;
    EXPECT_EQ(done.front(), 5000u);
    EXPECT_EQ(done.back(), 291'000u);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << run.out;
    EXPECT_TRUE(std::filesystem::exists(target));
}

// A song of half a second: one note.
TempMidiFile ShortSong() {
    return TempMidiFile(Cat(
        {Header(0, 1, 1000), TrackWithEnd(Cat({TempoEvent(0, 1'000'000), Event(0, {0x90, 60, 100}),
                                               Event(500, {0x80, 60, 0})}))}));
}

// --help and --version answer on stdout whatever else the line holds, and nothing plays.
TEST(PlayTool, AnswersHelpAndVersion) {
    const std::string song = std::string(TONVELO_SOURCE_DIR) + "/examples/waltz.mid";
    const std::string version = "tonvelo-play " TONVELO_VERSION "\n";
    const ScratchDir dir("tonvelo-help");
    const std::string wav = (dir.Path() / "song.wav").string();
    struct Case {
        std::vector<std::string> args;
        bool help; // else the version
    };
    const Case cases[] = {
        {{"--help"}, true},
        {{song, "--tempo", "80", "--help"}, true},
        {{"--list-devices", "--help"}, true},
        {{"--help", "--version"}, true},
        {{"--version"}, false},
        {{song, "--render", wav, "--version"}, false},
        {{song, "--render", wav, "--help"}, true},
        {{"--version", "--bogus"}, false},
    };
    for (const Case& c : cases) {
        const ToolRun run = PlayTool(c.args);
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        if (c.help) {
            EXPECT_EQ(run.out.rfind("usage: tonvelo-play --list-devices\n", 0), 0u) << run.out;
            EXPECT_NE(run.out.find("tonvelo-play --help | --version\n"), std::string::npos);
        } else {
            EXPECT_EQ(run.out, version);
        }
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// A start at or past the end would play nothing: an error naming the song's length, before
// any output opens (so no sound system is needed) and before a render writes anything.
TEST(PlayTool, StartPastTheSongsEndIsAnErrorNamingItsLength) {
    const TempMidiFile first = ShortSong(), second = ShortSong(); // 500 ms each
    const std::string a = first.Path().string(), b = second.Path().string();
    const ScratchDir dir("tonvelo-start");
    const std::string wav = (dir.Path() / "song.wav").string();
    const std::string past = " is past the end of the song (its length is 00:00.50, 500 ms)\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{a, "--start", "500"}, "tonvelo-play: --start 500" + past},
        {{a, "--start", "2147483647"}, "tonvelo-play: --start 2147483647" + past},
        {{a, "--start", "501", "--tempo", "50"}, "tonvelo-play: --start 501" + past},
        {{a, "--start", "500", "--render", wav}, "tonvelo-play: --start 500" + past},
        // With several songs it is the first one's, named.
        {{a, b, "--start", "900"}, "tonvelo-play: " + a + ": --start 900" + past},
    };
    for (const Case& c : cases) {
        const ToolRun run = PlayTool(c.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{});
    }
    // Just before the end is still a start: the render holds the fade after the last note.
    const ToolRun run = PlayTool({a, "--start", "499", "--render", wav});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NEAR(double(ReadWav(wav).left.size()) / 44100, 1.0, 0.05);
}

// Several files play one after the other; a file that does not load is said and skipped.
TEST(PlayTool, PlaysSeveralFilesInOrderAndSkipsBadOnes) {
    const std::string readme = std::string(TONVELO_SOURCE_DIR) + "/README.md";
    const std::string missing = "/nonexistent/song.mid";
    {
        // Nothing to play needs no output.
        // A file that is not there is said at once, one that does not load at its turn.
        const ToolRun run = PlayTool({readme, missing});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, missing + ": Can't open file.\n" + readme +
                               ": Can't open file.\ntonvelo-play: no song could be played\n");
        const ToolRun render = PlayTool({readme, readme, "--render", "/tmp/x.wav"});
        EXPECT_EQ(render.status, 2);
        EXPECT_EQ(render.err.rfind("tonvelo-play: --render takes one file\n", 0), 0u) << render.err;
    }
    platform::JackDummyServer jack;
    if (!jack.Running()) GTEST_SKIP() << "no JACK server: " << jack.Error();
    const TempMidiFile first = ShortSong(), second = ShortSong();
    const std::string a = first.Path().string(), b = second.Path().string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{a, b}, 0, "Playing " + a + "\nPlaying " + b + "\n"},
        {{b, readme, a},
         0,
         "Playing " + b + "\n" + readme + ": Can't open file.\nPlaying " + a + "\n"},
        {{missing, a, "--shuffle"}, 0, missing + ": Can't open file.\nPlaying " + a + "\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = PlayTool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.err);
    }
    // Repeat goes round songs with nothing to play once.
    const TempMidiFile firstEmpty(Cat({Header(0, 1, 1000), TrackWithEnd({})}));
    const TempMidiFile secondEmpty(Cat({Header(0, 1, 1000), TrackWithEnd({})}));
    const std::string e1 = firstEmpty.Path().string(), e2 = secondEmpty.Path().string();
    const ToolRun empties = PlayTool({e1, e2, "--repeat"});
    EXPECT_EQ(empties.status, 0);
    EXPECT_EQ(empties.err, "Playing " + e1 + "\nPlaying " + e2 + "\n");
    // Shuffle plays each once.
    const ToolRun shuffled = PlayTool({a, b, "--shuffle"});
    EXPECT_EQ(shuffled.status, 0);
    EXPECT_TRUE(shuffled.err == "Playing " + a + "\nPlaying " + b + "\n" ||
                shuffled.err == "Playing " + b + "\nPlaying " + a + "\n")
        << shuffled.err;
}

// On a terminal the line being sung goes beside the position, its sung part bold; into a file
// neither goes.
TEST(PlayTool, ShowsTheLyricsLineOnATerminal) {
    platform::JackDummyServer jack;
    if (!jack.Running()) GTEST_SKIP() << "no JACK server: " << jack.Error();
    const std::string song = std::string(TONVELO_SOURCE_DIR) + "/examples/karaoke.kar";
    const ToolRun piped = PlayTool({song, "--start", "40500"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");

    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // "Keys" comes 800 ms after the start, the first line all sung until then.
        ::execl(TONVELO_PLAY, TONVELO_PLAY, song.c_str(), "--start", "4000", nullptr);
        ::_exit(127);
    }
    std::string screen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen.find("alight one by one") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        pollfd poll{master, POLLIN, 0};
        if (::poll(&poll, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        screen.append(buffer, std::size_t(n));
    }
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(master);
    EXPECT_NE(screen.find("00:04."), std::string::npos) << screen;
    EXPECT_NE(screen.find("\033[1;32mPress the play and let it run\033[0m"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\033[1;32mKeys\033[0m alight one by one"), std::string::npos) << screen;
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
