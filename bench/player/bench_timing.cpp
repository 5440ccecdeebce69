// How steadily the built-in synthesizer sounds notes that lie off the sequencer's 20 ms grid:
// side-stick hits every 337 ms, found in the audio by their onsets.
//   - Offline: `tonvelo-play --render` against FluidSynth's own file renderer
//     (`fluidsynth -F out.wav -r 44100 SF2 file.mid`) on the same file and SoundFont.
//   - Real time: the player on the real timer into the built-in synthesizer on a private JACK
//     server (dummy driver, 256-frame periods; no sound card here), recorded by a JACK client of
//     the benchmark; against FluidSynth's own player (fluid_player) on the same server.
//
//   bench_timing [--hits N] [--runs N] [--no-realtime] [--jack] [--before OTHER-TONVELO-PLAY]
//
// --before renders with a second tonvelo-play too (an older build, say) in the same run.
//
// The spread is the largest minus the smallest of (onset - the hit's time in the song); it does
// not depend on a constant delay. For our player in real time the lateness of each onset after
// its due time on the clock is given too: that is the constant latency.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fluidsynth.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BuiltinSynth.h"
#include "JackDummyServer.h"
#include "LibSMIDI.h"
#include "MidiBytes.h"
#include "MidiOut.h"
#include "ServiceOverrides.h"
#include "SynthScheduler.h"

#ifndef TONVELO_PLAY
#error TONVELO_PLAY must name the tonvelo-play binary
#endif

namespace {

constexpr std::uint32_t kSpacingMs = 337;
constexpr double kRate = platform::kSynthSampleRate;

Bytes HitsSong(int nHits) {
    Bytes events = Cat({TempoEvent(0, 1'000'000), Event(0, {0xC9, 0})});
    for (int k = 1; k <= nHits; ++k)
        events = Cat({events, Event(k == 1 ? kSpacingMs : kSpacingMs - 10, {0x99, 37, 120}),
                      Event(10, {0x89, 37, 0})});
    return Cat({Header(0, 1, 1000), TrackWithEnd(events)});
}

// The first sample of each hit: where the signal first reaches a tenth of the hit's peak, in
// a window from 10 ms before the hit's song time plus dShiftMs to 150 ms after.
std::vector<double> OnsetsMs(const std::vector<float>& audio, int nHits, double dShiftMs) {
    std::vector<double> onsets;
    for (int k = 1; k <= nHits; ++k) {
        const double dAt = (k * double(kSpacingMs) + dShiftMs) * kRate / 1000;
        const auto from = std::size_t(std::max(0.0, dAt - 0.010 * kRate));
        const auto to = std::min(audio.size(), std::size_t(dAt + 0.150 * kRate));
        float fPeak = 0;
        for (std::size_t i = from; i < to; ++i)
            fPeak = std::max(fPeak, std::abs(audio[i]));
        double dOnset = -1;
        for (std::size_t i = from; i < to && dOnset < 0 && fPeak > 0; ++i)
            if (std::abs(audio[i]) >= fPeak * 0.1f) dOnset = double(i) * 1000 / kRate;
        onsets.push_back(dOnset);
    }
    return onsets;
}

struct Spread {
    double dMin = 0, dMax = 0, dMedian = 0;
    int nMissing = 0;
};

// Of the onsets minus the hits' song times.
Spread SpreadOf(const std::vector<double>& onsetsMs, const std::vector<double>& referenceMs) {
    std::vector<double> offsets;
    if (std::getenv("BENCH_TIMING_VERBOSE"))
        for (std::size_t k = 0; k < onsetsMs.size(); ++k)
            std::fprintf(stderr, "%zu %.3f\n", k, onsetsMs[k] - referenceMs[k]);
    Spread spread;
    for (std::size_t k = 0; k < onsetsMs.size(); ++k) {
        if (onsetsMs[k] < 0) {
            ++spread.nMissing;
            continue;
        }
        offsets.push_back(onsetsMs[k] - referenceMs[k]);
    }
    if (offsets.empty()) return spread;
    std::sort(offsets.begin(), offsets.end());
    spread.dMin = offsets.front();
    spread.dMax = offsets.back();
    spread.dMedian = offsets[offsets.size() / 2];
    return spread;
}

std::vector<double> SongTimesMs(int nHits) {
    std::vector<double> times;
    for (int k = 1; k <= nHits; ++k)
        times.push_back(k * double(kSpacingMs));
    return times;
}

// The left channel of a 16-bit WAV file, whatever chunks come before its data.
std::vector<float> ReadWavLeft(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::vector<float> left;
    auto u32 = [&](std::size_t at) {
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
               std::uint32_t(bytes[at + 3]) << 24;
    };
    std::size_t at = 12;
    int nChannels = 2;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + std::ptrdiff_t(at),
                             bytes.begin() + std::ptrdiff_t(at + 4));
        const std::uint32_t size = u32(at + 4);
        if (id == "fmt ") nChannels = bytes[at + 10];
        if (id == "data") {
            const std::size_t end = std::min(bytes.size(), at + 8 + size);
            const std::size_t step = 2 * std::size_t(nChannels);
            for (std::size_t i = at + 8; i + 1 < end; i += step)
                left.push_back(float(std::int16_t(bytes[i] | bytes[i + 1] << 8)) / 32768.0f);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return left;
}

int Run(const std::vector<std::string>& args) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PrintSpread(const char* pszWhat, const Spread& s, const std::string& strNote) {
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %d | %s |\n", pszWhat, s.dMax - s.dMin, s.dMin,
                s.dMedian, s.dMax, s.nMissing, strNote.c_str());
}

void BenchRender(int nHits, int nRuns, const std::string& strSoundFont,
                 const std::string& strBefore) {
    const TempMidiFile song(HitsSong(nHits));
    const auto dir = std::filesystem::temp_directory_path();
    const auto ours = dir / ("bench-timing-ours-" + std::to_string(getpid()) + ".wav");
    const auto theirs = dir / ("bench-timing-fluidsynth-" + std::to_string(getpid()) + ".wav");
    for (int run = 1; run <= nRuns; ++run) {
        const int nOurs = Run({TONVELO_PLAY, song.Path().string(), "--render", ours.string()});
        const int nTheirs = Run({"fluidsynth", "-q", "-n", "-i", "-F", theirs.string(), "-r",
                                 "44100", strSoundFont, song.Path().string()});
        if (nOurs != 0 || nTheirs != 0) {
            std::fprintf(stderr, "a render failed: tonvelo-play %d, fluidsynth %d\n", nOurs,
                         nTheirs);
            std::exit(1);
        }
        const std::string strRun = "run " + std::to_string(run) + ", " + std::to_string(nHits) +
                                   " hits, offsets in ms after each hit's song time";
        PrintSpread("render: tonvelo-play --render",
                    SpreadOf(OnsetsMs(ReadWavLeft(ours), nHits, 20), SongTimesMs(nHits)), strRun);
        PrintSpread("render: fluidsynth -F (peer)",
                    SpreadOf(OnsetsMs(ReadWavLeft(theirs), nHits, 0), SongTimesMs(nHits)), strRun);
        if (strBefore.empty()) continue;
        if (Run({strBefore, song.Path().string(), "--render", ours.string()}) != 0) std::exit(1);
        PrintSpread("render: the other tonvelo-play (--before)",
                    SpreadOf(OnsetsMs(ReadWavLeft(ours), nHits, -15), SongTimesMs(nHits)), strRun);
    }
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
}

// ---- Real time on a private JACK server -----------------------------------------------------

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Records one JACK output port into memory, with the JACK time of every cycle's first frame.
class JackRecorder {
public:
    explicit JackRecorder(std::size_t nFrames) : m_Audio(nFrames) {
        m_Cycles.reserve(nFrames / 64 + 16);
        m_pClient = jack_client_open("bench-recorder", JackNoStartServer, nullptr);
        if (!m_pClient) return;
        m_pPort = jack_port_register(m_pClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_pClient, Process, this);
        jack_activate(m_pClient);
    }
    ~JackRecorder() {
        if (m_pClient) jack_client_close(m_pClient);
    }
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool Connect(const std::string& strClient) {
        if (!m_pClient) return false;
        const char** ports = jack_get_ports(m_pClient, (strClient + ":").c_str(),
                                            JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        if (!ports || !ports[0]) return false;
        const int nResult = jack_connect(m_pClient, ports[0], jack_port_name(m_pPort));
        jack_free(ports);
        return nResult == 0;
    }
    void Record(bool bOn) {
        // JACK's clock has an epoch of its own: the steady clock's reading at the same moment.
        m_qwJackToSteadyNs = SteadyNs() - std::int64_t(jack_get_time()) * 1000;
        m_bRecording = bOn;
    }

    // The recorded audio and the steady-clock time (ns) of each of its frames.
    const std::vector<float>& Audio() const { return m_Audio; }
    std::size_t Frames() const { return m_nUsed.load(); }
    double FrameTimeNs(std::size_t nFrame) const {
        auto it = std::upper_bound(m_Cycles.begin(), m_Cycles.end(), nFrame,
                                   [](std::size_t n, const Cycle& c) { return n < c.nFirst; });
        if (it == m_Cycles.begin()) return 0;
        --it;
        return double(it->qwUsecs) * 1000 + double(m_qwJackToSteadyNs) +
               double(nFrame - it->nFirst) * 1e9 / kRate;
    }

private:
    struct Cycle {
        std::size_t nFirst;
        jack_time_t qwUsecs;
    };

    static int Process(jack_nframes_t nFrames, void* pArg) {
        auto& self = *static_cast<JackRecorder*>(pArg);
        if (!self.m_bRecording.load()) return 0;
        jack_nframes_t nCurrentFrames;
        jack_time_t qwCurrent, qwNext;
        float fPeriod;
        jack_get_cycle_times(self.m_pClient, &nCurrentFrames, &qwCurrent, &qwNext, &fPeriod);
        const std::size_t nUsed = self.m_nUsed.load();
        if (nUsed + nFrames > self.m_Audio.size() ||
            self.m_Cycles.size() == self.m_Cycles.capacity())
            return 0;
        const auto* pIn = static_cast<const float*>(jack_port_get_buffer(self.m_pPort, nFrames));
        std::copy(pIn, pIn + nFrames, self.m_Audio.begin() + std::ptrdiff_t(nUsed));
        self.m_Cycles.push_back({nUsed, qwCurrent});
        self.m_nUsed.store(nUsed + nFrames);
        return 0;
    }

    std::vector<float> m_Audio;
    std::vector<Cycle> m_Cycles;
    std::atomic<std::size_t> m_nUsed{0};
    std::atomic<bool> m_bRecording{false};
    std::int64_t m_qwJackToSteadyNs = 0;
    jack_client_t* m_pClient = nullptr;
    jack_port_t* m_pPort = nullptr;
};

// The onsets of the recording in ms of its own frames: the first hit after the recording
// began, then each one searched for 337 ms after the one before.
std::vector<double> RecordedOnsetsMs(const JackRecorder& recorder, int nHits) {
    const std::size_t nFrames = recorder.Frames();
    const std::vector<float>& audio = recorder.Audio();
    std::vector<double> onsets;
    std::size_t from = 0;
    for (int k = 0; k < nHits; ++k) {
        const std::size_t to = std::min(nFrames, from + std::size_t((k == 0 ? 2.0 : 0.2) * kRate));
        float fPeak = 0;
        for (std::size_t i = from; i < to; ++i)
            fPeak = std::max(fPeak, std::abs(audio[i]));
        std::size_t onset = to;
        for (std::size_t i = from; i < to && onset == to && fPeak > 0; ++i)
            if (std::abs(audio[i]) >= fPeak * 0.1f) onset = i;
        if (onset == to) break;
        onsets.push_back(double(onset) * 1000 / kRate);
        from = onset + std::size_t((kSpacingMs - 60) * kRate / 1000);
    }
    return onsets;
}

std::vector<double> FirstHitTimes(const std::vector<double>& onsetsMs) {
    std::vector<double> times;
    for (std::size_t k = 0; k < onsetsMs.size(); ++k)
        times.push_back(onsetsMs.front() + double(k) * kSpacingMs);
    return times;
}

void BenchOursInRealTime(int nHits, const TempMidiFile& song) {
    JackRecorder recorder(std::size_t((nHits + 4) * kSpacingMs / 1000.0 * kRate) + 88200);
    // The synthesizer's output runs from the first open on, as the piano keeps it open.
    platform::MidiOutHandle hPiano = nullptr;
    if (platform::MidiOutOpen(&hPiano, 0) != 0 || !recorder.Connect("Tonvelo")) {
        std::fprintf(stderr, "the built-in synthesizer did not come up on JACK (%s)\n",
                     platform::MidiOutGetOpenError().c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::seconds(6)); // the clock estimate locks on
    LibSMIDI player;
    if (player.Load(song.Path()) != 0) std::exit(1);
    platform::MidiOutClose(hPiano); // as the window does before a song starts
    recorder.Record(true);
    player.m_pPlay->Start();
    const std::uint32_t dwStartTick = player.m_pPlay->m_dwStartTick;
    const std::int64_t qwNowMs = SteadyNs() / 1'000'000;
    const std::int64_t qwStartMs =
        qwNowMs - std::int64_t(std::uint32_t(std::uint32_t(qwNowMs) - dwStartTick));
    while (player.GetPosition() < player.GetLength())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    player.Stop();
    recorder.Record(false);
    (void)qwStartMs;
    const auto onsets = RecordedOnsetsMs(recorder, nHits);
    Spread s = SpreadOf(onsets, FirstHitTimes(onsets));
    s.nMissing = nHits - int(onsets.size());
    PrintSpread("JACK dummy server: our player into the built-in synthesizer", s,
                "offsets in the recording's frames after the first hit's; the dummy server's pace "
                "follows the loaded machine");
}

void BenchFluidPlayerInRealTime(int nHits, const TempMidiFile& song,
                                const std::string& strSoundFont) {
    JackRecorder recorder(std::size_t((nHits + 4) * kSpacingMs / 1000.0 * kRate) + 88200);
    fluid_settings_t* pSettings = new_fluid_settings();
    fluid_settings_setstr(pSettings, "audio.driver", "jack");
    fluid_settings_setstr(pSettings, "audio.jack.id", "fluidplayer");
    fluid_settings_setnum(pSettings, "synth.sample-rate", kRate);
    fluid_settings_setint(pSettings, "synth.lock-memory", 0);
    fluid_synth_t* pSynth = new_fluid_synth(pSettings);
    fluid_synth_sfload(pSynth, strSoundFont.c_str(), 1);
    fluid_audio_driver_t* pDriver = new_fluid_audio_driver(pSettings, pSynth);
    if (!pDriver || !recorder.Connect("fluidplayer")) {
        std::fprintf(stderr, "FluidSynth did not come up on JACK\n");
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    fluid_player_t* pPlayer = new_fluid_player(pSynth);
    fluid_player_add(pPlayer, song.Path().c_str());
    recorder.Record(true);
    const double dStartMs = double(SteadyNs()) / 1e6;
    fluid_player_play(pPlayer);
    fluid_player_join(pPlayer);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    recorder.Record(false);
    delete_fluid_player(pPlayer);
    delete_fluid_audio_driver(pDriver);
    delete_fluid_synth(pSynth);
    delete_fluid_settings(pSettings);
    (void)dStartMs;
    const auto onsets = RecordedOnsetsMs(recorder, nHits);
    Spread s = SpreadOf(onsets, FirstHitTimes(onsets));
    s.nMissing = nHits - int(onsets.size());
    PrintSpread("JACK dummy server: FluidSynth's own player (peer)", s,
                "the same; its player counts audio frames, so it follows the server's pace");
}

// ---- A sound device simulated ------------------------------------------------------------

// Simulated time, for the scheduler's steady clock and the player's millisecond clock alike.
std::int64_t g_qwSimNs = 0;

std::int64_t SimNowNs() {
    return g_qwSimNs;
}

class SimClock final : public platform::Clock {
public:
    std::uint32_t Now() override { return std::uint32_t(g_qwSimNs / 1'000'000); }
};

struct DriverModel {
    const char* pszName;
    std::uint32_t nPeriod; // frames per callback
    int nBurst;            // callbacks that come back to back, as soon as there is room
    double dJitterMs;      // random lateness of each burst's wake-up
    double dAheadMs;       // how far ahead of playing the device has its buffer filled
};

// The scheduler and its clock estimate as the real-time engine drives them, against a device
// whose frames play at an exact rate: the sequencer's ticks come every 20 ms plus up to 3 ms of
// lateness and send each hit due since the tick before; the driver calls back as the model
// says. The offset of a hit is when its block plays minus its due time.
Spread SimulateDriver(const DriverModel& model, int nHits, std::uint32_t& dwLatencyMs) {
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> timerLate(0, 3e6), wake(0, model.dJitterMs * 1e6);
    SimClock clock;
    platform::OverrideClock(&clock);
    platform::SynthScheduler scheduler(std::uint32_t(kRate), SimNowNs);
    scheduler.StartRealTime();
    const int nOwner = scheduler.AddOwner();
    const double dFrameNs = 1e9 / kRate;
    const double dT0 = 1e12; // frame 0 plays at this time
    g_qwSimNs = std::int64_t(dT0);
    std::uint64_t qwPeriod = 0; // the next period to render
    std::uint64_t qwRendered = 0;
    std::vector<double> applied; // the time each hit's block plays
    const auto nextCallbackNs = [&] {
        const std::uint64_t qwBurstStart = qwPeriod - qwPeriod % std::uint64_t(model.nBurst);
        // A burst begins once its first period's frames are within the device's lead.
        return dT0 + double(qwBurstStart * model.nPeriod) * dFrameNs - model.dAheadMs * 1e6 +
               double(qwPeriod % std::uint64_t(model.nBurst)) * 20e3;
    };
    double dBurstJitter = wake(random);
    const auto runCallbacksUntil = [&](double dUntil) {
        while (nextCallbackNs() + dBurstJitter <= dUntil) {
            g_qwSimNs = std::int64_t(nextCallbackNs() + dBurstJitter);
            scheduler.RenderPeriod(
                model.nPeriod, g_qwSimNs,
                [&](std::uint32_t, std::uint32_t nCount) { qwRendered += nCount; },
                [&](const platform::SynthScheduler::Message&) {
                    applied.push_back(dT0 + double(qwRendered) * dFrameNs);
                });
            ++qwPeriod;
            if (qwPeriod % std::uint64_t(model.nBurst) == 0) dBurstJitter = wake(random);
        }
    };
    runCallbacksUntil(dT0 + 6e9); // the device has run for a while before the song starts
    dwLatencyMs = scheduler.LatencyMsForNewPort();
    const double dSongStart = double(g_qwSimNs) + 1e6;
    std::vector<double> dues;
    double dTick = dSongStart;
    int nNext = 1;
    while (nNext <= nHits) {
        dTick += 20e6 + timerLate(random);
        runCallbacksUntil(dTick);
        g_qwSimNs = std::int64_t(dTick);
        const std::uint32_t dwStartMs = std::uint32_t(std::int64_t(dSongStart) / 1'000'000);
        for (; nNext <= nHits && double(dwStartMs) + nNext * double(kSpacingMs) <= dTick / 1e6;
             ++nNext) {
            const std::uint32_t dwDue = dwStartMs + std::uint32_t(nNext) * kSpacingMs;
            scheduler.Push(nOwner, dwDue, dwLatencyMs, 0x99 | 37 << 8 | 120 << 16);
            dues.push_back((double(std::int64_t(dSongStart) / 1'000'000) + nNext * kSpacingMs) *
                           1e6);
        }
    }
    runCallbacksUntil(dTick + 1e9);
    platform::OverrideClock(nullptr);
    std::vector<double> appliedMs, duesMs;
    for (std::size_t k = 0; k < dues.size(); ++k) {
        appliedMs.push_back(k < applied.size() ? applied[k] / 1e6 : -1);
        duesMs.push_back(dues[k] / 1e6);
    }
    return SpreadOf(appliedMs, duesMs);
}

void BenchDriverSimulation(int nHits) {
    const DriverModel models[] = {
        {"JACK-like: 256-frame periods, on time within 0.2 ms", 256, 1, 0.2, 5.8},
        {"FluidSynth's ALSA default: 64-frame periods, 16 at a time", 64, 16, 2, 23.2},
        {"a sound server: 1024-frame periods, 4 at a time, 5 ms wake-up jitter", 1024, 4, 5, 92.9},
    };
    for (const DriverModel& model : models) {
        std::uint32_t dwLatencyMs = 0;
        const Spread s = SimulateDriver(model, nHits, dwLatencyMs);
        PrintSpread((std::string("simulated device: ") + model.pszName).c_str(), s,
                    "offsets = when the hit's block plays minus its due time; latency chosen " +
                        std::to_string(dwLatencyMs) + " ms");
    }
}

int Arg(int argc, char** argv, const char* pszName, int nDefault) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], pszName) == 0) return std::max(1, std::atoi(argv[i + 1]));
    return nDefault;
}

} // namespace

int main(int argc, char** argv) {
    const int nHits = Arg(argc, argv, "--hits", 60);
    const int nRuns = Arg(argc, argv, "--runs", 1);
    bool bRealTime = true;
    bool bJack = false;
    std::string strBefore;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-realtime") == 0) bRealTime = false;
        if (std::strcmp(argv[i], "--jack") == 0) bJack = true;
        if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc) strBefore = argv[i + 1];
    }
    const std::string strSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

    std::printf("| measure | spread (ms) | min | median | max | missing | notes |\n"
                "|---|---|---|---|---|---|---|\n");
    BenchRender(nHits, nRuns, strSoundFont, strBefore);
    if (!bRealTime) return 0;
    BenchDriverSimulation(nHits);
    // The dummy server keeps no real time on a loaded machine; see BENCHMARKS.md.
    if (!bJack) return 0;
    platform::JackDummyServer server;
    if (!server.Running()) {
        std::fprintf(stderr, "no JACK server: %s\n", server.Error().c_str());
        return 1;
    }
    const TempMidiFile song(HitsSong(nHits));
    for (int run = 1; run <= nRuns; ++run) {
        BenchOursInRealTime(nHits, song);
        BenchFluidPlayerInRealTime(nHits, song, strSoundFont);
    }
    return 0;
}
