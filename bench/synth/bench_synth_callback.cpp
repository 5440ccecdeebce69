// How long the built-in synthesizer's audio callback takes, period by period, while a song plays
// and the window works alongside, on a loaded machine. The callback runs where it runs for a
// listener: FluidSynth's JACK driver on a private JACK server (dummy back end, 44100 Hz,
// 256-frame periods), at real-time priority unless --no-realtime. Meanwhile
//   - a player thread sends a dense 16-channel song every 20 ms, with due times, the way the
//     sequencer does (notes, controllers, pitch bends, now and then a program change and a
//     system-exclusive message);
//   - a window thread plays the piano (plain sends), changes the piano's instrument to one no
//     song read ahead, and stops the song (a reset) every few seconds, the way the window does;
//   - --load N busy threads (default: one per core) keep every core busy, touching a
//     64 MB buffer.
// The callback is timed from the outside, by wrapping new_fluid_audio_driver2 at link time, so
// that the same program measures any version of the synthesizer.
//
//   build/bench/synth/bench_synth_callback [--seconds N] [--load N] [--no-realtime]
//                                          [--no-new-instruments]
//
// --no-new-instruments leaves out the piano's changes of instrument, whose samples are read from
// the disk under FluidSynth's own lock.
//
// Prints the share of periods in which the callback took more than half the period, the worst
// time and a few percentiles.
#include <fluidsynth.h>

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
#include "Clock.h"
#include "JackDummyServer.h"
#include "MidiOut.h"
#include "ServiceOverrides.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

fluid_audio_func_t g_pfnCallback = nullptr;
void* g_pCallbackData = nullptr;
std::vector<std::int64_t> g_Times; // ns per period, reserved before the driver starts
std::atomic<std::size_t> g_nTimes{0};
std::atomic<int> g_nFrames{0};
std::atomic<bool> g_bMeasuring{false};

int TimedCallback(void*, int nLen, int nFx, float* aFx[], int nOut, float* aOut[]) {
    const auto start = SteadyClock::now();
    const int nResult = g_pfnCallback(g_pCallbackData, nLen, nFx, aFx, nOut, aOut);
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start);
    if (g_bMeasuring.load(std::memory_order_relaxed)) {
        const std::size_t n = g_nTimes.load(std::memory_order_relaxed);
        if (n < g_Times.size()) {
            g_Times[n] = ns.count();
            g_nTimes.store(n + 1, std::memory_order_release);
        }
        g_nFrames.store(nLen, std::memory_order_relaxed);
    }
    return nResult;
}

} // namespace

extern "C" fluid_audio_driver_t* __real_new_fluid_audio_driver2(fluid_settings_t*,
                                                                fluid_audio_func_t, void*);
extern "C" fluid_audio_driver_t* __wrap_new_fluid_audio_driver2(fluid_settings_t* pSettings,
                                                                fluid_audio_func_t pfnFunc,
                                                                void* pData) {
    g_pfnCallback = pfnFunc;
    g_pCallbackData = pData;
    return __real_new_fluid_audio_driver2(pSettings, TimedCallback, nullptr);
}

namespace {

std::uint32_t Msg(std::uint32_t status, std::uint32_t data1, std::uint32_t data2 = 0) {
    return status | data1 << 8 | data2 << 16;
}

// The song: per 20 ms tick, on every channel, a few notes ending and starting, an expression
// sweep and a pitch bend; every 2 s a program change on one channel (from the song's list, read
// ahead) and a GS master volume message.
void PlaySong(platform::MidiOutHandle hSong, const std::atomic<bool>& bStop, int& nFailed) {
    constexpr std::uint32_t kTickMs = 20;
    std::uint8_t aNote[16] = {};
    auto next = SteadyClock::now();
    for (std::uint32_t nTick = 0; !bStop.load(); ++nTick) {
        next += std::chrono::milliseconds(kTickMs);
        std::this_thread::sleep_until(next);
        const std::uint32_t dwDue = platform::GetTickCount();
        const auto send = [&](std::uint32_t dwMsg) {
            if (platform::MidiOutShortMsgAt(hSong, dwMsg, dwDue) != 0) ++nFailed;
        };
        for (std::uint32_t c = 0; c < 16; ++c) {
            if ((nTick + c) % 3 == 0) {
                if (aNote[c]) send(Msg(0x80 | c, aNote[c], 0));
                aNote[c] = std::uint8_t(40 + (nTick * 7 + c * 5) % 48);
                send(Msg(0x90 | c, aNote[c], 70 + c));
            }
            send(Msg(0xB0 | c, 11, 64 + (nTick + c) % 60));
            send(Msg(0xE0 | c, 0, 64 + (nTick % 8)));
        }
        if (nTick % 100 == 50) send(Msg(0xC0 | (nTick / 100 % 8), (nTick / 100 % 8) * 8));
        if (nTick % 100 == 0) {
            std::uint8_t aVolume[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40,
                                      0x00, 0x04, 0x7F, 0x3D, 0xF7};
            platform::MidiOutHeader header = {aVolume, sizeof aVolume, 0};
            platform::MidiOutPrepareHeader(hSong, &header);
            if (platform::MidiOutLongMsgAt(hSong, &header, dwDue) != 0) ++nFailed;
            platform::MidiOutUnprepareHeader(hSong, &header);
        }
    }
}

// The window: piano notes every 100 ms, a new piano instrument every 1.5 s (one the song did not
// read ahead), and a stop of the song (a reset) every 3 s.
void WorkTheWindow(platform::MidiOutHandle hPiano, platform::MidiOutHandle hSong,
                   bool bNewInstruments, const std::atomic<bool>& bStop) {
    std::uint32_t nProgram = 1;
    for (std::uint32_t nStep = 1; !bStop.load(); ++nStep) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::MidiOutShortMsg(hPiano, Msg(0x80, 60 + (nStep - 1) % 12, 0));
        platform::MidiOutShortMsg(hPiano, Msg(0x90, 60 + nStep % 12, 90));
        if (bNewInstruments && nStep % 15 == 0) {
            nProgram = (nProgram + 37) % 128;
            if (nProgram % 8 == 0) ++nProgram; // not one of the song's
            platform::MidiOutShortMsg(hPiano, Msg(0xC0, nProgram));
        }
        if (nStep % 30 == 0) platform::MidiOutReset(hSong);
    }
}

void Busy(const std::atomic<bool>& bStop) {
    std::vector<std::uint8_t> memory(64 << 20);
    std::uint8_t n = 0;
    while (!bStop.load())
        std::memset(memory.data(), n++, memory.size());
}

} // namespace

int main(int argc, char** argv) {
    int nSeconds = 30;
    int nLoad = int(std::thread::hardware_concurrency());
    bool bRealtime = true;
    bool bNewInstruments = true;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--seconds" && i + 1 < argc)
            nSeconds = std::atoi(argv[++i]);
        else if (strArg == "--load" && i + 1 < argc)
            nLoad = std::atoi(argv[++i]);
        else if (strArg == "--no-realtime")
            bRealtime = false;
        else if (strArg == "--no-new-instruments")
            bNewInstruments = false;
        else {
            std::fprintf(
                stderr,
                "usage: %s [--seconds N] [--load N] [--no-realtime] [--no-new-instruments]\n",
                argv[0]);
            return 2;
        }
    }

    platform::JackDummyServer server(bRealtime);
    if (!server.Running()) {
        std::fprintf(stderr, "no JACK server: %s\n", server.Error().c_str());
        return 1;
    }
    g_Times.resize(std::size_t(nSeconds + 10) * platform::JackDummyServer::kSampleRate / 64);
    platform::OverrideSynthAudioDrivers({"jack"});
    std::vector<platform::SynthProgram> songPrograms;
    for (std::uint8_t p = 0; p < 64; p += 8)
        songPrograms.push_back({0, p});
    songPrograms.push_back({platform::kDrumBank, 0});
    platform::BuiltinSynthPreloadPrograms(songPrograms);
    platform::MidiOutHandle hSong = nullptr, hPiano = nullptr;
    if (platform::MidiOutOpen(&hSong, 0) != 0 || platform::MidiOutOpen(&hPiano, 0) != 0) {
        std::fprintf(stderr, "the synthesizer did not open on JACK\n");
        return 1;
    }
    if (platform::BuiltinSynthAudioDriver() != "jack" || !g_pfnCallback) {
        std::fprintf(stderr, "the synthesizer does not render through its callback on JACK\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the read-ahead

    std::atomic<bool> bStop = false;
    std::vector<std::thread> busy;
    for (int i = 0; i < nLoad; ++i)
        busy.emplace_back(Busy, std::cref(bStop));
    int nFailed = 0;
    g_bMeasuring = true;
    std::thread player(PlaySong, hSong, std::cref(bStop), std::ref(nFailed));
    std::thread window(WorkTheWindow, hPiano, hSong, bNewInstruments, std::cref(bStop));
    std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
    bStop = true;
    player.join();
    window.join();
    g_bMeasuring = false;
    for (auto& thread : busy)
        thread.join();
    platform::MidiOutReset(hSong);
    platform::MidiOutReset(hPiano);
    platform::MidiOutClose(hPiano);
    platform::MidiOutClose(hSong);

    std::vector<std::int64_t> times(g_Times.begin(),
                                    g_Times.begin() + std::ptrdiff_t(g_nTimes.load()));
    if (times.empty()) {
        std::fprintf(stderr, "the callback never ran\n");
        return 1;
    }
    const double dPeriodUs = 1e6 * g_nFrames.load() / platform::JackDummyServer::kSampleRate;
    const auto nOverHalf = std::count_if(
        times.begin(), times.end(), [&](std::int64_t ns) { return ns / 1000.0 > dPeriodUs / 2; });
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times[std::size_t(q * double(times.size() - 1))] / 1000.0;
    };
    std::printf("| periods | period µs | over half the period | worst µs | p50 µs | p99 µs | "
                "p99.9 µs | failed sends |\n|---|---|---|---|---|---|---|---|\n");
    std::printf("| %zu | %.0f | %ld (%.3f %%) | %.0f | %.0f | %.0f | %.0f | %d |\n", times.size(),
                dPeriodUs, long(nOverHalf), 100.0 * double(nOverHalf) / double(times.size()),
                times.back() / 1000.0, at(0.5), at(0.99), at(0.999), nFailed);
    return 0;
}
