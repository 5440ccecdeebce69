// Measures the sequencer where playback quality depends on it:
//   - how late each event of a dense song leaves, on the real timer and clock, at tempo 100
//     and 200, and whether the lateness drifts over the song;
//   - what one tick costs for 64 tracks, with nothing due and with every track sending;
//   - how long Start takes five minutes into a 64-track song, where the chase runs;
//   - the chase's CPU time near the end of a 5-minute and a 2-hour song.
//
//   bench_player [--runs N] [--seconds N] [--ticks N] [--chases N] [--length-runs N] [--cpu N]
//                [--no-realtime]
//
// Output is a Markdown table. Every message is stamped on arrival at a device of the
// benchmark's own with the steady clock in nanoseconds, finer than the player's 1 ms clock.
// While the song plays, a witness thread at the timer's priority notes when it could not run
// on time; with --cpu the whole process, timer thread included, keeps to one CPU, so that a
// tick held up by the machine (on a shared or virtual machine) is told apart from a slow
// sequencer.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BenchSongs.h"
#include "ChaseBySteps.h"
#include "Clock.h"
#include "LibSMIDI.h"
#include "ServiceOverrides.h"
#include "StampDevice.h"
#include "StepTime.h"
#include "Timer.h"
#include "VirtualTime.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double Microseconds(SteadyClock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Summary {
    double dP50 = 0;
    double dP99 = 0;
    double dMax = 0;
    double dMean = 0;
};

Summary Summarize(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
    };
    double dSum = 0;
    for (const double v : values)
        dSum += v;
    return {at(0.50), at(0.99), values.back(), dSum / double(values.size())};
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A thread at the timer thread's real-time priority that wakes every millisecond and notes
// how late it woke. A tick held up while the witness was held up too was held up by the
// machine (another guest on the host, the kernel), not by the sequencer.
class Witness {
public:
    struct Stall {
        std::int64_t qwFromNs; // when it should have woken
        std::int64_t qwToNs;   // when it did
    };

    Witness() : m_thread([this] { Run(); }) {}
    ~Witness() { Join(); }
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    // Stops the thread; then the stalls of more than 2 ms may be read.
    const std::vector<Stall>& Join() {
        m_bStop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_Stalls;
    }

private:
    void Run() {
        sched_param param{};
        param.sched_priority = 1;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        m_Stalls.reserve(4096);
        auto due = SteadyClock::now();
        while (!m_bStop.load(std::memory_order_relaxed)) {
            due += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(due);
            const auto now = SteadyClock::now();
            if (now - due > std::chrono::milliseconds(2) && m_Stalls.size() < m_Stalls.capacity())
                m_Stalls.push_back({Nanoseconds(due), Nanoseconds(now)});
            if (now > due) due = now; // a long stall is one stall, not a run of them
        }
    }

    static std::int64_t Nanoseconds(SteadyClock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }

    std::atomic<bool> m_bStop{false};
    std::vector<Stall> m_Stalls;
    std::thread m_thread;
};

int CountNote(void* pData, int, int, int, int) {
    static_cast<std::atomic<long>*>(pData)->fetch_add(1, std::memory_order_relaxed);
    return 0;
}

bool IsVolume(std::uint32_t dwMsg) {
    return (dwMsg & 0xF0) == 0xB0 && ((dwMsg >> 8) & 0x7F) == 7;
}

// The events of the file that the player sends, as it would send them with no key offset.
bool IsSent(std::uint32_t dwMsg) {
    const std::uint32_t dwKind = dwMsg & 0xF0;
    const std::uint32_t d1 = (dwMsg >> 8) & 0x7F;
    if (dwKind == 0xE0) return false;
    return !(dwKind == 0xB0 && (d1 == 7 || d1 == 39));
}

// ---- Lateness on the real timer --------------------------------------------------------------

struct Lateness {
    std::size_t nEvents = 0;
    std::size_t nUnmatched = 0; // sent messages that do not pair with the file's events
    std::size_t nEarly = 0;     // sent before their ideal time
    Summary late;               // milliseconds, from the microsecond stamps
    double dMaxByTickCount = 0; // milliseconds, the same measure on the player's 1 ms clock
    double dDrift = 0;          // ms: mean lateness of the last second minus the first
    Summary tickInterval;       // ms between the first sends of consecutive ticks
    Summary burst;              // ms from the first to the last send of one tick
    std::size_t nTicks = 0;
    std::size_t nLateTicks = 0;          // ticks more than 22 ms after the previous one
    std::size_t nLateTicksWitnessed = 0; // ... while the witness thread was held up as well
    std::size_t nStalls = 0;             // witness wake-ups more than 2 ms late
    double dWitnessMax = 0;              // ms, the witness's longest stall
    double dMaxNotHeldUp = 0;            // ms, max lateness outside the witnessed stalls
};

// Song time 0 lies at the instant the steady clock reads m_dwStartTick milliseconds, the start
// of that millisecond (the player's clock is the steady clock's milliseconds, truncated to 32
// bits). An event at song time d is ideally sent d x 100 / tempo ms after that instant.
Lateness Analyse(const MidiFile& file, const std::vector<Stamp>& stamps, std::int64_t qwStartMs,
                 std::uint32_t dwStartTick, std::uint16_t wTempo,
                 const std::vector<Witness::Stall>& stalls) {
    // The file's events per channel (each channel lives in one track of the dense song) and
    // its system-exclusive messages in track order; a track's events leave in stored order.
    struct Expected {
        std::uint32_t dwTime;
        std::uint32_t dwMsg;
    };
    std::vector<std::vector<Expected>> perChannel(16);
    std::vector<std::uint32_t> sysExTimes;
    for (int i = 0; i < file.m_Tracks.Count(); ++i) {
        const MidiTrack& track = *file.TrackAt(i);
        for (int k = 0; k < track.m_ShortEvents.Count(); ++k) {
            const _MIDI_ShortEvent& e = *track.m_ShortEvents.ItemAt(k);
            if (IsSent(e.dwMsg)) perChannel[e.dwMsg & 0x0F].push_back({e.dwTime, e.dwMsg});
        }
        for (int k = 0; k < track.m_SysExEvents.Count(); ++k)
            sysExTimes.push_back(track.m_SysExEvents.ItemAt(k)->dwTime);
    }

    struct Matched {
        std::int64_t qwNs;
        double dIdealUs; // after song time 0
        double dLateUs;
    };
    std::vector<Matched> matched;
    Lateness result;
    std::vector<std::size_t> next(16, 0);
    std::size_t nNextSysEx = 0;
    const double dStartUs = double(qwStartMs) * 1000;
    for (const Stamp& s : stamps) {
        std::optional<std::uint32_t> dwTime;
        if (s.dwLength > 0) {
            if (nNextSysEx < sysExTimes.size()) dwTime = sysExTimes[nNextSysEx++];
        } else if (!IsVolume(s.dwMsg)) {
            const auto c = s.dwMsg & 0x0F;
            if (next[c] < perChannel[c].size() && perChannel[c][next[c]].dwMsg == s.dwMsg)
                dwTime = perChannel[c][next[c]++].dwTime;
        } else {
            continue; // the player's own volumes at Start
        }
        if (!dwTime) {
            ++result.nUnmatched;
            continue;
        }
        const double dIdealUs = double(*dwTime) * 100'000.0 / wTempo;
        const double dLateUs = double(s.qwNs) / 1000 - dStartUs - dIdealUs;
        if (dLateUs < 0) ++result.nEarly;
        const double dLateByTick = double(s.dwTick - dwStartTick) - dIdealUs / 1000;
        result.dMaxByTickCount = std::max(result.dMaxByTickCount, dLateByTick);
        matched.push_back({s.qwNs, dIdealUs, dLateUs});
    }
    for (std::size_t c = 0; c < 16; ++c)
        result.nUnmatched += perChannel[c].size() - next[c]; // never sent
    result.nUnmatched += sysExTimes.size() - nNextSysEx;
    result.nEvents = matched.size();
    if (matched.empty()) return result;

    std::vector<double> late;
    double dLastIdeal = 0;
    for (const Matched& m : matched) {
        late.push_back(m.dLateUs / 1000);
        dLastIdeal = std::max(dLastIdeal, m.dIdealUs);
    }
    result.late = Summarize(late);
    double dFirst = 0, dLast = 0;
    int nFirst = 0, nLast = 0;
    for (const Matched& m : matched) {
        if (m.dIdealUs < 1e6) dFirst += m.dLateUs, ++nFirst;
        if (m.dIdealUs >= dLastIdeal - 1e6) dLast += m.dLateUs, ++nLast;
    }
    result.dDrift = (dLast / nLast - dFirst / nFirst) / 1000;

    // Ticks seen from the outside: a tick sends its due events in one burst, and the bursts of
    // consecutive ticks lie about 20 ms apart.
    std::sort(matched.begin(), matched.end(),
              [](const Matched& a, const Matched& b) { return a.qwNs < b.qwNs; });
    std::vector<std::size_t> burstOf(matched.size());
    std::vector<std::int64_t> burstStart{matched.front().qwNs}, burstEnd{matched.front().qwNs};
    for (std::size_t i = 1; i < matched.size(); ++i) {
        if (matched[i].qwNs - burstEnd.back() >= 2'000'000) {
            burstStart.push_back(matched[i].qwNs);
            burstEnd.push_back(matched[i].qwNs);
        }
        burstEnd.back() = matched[i].qwNs;
        burstOf[i] = burstStart.size() - 1;
    }
    std::vector<double> intervals, bursts;
    // A tick whose wait overlapped a stall of the witness thread was held up by the machine.
    std::vector<bool> heldUp(burstStart.size(), false);
    for (std::size_t b = 0; b < burstStart.size(); ++b) {
        bursts.push_back(double(burstEnd[b] - burstStart[b]) / 1e6);
        if (b == 0) continue;
        const double dInterval = double(burstStart[b] - burstStart[b - 1]) / 1e6;
        intervals.push_back(dInterval);
        for (const Witness::Stall& stall : stalls)
            if (stall.qwToNs > burstStart[b - 1] && stall.qwFromNs < burstStart[b])
                heldUp[b] = true;
        if (dInterval > 22) {
            ++result.nLateTicks;
            result.nLateTicksWitnessed += heldUp[b];
        }
    }
    for (std::size_t i = 0; i < matched.size(); ++i)
        if (!heldUp[burstOf[i]])
            result.dMaxNotHeldUp = std::max(result.dMaxNotHeldUp, matched[i].dLateUs / 1000);
    for (const Witness::Stall& stall : stalls)
        result.dWitnessMax =
            std::max(result.dWitnessMax, double(stall.qwToNs - stall.qwFromNs) / 1e6);
    result.nStalls = stalls.size();
    result.nTicks = bursts.size();
    result.tickInterval = Summarize(intervals);
    result.burst = Summarize(bursts);
    return result;
}

Lateness PlayInRealTime(const std::filesystem::path& path, std::uint16_t wTempo,
                        StampDevice& device) {
    LibSMIDI song;
    if (song.Load(path) != 0) {
        std::fprintf(stderr, "the dense song does not load\n");
        std::exit(1);
    }
    MidiPlay& play = *song.m_pPlay;
    std::atomic<long> notes{0};
    play.SetNoteCallback(CountNote, &notes); // the window always has one
    play.SetTempo(wTempo);
    device.Log().Clear();
    Witness witness;
    play.Start();
    // Written by Start on this thread; ticks only read it.
    const std::uint32_t dwStartTick = play.m_dwStartTick;
    const std::int64_t qwNowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch())
            .count();
    const std::int64_t qwStartMs =
        qwNowMs - std::int64_t(std::uint32_t(std::uint32_t(qwNowMs) - dwStartTick));
    // As the window does, but polled more often so that the song ends promptly.
    while (song.GetPosition() < song.GetLength())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    song.Stop();
    if (device.Log().Dropped() > 0)
        std::fprintf(stderr, "%zu messages found no room in the log\n", device.Log().Dropped());
    const std::vector<Witness::Stall>& stalls = witness.Join();
    return Analyse(*song.m_pFile, device.Log().Stamps(), qwStartMs, dwStartTick, wTempo, stalls);
}

void PrintLateness(const std::string& strWhat, const Lateness& r) {
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %+.3f | %zu events, %zu early, %zu unmatched; "
                "max on the 1 ms clock %.0f; %zu ticks, interval p50 %.2f max %.2f, burst p50 "
                "%.3f max %.3f; %zu ticks late by 2+ ms, %zu of them during a witness stall "
                "(%zu stalls, longest %.1f); max outside those %.2f |\n",
                strWhat.c_str(), r.late.dP50, r.late.dP99, r.late.dMax, r.late.dMean, r.dDrift,
                r.nEvents, r.nEarly, r.nUnmatched, r.dMaxByTickCount, r.nTicks, r.tickInterval.dP50,
                r.tickInterval.dMax, r.burst.dP50, r.burst.dMax, r.nLateTicks,
                r.nLateTicksWitnessed, r.nStalls, r.dWitnessMax, r.dMaxNotHeldUp);
}

void BenchLateness(int nRuns, int nSeconds, StampDevice& device) {
    const TempMidiFile file(DenseSong(nSeconds, 16, 64));
    for (const std::uint16_t wTempo : {std::uint16_t(100), std::uint16_t(200)}) {
        std::vector<double> p50, p99, max, mean, drift, maxNotHeldUp;
        for (int run = 1; run <= nRuns; ++run) {
            const Lateness r = PlayInRealTime(file.Path(), wTempo, device);
            PrintLateness("lateness, tempo " + std::to_string(wTempo) + ", run " +
                              std::to_string(run) + " (load " + LoadAverage() + ")",
                          r);
            p50.push_back(r.late.dP50);
            p99.push_back(r.late.dP99);
            max.push_back(r.late.dMax);
            mean.push_back(r.late.dMean);
            drift.push_back(r.dDrift);
            maxNotHeldUp.push_back(r.dMaxNotHeldUp);
        }
        std::printf("| **lateness, tempo %u, median of %d runs** | **%.2f** | **%.2f** | **%.2f** "
                    "| **%.2f** | **%+.3f** | max outside witnessed stalls %.2f |\n",
                    wTempo, nRuns, Median(p50), Median(p99), Median(max), Median(mean),
                    Median(drift), Median(maxNotHeldUp));
    }
}

// ---- One tick's cost -------------------------------------------------------------------------

// Microseconds per tick, each tick fired by hand with the clock standing at its due time.
std::vector<double> TimeTicks(const std::filesystem::path& path, int nTicks, StampDevice& device) {
    StepTime time(5000);
    LibSMIDI song;
    if (song.Load(path) != 0) std::exit(1);
    std::atomic<long> notes{0};
    song.m_pPlay->SetNoteCallback(CountNote, &notes);
    device.Log().Clear();
    song.m_pPlay->Start();
    std::vector<double> perTick;
    perTick.reserve(std::size_t(nTicks));
    for (int i = 0; i < nTicks && time.Pending(); ++i) {
        const StepTime::Entry entry = time.TakeDue();
        const auto start = SteadyClock::now();
        entry.Run();
        perTick.push_back(Microseconds(SteadyClock::now() - start));
    }
    song.Stop();
    return perTick;
}

// Microseconds per Advance(20) of the virtual clock and timer, with the player's tick inside.
std::vector<double> TimeVirtualAdvances(const std::filesystem::path& path, int nTicks) {
    platform::VirtualTime time(5000);
    LibSMIDI song;
    if (song.Load(path) != 0) std::exit(1);
    song.m_pPlay->Start();
    std::vector<double> perAdvance;
    perAdvance.reserve(std::size_t(nTicks));
    for (int i = 0; i < nTicks; ++i) {
        const auto start = SteadyClock::now();
        time.Advance(20);
        perAdvance.push_back(Microseconds(SteadyClock::now() - start));
    }
    song.Stop();
    return perAdvance;
}

// The same without a player: a one-shot that only re-arms itself, the virtual timer's own cost.
void Rearm(std::uint32_t, std::uint32_t, std::uintptr_t dwUser, std::uintptr_t, std::uintptr_t) {
    platform::TimeSetEvent(20, 20, Rearm, dwUser);
}

std::vector<double> TimeVirtualAdvancesAlone(int nTicks) {
    platform::VirtualTime time(5000);
    int nUser = 0;
    platform::TimeSetEvent(20, 20, Rearm, reinterpret_cast<std::uintptr_t>(&nUser));
    std::vector<double> perAdvance;
    perAdvance.reserve(std::size_t(nTicks));
    for (int i = 0; i < nTicks; ++i) {
        const auto start = SteadyClock::now();
        time.Advance(20);
        perAdvance.push_back(Microseconds(SteadyClock::now() - start));
    }
    return perAdvance;
}

void PrintCost(const std::string& strWhat, const std::vector<std::vector<double>>& runs,
               const std::string& strNote) {
    std::vector<double> p50, p99, max, mean;
    for (const auto& run : runs) {
        const Summary s = Summarize(run);
        p50.push_back(s.dP50);
        p99.push_back(s.dP99);
        max.push_back(s.dMax);
        mean.push_back(s.dMean);
    }
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | | %s |\n", strWhat.c_str(), Median(p50),
                Median(p99), Median(max), Median(mean), strNote.c_str());
}

void BenchTickCost(int nRuns, int nTicks, StampDevice& device) {
    constexpr int kTracks = 64;
    const std::uint32_t dwFarAhead = std::uint32_t(nTicks + 100) * 20;
    const TempMidiFile idle(FarAheadSong(kTracks, dwFarAhead));
    const int nDueSeconds = nTicks * 20 / 1000 + 1;
    const TempMidiFile busy(DueEveryTickSong(kTracks, nDueSeconds));

    std::vector<std::vector<double>> idleRuns, busyRuns, virtualRuns, aloneRuns;
    std::size_t nBusySent = 0;
    for (int run = 0; run < nRuns; ++run) {
        idleRuns.push_back(TimeTicks(idle.Path(), nTicks, device));
        busyRuns.push_back(TimeTicks(busy.Path(), nTicks, device));
        nBusySent = device.Log().Stamps().size();
        virtualRuns.push_back(TimeVirtualAdvances(idle.Path(), nTicks));
        aloneRuns.push_back(TimeVirtualAdvancesAlone(nTicks));
    }
    const std::string strEach =
        std::to_string(nTicks) + " ticks each, median of " + std::to_string(nRuns) + " runs; us";
    PrintCost("one tick, 64 tracks, nothing due (us)", idleRuns, strEach);
    PrintCost("one tick, 64 tracks, 2 messages due per track (us)", busyRuns,
              strEach + "; " + std::to_string(nBusySent) + " messages in the last run, note " +
                  "callback set");
    PrintCost("Advance(20) of VirtualTime, 64 tracks, nothing due (us)", virtualRuns,
              "the tick plus the virtual timer's bookkeeping");
    PrintCost("Advance(20) of VirtualTime, a bare re-arming one-shot (us)", aloneRuns,
              "the virtual timer's bookkeeping alone");
}

// ---- The chase -------------------------------------------------------------------------------

// The peer: the chase as it was before it kept the channel state, replaying only the
// system-exclusive messages and program changes in the same 20 ms steps, then the volumes.
void ChaseProgramsOnly(MidiPlay& play, std::uint32_t dwAt) {
    const MidiFile& file = *play.m_pFile;
    std::vector<std::pair<int, int>> cursors(std::size_t(file.m_Tracks.Count()), {0, 0});
    for (std::uint32_t t = 0; t < dwAt; t += 20) {
        for (int i = 0; i < file.m_Tracks.Count(); ++i) {
            const MidiTrack& track = *file.TrackAt(i);
            auto& [nSysEx, nShort] = cursors[std::size_t(i)];
            const int nPort = track.m_wPort == 1 ? 1 : 0;
            while (const _MIDI_SysExEvent* sysex = track.m_SysExEvents.ItemAt(nSysEx)) {
                if (sysex->dwTime > t) break;
                play.SendLong(nPort, sysex->lpData, sysex->dwLength);
                ++nSysEx;
            }
            while (const _MIDI_ShortEvent* event = track.m_ShortEvents.ItemAt(nShort)) {
                if (event->dwTime > t) break;
                if ((event->dwMsg & 0xF0) == 0xC0) play.SendShort(nPort, event->dwMsg);
                ++nShort;
            }
        }
    }
    play.SendVolumes();
}

void BenchChase(int nRuns, int nChases, StampDevice& device) {
    constexpr int kTracks = 64;
    constexpr std::uint32_t kAtMs = 5 * 60 * 1000;
    const TempMidiFile file(LongSong(kTracks, 6 * 60));
    LibSMIDI song;
    if (song.Load(file.Path()) != 0) std::exit(1);
    MidiPlay& play = *song.m_pPlay;

    std::size_t nEventsBefore = 0;
    for (int i = 0; i < song.m_pFile->m_Tracks.Count(); ++i) {
        const MidiTrack& track = *song.m_pFile->TrackAt(i);
        for (int k = 0; k < track.m_ShortEvents.Count(); ++k)
            nEventsBefore += track.m_ShortEvents.ItemAt(k)->dwTime < kAtMs;
        for (int k = 0; k < track.m_SysExEvents.Count(); ++k)
            nEventsBefore += track.m_SysExEvents.ItemAt(k)->dwTime < kAtMs;
    }

    const auto timeStarts = [&](std::uint32_t dwAt) {
        std::vector<double> runs;
        std::size_t nSent = 0;
        for (int run = 0; run < nRuns; ++run) {
            std::vector<double> starts;
            for (int i = 0; i < nChases; ++i) {
                play.SetPosition(dwAt);
                device.Log().Clear();
                const auto start = SteadyClock::now();
                play.Start();
                starts.push_back(Microseconds(SteadyClock::now() - start) / 1000);
                nSent = device.Log().Stamps().size();
                play.Stop();
            }
            runs.push_back(Median(starts));
        }
        std::sort(runs.begin(), runs.end());
        return std::make_pair(runs, nSent);
    };

    // Controller and program messages before 5:00: what replaying the history would send.
    std::size_t nHistory = 0;
    for (int i = 0; i < song.m_pFile->m_Tracks.Count(); ++i) {
        const MidiTrack& track = *song.m_pFile->TrackAt(i);
        for (int k = 0; k < track.m_ShortEvents.Count(); ++k) {
            const _MIDI_ShortEvent& event = *track.m_ShortEvents.ItemAt(k);
            const std::uint32_t dwKind = event.dwMsg & 0xF0;
            nHistory += event.dwTime < kAtMs && (dwKind == 0xB0 || dwKind == 0xC0);
        }
    }

    // The peer runs back to back with a Start at 5:00, so that both meet the same load; the
    // ratio is the median of the pairs' ratios.
    const auto timePairs = [&] {
        std::vector<double> starts, peers, ratios;
        std::size_t nSent = 0;
        for (int i = 0; i < nRuns * nChases; ++i) {
            play.SetPosition(kAtMs);
            const auto start = SteadyClock::now();
            play.Start();
            const double dStart = Microseconds(SteadyClock::now() - start) / 1000;
            play.Stop();
            device.Log().Clear();
            const auto peerStart = SteadyClock::now();
            play.OpenPorts();
            ChaseProgramsOnly(play, kAtMs);
            const double dPeer = Microseconds(SteadyClock::now() - peerStart) / 1000;
            nSent = device.Log().Stamps().size();
            play.ClosePorts();
            starts.push_back(dStart);
            peers.push_back(dPeer);
            ratios.push_back(dStart / dPeer);
        }
        return std::make_tuple(Median(starts), Median(peers), ratios, nSent);
    };

    play.SetPosition(0);
    const auto [atZero, nSentAtZero] = timeStarts(0);
    const auto [atFive, nSentAtFive] = timeStarts(kAtMs);
    const auto [dPairStart, dPairPeer, ratios, nSentPeer] = timePairs();
    std::printf("| Start at 0, 64 tracks (ms) | %.3f | | %.3f | | | median of %d runs of %d "
                "starts; sends the %zu volumes only |\n",
                Median(atZero), atZero.back(), nRuns, nChases, nSentAtZero);
    std::printf("| **Start at 5:00, 64 tracks: the chase (ms)** | **%.3f** | | %.3f | | | median "
                "of %d runs of %d starts; %zu events before 5:00, %zu messages sent (system-"
                "exclusive, channel state, volumes) where the history holds %zu controller and "
                "program messages |\n",
                Median(atFive), atFive.back(), nRuns, nChases, nEventsBefore, nSentAtFive,
                nHistory);
    std::printf("| peer: the programs-only chase at 5:00, back to back with Start (ms) | %.3f | | "
                "| | | %zu pairs, Start %.3f ms in them; %zu messages sent; **ratio Start / "
                "peer %.2fx** (median of the pairs) |\n",
                dPairPeer, ratios.size(), dPairStart, nSentPeer, Median(ratios));
}

// The tick that turns an A-B loop back to A at 5:00 chases A on the timer thread, under the
// player lock: timed on the virtual clock, back to back with a Start at 5:00 (the same chase),
// and with the ticks of the same run that do not turn back.
void BenchLoopBack(int nRuns, int nChases) {
    constexpr int kTracks = 64;
    constexpr std::uint32_t kAtMs = 5 * 60 * 1000;
    const TempMidiFile file(LongSong(kTracks, 6 * 60));
    platform::VirtualTime time(5000);
    LibSMIDI song;
    if (song.Load(file.Path()) != 0) std::exit(1);
    MidiPlay& play = *song.m_pPlay;
    std::vector<double> loopBacks, others, starts;
    for (int i = 0; i < nRuns * nChases; ++i) {
        play.SetPosition(kAtMs);
        auto start = SteadyClock::now();
        play.Start();
        starts.push_back(Microseconds(SteadyClock::now() - start) / 1000);
        play.SetLoop(kAtMs, kAtMs + 100);
        // Five ticks per round: the one that finds the position past B turns back.
        for (int tick = 0; tick < 5; ++tick) {
            const std::uint32_t dwBefore = song.GetPosition();
            start = SteadyClock::now();
            time.Advance(20);
            const double dMs = Microseconds(SteadyClock::now() - start) / 1000;
            (song.GetPosition() < dwBefore ? loopBacks : others).push_back(dMs);
        }
        play.ClearLoop();
        play.Stop();
    }
    std::sort(loopBacks.begin(), loopBacks.end());
    std::printf("| **the tick that loops back to A at 5:00, 64 tracks (ms)** | **%.3f** | | %.3f | "
                "| | %zu loop-backs on the virtual clock; Start at 5:00 back to back: %.3f ms; the "
                "other ticks of the loop: %.3f ms |\n",
                Median(loopBacks), loopBacks.empty() ? 0.0 : loopBacks.back(), loopBacks.size(),
                Median(starts), Median(others));
}

// ---- Main --------------------------------------------------------------------------------------

struct SchedProbe {
    std::atomic<int> nPolicy{-1};
    std::atomic<int> nPriority{-1};
};

void ProbeTimerThread(std::uint32_t, std::uint32_t, std::uintptr_t dwUser, std::uintptr_t,
                      std::uintptr_t) {
    auto& probe = *reinterpret_cast<SchedProbe*>(dwUser);
    sched_param param{};
    sched_getparam(0, &param);
    probe.nPriority = param.sched_priority;
    probe.nPolicy = sched_getscheduler(0);
}

std::string TimerThreadScheduling() {
    SchedProbe probe;
    platform::TimeSetEvent(1, 1, ProbeTimerThread, reinterpret_cast<std::uintptr_t>(&probe));
    platform::TimeWaitIdle(reinterpret_cast<std::uintptr_t>(&probe));
    const int nPolicy = probe.nPolicy.load();
    const std::string strPolicy = nPolicy == SCHED_FIFO    ? "SCHED_FIFO"
                                  : nPolicy == SCHED_RR    ? "SCHED_RR"
                                  : nPolicy == SCHED_OTHER ? "SCHED_OTHER"
                                                           : std::to_string(nPolicy);
    return strPolicy + " priority " + std::to_string(probe.nPriority.load());
}

int Arg(int argc, char** argv, const char* pszName, int nDefault, int nMin = 1) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], pszName) == 0) return std::max(nMin, std::atoi(argv[i + 1]));
    return nDefault;
}

// ---- The chase's cost against the song's length -------------------------------------------

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The last note-on of the song, the place a start near the end chases up to.
std::uint32_t LastNoteOn(const MidiFile& file) {
    std::uint32_t dwLast = 0;
    for (int i = 0; i < file.m_Tracks.Count(); ++i) {
        const MidiTrack& track = *file.TrackAt(i);
        for (int k = 0; k < track.m_ShortEvents.Count(); ++k) {
            const _MIDI_ShortEvent& event = *track.m_ShortEvents.ItemAt(k);
            if ((event.dwMsg & 0xF0) == 0x90) dwLast = std::max(dwLast, event.dwTime);
        }
    }
    return dwLast;
}

// A Start 200 ms before the last note, on the thread's CPU clock, against the peer: the walk
// that visits every 20 ms tick over every track, run back to back in the same player so that
// both meet the same load and send the same messages.
void BenchChaseBySongLength(int nRuns, StampDevice& device) {
    struct Case {
        const char* pszName;
        Bytes bytes;
    };
    const Case cases[] = {
        {"a 5-minute song of 16 tracks", LongSong(16, 5 * 60)},
        {"a 2-hour song of 100 tracks", BeatSong(100, 120)},
    };
    for (const Case& c : cases) {
        const TempMidiFile file(c.bytes);
        LibSMIDI song;
        if (song.Load(file.Path()) != 0) std::exit(1);
        MidiPlay& play = *song.m_pPlay;
        const std::uint32_t dwAt = LastNoteOn(*song.m_pFile) - 200;
        std::size_t nEvents = 0;
        for (int i = 0; i < song.m_pFile->m_Tracks.Count(); ++i)
            nEvents += std::size_t(song.m_pFile->TrackAt(i)->m_ShortEvents.Count());
        const auto timeStart = [&](bool bBySteps) {
            play.m_pfnChaseWalkForTests = bBySteps ? &ChaseBySteps::Walk : nullptr;
            play.SetPosition(dwAt);
            device.Log().Clear();
            const double dBegin = ThreadCpuMs();
            play.Start();
            const double dMs = ThreadCpuMs() - dBegin;
            const std::size_t nSent = device.Log().Stamps().size();
            play.Stop();
            return std::make_pair(dMs, nSent);
        };
        std::vector<double> chases, peers, ratios;
        std::size_t nSent = 0, nSentPeer = 0;
        for (int run = 0; run < nRuns; ++run) {
            const auto [dChase, nChaseSent] = timeStart(false);
            const auto [dPeer, nPeerSent] = timeStart(true);
            chases.push_back(dChase);
            peers.push_back(dPeer);
            ratios.push_back(dPeer / dChase);
            nSent = nChaseSent;
            nSentPeer = nPeerSent;
        }
        std::printf("| **Start 200 ms before the last note of %s: CPU time (ms)** | **%.3f** | | "
                    "%.3f | | | median of %d; %zu channel events, start at %u ms; %zu messages "
                    "sent |\n",
                    c.pszName, Median(chases), *std::max_element(chases.begin(), chases.end()),
                    nRuns, nEvents, dwAt, nSent);
        std::printf("| peer: the walk by 20 ms ticks, same start (ms) | %.3f | | %.3f | | | %zu "
                    "messages sent; **peer / chase %.2fx** (median of the pairs) |\n",
                    Median(peers), *std::max_element(peers.begin(), peers.end()), nSentPeer,
                    Median(ratios));
    }
}

bool Flag(int argc, char** argv, const char* pszName) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], pszName) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const int nRuns = Arg(argc, argv, "--runs", 3);
    const int nSeconds = Arg(argc, argv, "--seconds", 20);
    const int nTicks = Arg(argc, argv, "--ticks", 5000);
    const int nChases = Arg(argc, argv, "--chases", 20);
    const int nLengthRuns = Arg(argc, argv, "--length-runs", 21);
    // Every thread made from here on, the timer's and the witness's included, runs on that CPU
    // only: a stall of that CPU then shows in both.
    if (const int nCpu = Arg(argc, argv, "--cpu", -1, 0); nCpu >= 0) {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        CPU_SET(nCpu, &cpus);
        if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
            std::fprintf(stderr, "cannot run on CPU %d\n", nCpu);
            return 2;
        }
    }

    // Room for the dense song's messages, and for the tick benchmark's busiest run.
    const std::size_t nCapacity = std::max<std::size_t>(std::size_t(nSeconds) * 16 * 64 * 2 + 4096,
                                                        std::size_t(nTicks + 2) * 64 * 2 + 4096);
    auto pDevice = std::make_shared<StampDevice>(nCapacity);
    platform::OverrideMidiOutDevices({pDevice}, pDevice);

    std::printf("Load average at start: %s; %u hardware threads; timer thread: %s\n\n",
                LoadAverage().c_str(), std::thread::hardware_concurrency(),
                TimerThreadScheduling().c_str());
    std::printf("| measure | p50 | p99 | max | mean | drift (ms) | notes |\n"
                "|---|---|---|---|---|---|---|\n");
    if (!Flag(argc, argv, "--no-realtime")) BenchLateness(nRuns, nSeconds, *pDevice);
    BenchTickCost(nRuns, nTicks, *pDevice);
    BenchChase(nRuns, nChases, *pDevice);
    BenchLoopBack(nRuns, nChases);
    BenchChaseBySongLength(nLengthRuns, *pDevice);
    std::printf("\nLoad average at the end: %s\n", LoadAverage().c_str());

    platform::RestoreMidiOutDevices();
    return 0;
}
