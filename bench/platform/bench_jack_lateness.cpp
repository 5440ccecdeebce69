// How late messages reach a JACK receiver against their due times, sent the way the sequencer
// sends: a 20 ms one-shot timer, re-armed in its callback, sends at each tick every message
// that fell due since the last one. Two ways side by side, in alternating rounds of the same
// run on a private JACK server on the dummy driver:
//   - with due times (MidiOutShortMsgAt): the output plays each at its due time plus a constant
//     latency;
//   - plain sends at the tick (MidiOutShortMsg), the way every message went before.
// The receiver stamps each arrival with its frame's time (frames to the steady clock through
// the cycle's times).
//
//   bench_jack_lateness [--rounds N] [--seconds N] [--rate MESSAGES_PER_SECOND] [--no-realtime]
//
// The server runs at real-time priority, as JACK does for music, unless --no-realtime.
//
// Output is a Markdown table; lateness is arrival minus due time, in milliseconds.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Clock.h"
#include "JackDummyServer.h"
#include "JackMidiOut.h"
#include "JackStampReceiver.h"
#include "MidiOut.h"
#include "Timer.h"

namespace {

constexpr std::uint32_t kTickMs = 20;

struct Due {
    std::uint32_t dwDueMs;
    std::uint32_t dwMsg;
    std::int64_t qwSentUs; // steady clock, when the tick sent it
};

// The sequencer's way of sending: each tick, what fell due up to now.
struct TickSender {
    platform::MidiOutHandle hPort = nullptr;
    bool bWithDueTimes = false;
    std::vector<Due> song;
    std::size_t nNext = 0;
    int nFailed = 0;
    std::mutex mutex;
    std::condition_variable done;
    bool bDone = false;

    static void Tick(std::uint32_t, std::uint32_t, std::uintptr_t dwUser, std::uintptr_t,
                     std::uintptr_t) {
        auto& self = *reinterpret_cast<TickSender*>(dwUser);
        const std::uint32_t dwNow = platform::GetTickCount();
        while (self.nNext < self.song.size() &&
               static_cast<std::int32_t>(dwNow - self.song[self.nNext].dwDueMs) >= 0) {
            Due& due = self.song[self.nNext++];
            due.qwSentUs = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
            const int nResult =
                self.bWithDueTimes ? platform::MidiOutShortMsgAt(self.hPort, due.dwMsg, due.dwDueMs)
                                   : platform::MidiOutShortMsg(self.hPort, due.dwMsg);
            if (nResult != 0) ++self.nFailed;
        }
        if (self.nNext < self.song.size()) {
            platform::TimeSetEvent(kTickMs, kTickMs, Tick, dwUser);
            return;
        }
        std::lock_guard lock(self.mutex);
        self.bDone = true;
        self.done.notify_one();
    }
};

// Message i is a note-on whose data bytes carry i, so that arrivals are matched to due times.
std::uint32_t MessageFor(std::size_t i) {
    return 0x90u | static_cast<std::uint32_t>(i & 0x7F) << 8 |
           static_cast<std::uint32_t>((i >> 7) & 0x7F) << 16;
}

std::size_t IndexOf(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() == 3 ? std::size_t{bytes[1]} | std::size_t{bytes[2]} << 7 : SIZE_MAX;
}

// Microseconds of the steady clock at the start of platform clock tick dwTick (near qwNearUs).
std::int64_t TickStartUs(std::uint32_t dwTick, std::int64_t qwNearUs) {
    const std::int64_t qwMs = qwNearUs / 1000;
    return (qwMs + static_cast<std::int32_t>(dwTick - static_cast<std::uint32_t>(qwMs))) * 1000;
}

struct Lateness {
    std::vector<double> ms; // arrival minus due time
    // The same, only for messages that the sequencer's promise covers (its tick sent them within
    // one tick of their due time) and that no jump of the dummy driver's clock met.
    std::vector<double> keptMs;
    std::vector<double> lagMs;  // receiving callback's run minus its cycle's start
    std::vector<double> sendMs; // sending minus due time: how late the timer's tick ran
    int nMissing = 0;
    int nFailed = 0;
    int nAfterGap = 0; // arrived in a cycle after frames the overloaded dummy driver skipped
};

// One round: a song of random due times, played through the tick sender.
void PlayRound(platform::MidiOutHandle hPort, platform::JackStampReceiver& receiver,
               bool bWithDueTimes, int nSeconds, int nRate, std::mt19937& random,
               Lateness& result) {
    const auto nMessages = static_cast<std::size_t>(nSeconds * nRate);
    TickSender sender;
    sender.hPort = hPort;
    sender.bWithDueTimes = bWithDueTimes;
    const std::uint32_t dwStart = platform::GetTickCount() + 50;
    for (std::size_t i = 0; i < nMessages; ++i)
        sender.song.push_back({dwStart + static_cast<std::uint32_t>(random() % (1000u * nSeconds)),
                               MessageFor(i), 0});
    std::sort(sender.song.begin(), sender.song.end(),
              [](const Due& a, const Due& b) { return a.dwDueMs < b.dwDueMs; });
    std::vector<std::uint32_t> dueOf(nMessages);
    for (const Due& due : sender.song)
        dueOf[IndexOf({0x90, static_cast<std::uint8_t>(due.dwMsg >> 8),
                       static_cast<std::uint8_t>(due.dwMsg >> 16)})] = due.dwDueMs;

    receiver.Clear();
    platform::TimeSetEvent(kTickMs, kTickMs, TickSender::Tick,
                           reinterpret_cast<std::uintptr_t>(&sender));
    {
        std::unique_lock lock(sender.mutex);
        sender.done.wait(lock, [&] { return sender.bDone; });
    }
    platform::TimeWaitIdle(reinterpret_cast<std::uintptr_t>(&sender));
    const auto arrivals = receiver.WaitFor(nMessages, std::chrono::seconds(2));

    std::vector<std::int64_t> sentOf(nMessages);
    for (const Due& due : sender.song)
        sentOf[IndexOf({0x90, static_cast<std::uint8_t>(due.dwMsg >> 8),
                        static_cast<std::uint8_t>(due.dwMsg >> 16)})] = due.qwSentUs;
    std::vector<bool> seen(nMessages);
    for (const platform::JackArrival& arrival : arrivals) {
        const std::size_t i = IndexOf(arrival.bytes);
        if (i >= nMessages || seen[i]) continue;
        seen[i] = true;
        result.ms.push_back(
            static_cast<double>(arrival.qwUs - TickStartUs(dueOf[i], arrival.qwUs)) / 1000);
        const double dSentMs =
            static_cast<double>(sentOf[i] - TickStartUs(dueOf[i], sentOf[i])) / 1000;
        result.sendMs.push_back(dSentMs);
        if (arrival.bAfterGap) ++result.nAfterGap;
        if (!arrival.bAfterGap && dSentMs <= kTickMs) result.keptMs.push_back(result.ms.back());
        result.lagMs.push_back(static_cast<double>(arrival.qwSeenUs - arrival.qwUs) / 1000);
    }
    result.nMissing += static_cast<int>(std::count(seen.begin(), seen.end(), false));
    result.nFailed += sender.nFailed;
}

double At(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

int Arg(int argc, char** argv, const char* pszName, int nDefault) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], pszName) == 0) return std::atoi(argv[i + 1]);
    return nDefault;
}

} // namespace

int main(int argc, char** argv) {
    const int nRounds = Arg(argc, argv, "--rounds", 4);
    const int nSeconds = Arg(argc, argv, "--seconds", 5);
    const int nRate = Arg(argc, argv, "--rate", 200);

    bool bRealtime = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-realtime") == 0) bRealtime = false;
    platform::JackDummyServer server(bRealtime);
    if (!server.Running()) {
        std::printf("%s\n", server.Error().c_str());
        return 1;
    }
    platform::JackStampReceiver receiver("bench-receiver");
    std::uint32_t uDevice = 0;
    const std::uint32_t nDevices = platform::MidiOutGetNumDevs();
    for (std::uint32_t i = 1; i < nDevices; ++i) {
        platform::MidiOutCaps caps;
        if (platform::MidiOutGetDevCaps(i, &caps) == 0 && caps.strName == receiver.PortName())
            uDevice = i;
    }
    platform::MidiOutHandle hPort = nullptr;
    if (!receiver.Open() || uDevice == 0 || platform::MidiOutOpen(&hPort, uDevice) != 0) {
        std::printf("the receiver's port did not open: %s\n",
                    platform::MidiOutGetOpenError().c_str());
        return 1;
    }

    std::mt19937 random(1);
    Lateness withDue;
    Lateness plain;
    for (int round = 0; round < nRounds; ++round) {
        PlayRound(hPort, receiver, true, nSeconds, nRate, random, withDue);
        PlayRound(hPort, receiver, false, nSeconds, nRate, random, plain);
    }
    const double dLatencyMs = static_cast<double>(platform::JackMidiLatencyUs(hPort)) / 1000;
    platform::MidiOutReset(hPort);
    platform::MidiOutClose(hPort);

    std::printf("%d rounds of %d s each way, %d messages/s, sent on a 20 ms timer tick; JACK "
                "dummy driver%s, %u Hz, 256 frames; port latency %.3f ms\n\n",
                nRounds, nSeconds, nRate, bRealtime ? " at real-time priority" : "",
                platform::JackDummyServer::kSampleRate, dLatencyMs);
    std::printf("| sending | messages | p1 | p50 | p99 | max | spread p99-p1 | missing | failed "
                "| after skipped frames |\n|---|---|---|---|---|---|---|---|---|---|\n");
    const auto row = [](const char* pszName, const Lateness& l) {
        std::printf(
            "| %s | %zu | %.2f ms | %.2f ms | %.2f ms | %.2f ms | %.2f ms | %d | %d | %d |\n",
            pszName, l.ms.size(), At(l.ms, 0.01), At(l.ms, 0.5), At(l.ms, 0.99), At(l.ms, 1.0),
            At(l.ms, 0.99) - At(l.ms, 0.01), l.nMissing, l.nFailed, l.nAfterGap);
    };
    row("with due times (MidiOutShortMsgAt)", withDue);
    row("plain at the tick (MidiOutShortMsg)", plain);
    for (Lateness* pLateness : {&withDue, &plain}) {
        pLateness->ms = pLateness->keptMs;
        pLateness->nAfterGap = 0;
    }
    row("with due times, sent within a tick of due", withDue);
    row("plain at the tick, sent within a tick of due", plain);
    const double dSpreadDue = At(withDue.ms, 0.99) - At(withDue.ms, 0.01);
    const double dSpreadPlain = At(plain.ms, 0.99) - At(plain.ms, 0.01);
    std::printf("\nspread ratio plain / with due times: %.1f\n", dSpreadPlain / dSpreadDue);
    const auto within = [&](const Lateness& l, double dFromMs, double dToMs) {
        const auto n = std::count_if(l.ms.begin(), l.ms.end(),
                                     [&](double d) { return d >= dFromMs && d <= dToMs; });
        return l.ms.empty() ? 0.0
                            : 100.0 * static_cast<double>(n) / static_cast<double>(l.ms.size());
    };
    std::printf("sent within a tick of due: with due times %.1f %% within 0.1 ms of the latency, "
                "p95 %.2f ms, p98 %.2f ms; plain %.1f %% within 1.5 ms of its median\n",
                within(withDue, dLatencyMs - 0.1, dLatencyMs + 0.1), At(withDue.ms, 0.95),
                At(withDue.ms, 0.98),
                within(plain, At(plain.ms, 0.5) - 0.75, At(plain.ms, 0.5) + 0.75));
    std::printf("the timer's ticks sent p50 %.2f ms, p99 %.2f ms, max %.2f ms after the due "
                "times\n",
                At(withDue.sendMs, 0.5), At(withDue.sendMs, 0.99), At(withDue.sendMs, 1.0));
    std::printf("the dummy driver's cycles ran behind their frame times by p50 %.2f ms, p99 %.2f "
                "ms (receiver callback run minus the frame time of what it received)\n",
                At(withDue.lagMs, 0.5), At(withDue.lagMs, 0.99));
    return 0;
}
