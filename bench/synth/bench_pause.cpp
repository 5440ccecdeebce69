// What a Pause costs the thread that clicks it while the built-in synthesizer plays a song: the
// song is played the way the window plays it (LibSMIDI, its instruments read ahead), on
// FluidSynth's JACK driver on a private JACK server (dummy back end, 44100 Hz, 256-frame periods),
// and paused after 0.2 to 3 s of playing, again and again. Each Pause is timed on the calling
// thread, and the voices still sounding 100 ms later are counted. After its Pause (and Play and
// Stop) the window follows the chosen output by its name: that is timed too, for the synthesizer
// chosen by its number, against a fresh listing of every port, which opens a JACK client.
//
//   build/bench/synth/bench_pause [--pauses N] [--load N] [--song FILE]
//
// --load N keeps N busy threads running alongside, touching 16 MB each.
//
// Prints the median, 90th percentile and worst times in milliseconds, and how many Pauses left a
// voice sounding.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BuiltinSynth.h"
#include "JackDummyServer.h"
#include "LibSMIDI.h"
#include "MidiFile.h"
#include "MidiOut.h"
#include "MidiPlay.h"
#include "OutputPortName.h"
#include "ServiceOverrides.h"
#include "SongPrograms.h"

namespace {

int SoundingVoices() {
    int nVoices = 0;
    for (int c = 0; c < 16; ++c)
        nVoices += platform::BuiltinSynthSoundingVoices(c);
    return nVoices;
}

double Percentile(std::vector<double> values, double dShare) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(dShare * double(values.size())))];
}

} // namespace

int main(int argc, char** argv) {
    int nPauses = 30;
    int nLoad = 0;
    std::string strSong = TONVELO_SOURCE_DIR "/examples/band.mid";
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--pauses" && i + 1 < argc)
            nPauses = std::max(1, std::atoi(argv[++i]));
        else if (strArg == "--load" && i + 1 < argc)
            nLoad = std::max(0, std::atoi(argv[++i]));
        else if (strArg == "--song" && i + 1 < argc)
            strSong = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--pauses N] [--load N] [--song FILE]\n", argv[0]);
            return 2;
        }
    }

    platform::JackDummyServer server(false);
    if (!server.Running()) {
        std::fprintf(stderr, "no JACK server: %s\n", server.Error().c_str());
        return 1;
    }
    platform::OverrideSynthAudioDrivers({"jack"});
    LibSMIDI song;
    if (song.Load(strSong) != 0) {
        std::fprintf(stderr, "%s did not load\n", strSong.c_str());
        return 1;
    }
    platform::BuiltinSynthPreloadPrograms(SongPrograms(*song.m_pFile));
    PlayOptions options;
    options.devices = {0};
    // The read-ahead and the engine's start, in the background.
    for (int i = 0; i < 300 && !LibSMIDI::IsOutputReady(options); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::atomic<bool> bStop = false;
    std::vector<std::thread> busy;
    for (int i = 0; i < nLoad; ++i)
        busy.emplace_back([&bStop] {
            std::vector<std::uint8_t> memory(16 << 20);
            for (std::uint8_t n = 0; !bStop.load(); ++n)
                std::memset(memory.data(), n, memory.size());
        });
    std::mt19937 rng(1);
    std::vector<double> times, follows, listings;
    platform::MidiOutCaps synth;
    platform::MidiOutGetDevCaps(0, &synth);
    const auto msSince = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    int nHung = 0;
    std::uint32_t dwPosition = 0;
    for (int n = 0; n < nPauses; ++n) {
        options.dwPosition = dwPosition;
        if (const PlayResult result = song.Play(options);
            result.outcome != PlayResult::Outcome::Started) {
            std::fprintf(stderr, "the song did not start on the synthesizer: %s\n",
                         result.strFailures.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + rng() % 2800));
        const auto start = std::chrono::steady_clock::now();
        song.m_pPlay->Pause();
        times.push_back(msSince(start));
        std::int32_t nDevice = 0;
        std::string strName = synth.strName;
        const auto followStart = std::chrono::steady_clock::now();
        platform::FollowSavedOutputPort(nDevice, strName);
        follows.push_back(msSince(followStart));
        const auto listStart = std::chrono::steady_clock::now();
        platform::MidiOutDeviceNames();
        listings.push_back(msSince(listStart));
        dwPosition = song.m_pPlay->m_dwPosition.load();
        if (dwPosition + 3000 > song.GetLength()) dwPosition = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (SoundingVoices() > 0) ++nHung;
    }
    song.Stop();
    bStop = true;
    for (std::thread& thread : busy)
        thread.join();
    std::printf("Pause while the synthesizer plays %s, %d times (ms):\n\n", strSong.c_str(),
                nPauses);
    std::printf("| step | median | 90%% | worst |\n|---|---|---|---|\n");
    const auto row = [](const char* pszStep, const std::vector<double>& values) {
        std::printf("| %s | %.2f | %.2f | %.2f |\n", pszStep, Percentile(values, 0.5),
                    Percentile(values, 0.9), Percentile(values, 1.0));
    };
    row("Pause", times);
    row("following the synthesizer by its number", follows);
    row("a fresh listing of every port (JACK's included)", listings);
    std::printf("\nvoices left sounding 100 ms after a Pause: %d of %d\n", nHung, nPauses);
    return 0;
}
