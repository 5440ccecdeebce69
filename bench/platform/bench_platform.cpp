// Measures the platform layer where playback depends on it: how late the one-shot timer fires,
// how long the built-in synthesizer takes to open, and what one SendShort to it costs.
//
//   bench_platform [--shots N] [--reopens N] [--sends N] [--system-audio]
//
// Without --system-audio a private JACK server on the dummy driver is started first, so that
// the synthesizer finds an audio driver on a machine without sound hardware (a desktop's
// PulseAudio server still comes first in the driver order).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BuiltinSynth.h"
#include "JackDummyServer.h"
#include "MidiOut.h"
#include "MidiPlay.h"
#include "Timer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double Microseconds(SteadyClock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Summary {
    double dP50;
    double dP99;
    double dMax;
    double dMean;
};

Summary Summarize(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
    };
    double dSum = 0;
    for (const double v : values)
        dSum += v;
    return {at(0.50), at(0.99), values.back(), dSum / values.size()};
}

// A chain of one-shots, each armed by the previous callback as the sequencer's tick does.
struct TimerChain {
    static constexpr std::uint32_t kDelayMs = 20;

    std::mutex mutex;
    std::condition_variable done;
    std::vector<double> lateness; // microseconds after the due time
    SteadyClock::time_point due;
    int nLeft = 0;
    int nEarly = 0;

    static void Proc(std::uint32_t, std::uint32_t, std::uintptr_t dwUser, std::uintptr_t,
                     std::uintptr_t) {
        const auto now = SteadyClock::now();
        auto& self = *reinterpret_cast<TimerChain*>(dwUser);
        std::lock_guard lock(self.mutex);
        const double dLate = Microseconds(now - self.due);
        if (dLate < 0) ++self.nEarly;
        self.lateness.push_back(dLate);
        if (--self.nLeft == 0) {
            self.done.notify_one();
            return;
        }
        self.Arm();
    }

    void Arm() {
        due = SteadyClock::now() + std::chrono::milliseconds(kDelayMs);
        platform::TimeSetEvent(kDelayMs, kDelayMs, Proc, reinterpret_cast<std::uintptr_t>(this));
    }
};

void BenchTimer(int nShots) {
    TimerChain chain;
    chain.lateness.reserve(static_cast<std::size_t>(nShots));
    {
        std::unique_lock lock(chain.mutex);
        chain.nLeft = nShots;
        chain.Arm();
        chain.done.wait(lock, [&] { return chain.nLeft == 0; });
    }
    platform::TimeWaitIdle(reinterpret_cast<std::uintptr_t>(&chain));
    const Summary s = Summarize(chain.lateness);
    std::printf("| timer lateness, %d one-shots of %u ms | p50 %.0f us | p99 %.0f us | max %.0f us "
                "| mean %.0f us, %d early |\n",
                nShots, TimerChain::kDelayMs, s.dP50, s.dP99, s.dMax, s.dMean, chain.nEarly);
}

// Opens as the player does: MidiPlay on the mapper, closed again (which resets) each time.
bool BenchSynthOpen(int nReopens) {
    MidiPlay play;
    auto start = SteadyClock::now();
    const int nResult = play.OpenPorts();
    const double dFirst = Microseconds(SteadyClock::now() - start) / 1000;
    if (nResult != 0) {
        std::printf("| built-in synthesizer, first open | failed after %.1f ms: no audio driver "
                    "started |\n",
                    dFirst);
        return false;
    }
    play.ClosePorts();
    std::vector<double> later;
    for (int i = 0; i < nReopens; ++i) {
        start = SteadyClock::now();
        play.OpenPorts();
        later.push_back(Microseconds(SteadyClock::now() - start));
        play.ClosePorts();
    }
    const Summary s = Summarize(later);
    std::printf("| built-in synthesizer, first open (SoundFont %s, driver %s) | %.1f ms |\n",
                platform::BuiltinSynthSoundFont().c_str(),
                platform::BuiltinSynthAudioDriver().c_str(), dFirst);
    std::printf("| built-in synthesizer, later opens (%d, each followed by a close) | p50 %.1f us "
                "| max %.1f us |\n",
                nReopens, s.dP50, s.dMax);
    return true;
}

// Nanoseconds per SendShort, timed in batches of 1000 calls.
template <typename MakeMsg> Summary TimeSends(MidiPlay& play, int nSends, MakeMsg makeMsg) {
    constexpr int kBatch = 1000;
    std::vector<double> perCall;
    for (int done = 0; done < nSends; done += kBatch) {
        const auto start = SteadyClock::now();
        for (int i = 0; i < kBatch; ++i)
            play.SendShort(0, makeMsg(done + i));
        perCall.push_back(Microseconds(SteadyClock::now() - start) * 1000 / kBatch);
    }
    return Summarize(perCall);
}

void BenchSendShort(int nSends) {
    MidiPlay play;
    if (play.OpenPorts() != 0) return;
    const Summary volume = TimeSends(play, nSends, [](int i) {
        return static_cast<std::uint32_t>(0xB0 | (i & 15)) | 7u << 8 |
               static_cast<std::uint32_t>(i % 128) << 16;
    });
    // Note-on and note-off in turn, over 16 channels and two octaves: at most 384 notes sound.
    const Summary notes = TimeSends(play, nSends, [](int i) {
        const std::uint32_t status =
            (i & 1 ? 0x80u : 0x90u) | (static_cast<std::uint32_t>(i >> 1) & 15);
        const std::uint32_t note = 48 + (static_cast<std::uint32_t>(i >> 5) % 24);
        return status | note << 8 | 100u << 16;
    });
    std::printf("| SendShort to the synthesizer, control change 7 (%d calls) | p50 %.0f ns | p99 "
                "%.0f ns | max %.0f ns per call (batches of 1000) |\n",
                nSends, volume.dP50, volume.dP99, volume.dMax);
    std::printf("| SendShort to the synthesizer, note-on/note-off (%d calls) | p50 %.0f ns | p99 "
                "%.0f ns | max %.0f ns per call (batches of 1000) |\n",
                nSends, notes.dP50, notes.dP99, notes.dMax);
    play.ClosePorts();
}

int Arg(int argc, char** argv, const char* pszName, int nDefault) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], pszName) == 0) return std::atoi(argv[i + 1]);
    return nDefault;
}

bool Flag(int argc, char** argv, const char* pszName) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], pszName) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const int nShots = Arg(argc, argv, "--shots", 5000);
    const int nReopens = Arg(argc, argv, "--reopens", 50);
    const int nSends = Arg(argc, argv, "--sends", 200000);

    std::printf("| measure | result |\n|---|---|\n");
    // The timer first, while no audio thread runs.
    BenchTimer(nShots);

    std::unique_ptr<platform::JackDummyServer> pJack;
    if (!Flag(argc, argv, "--system-audio")) {
        pJack = std::make_unique<platform::JackDummyServer>();
        if (!pJack->Running()) std::printf("(%s)\n", pJack->Error().c_str());
    }
    if (BenchSynthOpen(nReopens)) BenchSendShort(nSends);
    return 0;
}
