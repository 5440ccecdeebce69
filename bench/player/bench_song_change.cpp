// The silence between two songs of a queue at a JACK port: from the moment the song reaches its
// length to the arrival of the next song's first note, less that note's own time in its song.
// A private JACK server on the dummy driver, a receiver that stamps each arrival, and the song
// holder driven the way the window drives it: a poll every 100 ms that sees the end once the
// position reaches the length, then the next song's load and Play.
//
// Two ways side by side, in alternating rounds of the same run:
//   - next: LoadNext, which keeps the open port for the next song;
//   - reopen: Stop, Load and Play, which closes the port and registers it anew.
//
//   bench_song_change [--changes N] [--realtime]
//
// Output is a Markdown table in milliseconds, and the machine's load when it ran.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "JackDummyServer.h"
#include "JackStampReceiver.h"
#include "LibSMIDI.h"
#include "MidiBytes.h"
#include "MidiOut.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kReceiver = "tonvelo-bench-change";

std::int64_t SteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The steady clock's microseconds of a platform clock reading (ms) close to now.
std::int64_t UsOfTick(std::uint32_t dwTick) {
    const std::int64_t qwNowUs = SteadyUs();
    const std::uint32_t dwNow = platform::GetTickCount();
    return qwNowUs - std::int64_t(std::int32_t(dwNow - dwTick)) * 1000;
}

// Song n: its first note (a pitch of its own) after a lead-in that differs from song to song,
// a few notes, and its last note-off at its length.
struct BenchSong {
    std::uint8_t nPitch;
    std::uint32_t dwFirstNoteMs;
    Bytes bytes;
};

BenchSong MakeSong(int n) {
    BenchSong song;
    song.nPitch = std::uint8_t(40 + n % 40);
    song.dwFirstNoteMs = std::uint32_t(n * 37 % 180);
    Bytes events = Cat({TempoEvent(0, 1'000'000), Event(0, {0xC0, std::uint8_t(n % 8)}),
                        Event(song.dwFirstNoteMs, {0x90, song.nPitch, 100})});
    for (int i = 0; i < 4; ++i)
        events = Cat({events, Event(150, {0x91, std::uint8_t(60 + i), 90}),
                      Event(100, {0x81, std::uint8_t(60 + i), 0})});
    events = Cat({events, Event(100, {0x80, song.nPitch, 0})});
    song.bytes = Cat({Header(0, 1, 1000), TrackWithEnd(events)});
    return song;
}

std::uint32_t FindDevice(const std::string& strName) {
    const std::uint32_t nDevices = platform::MidiOutGetNumDevs();
    for (std::uint32_t i = 1; i < nDevices; ++i) {
        platform::MidiOutCaps caps;
        if (platform::MidiOutGetDevCaps(i, &caps) == 0 && caps.strName == strName) return i;
    }
    return 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

int main(int argc, char** argv) {
    int nChanges = 20;
    bool bRealtime = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--changes") == 0 && i + 1 < argc)
            nChanges = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--realtime") == 0)
            bRealtime = true;
        else {
            std::fprintf(stderr, "usage: bench_song_change [--changes N] [--realtime]\n");
            return 2;
        }
    }
    platform::JackDummyServer server(bRealtime);
    if (!server.Running()) {
        std::fprintf(stderr, "no JACK server: %s\n", server.Error().c_str());
        return 1;
    }
    platform::JackStampReceiver receiver(kReceiver);
    const std::uint32_t uDevice = receiver.Open() ? FindDevice(receiver.PortName()) : 0;
    if (uDevice == 0) {
        std::fprintf(stderr, "the receiver's port is not listed\n");
        return 1;
    }
    const std::string strLoadBefore = LoadAverage();

    std::list<TempMidiFile> files;
    std::vector<BenchSong> songs;
    for (int n = 0; n <= nChanges; ++n) {
        songs.push_back(MakeSong(n));
        files.emplace_back(songs.back().bytes);
    }
    PlayOptions options;
    options.devices = {uDevice};

    struct Way {
        const char* name;
        bool bKeepPorts;
        std::vector<double> gaps;
    };
    std::vector<Way> ways = {{"next (ports kept)", true, {}}, {"reopen (Stop, Load)", false, {}}};
    for (int nRound = 0; nRound < 2; ++nRound) {
        for (Way& way : ways) {
            LibSMIDI holder;
            auto file = files.begin();
            if (holder.Load(file->Path()) != 0 ||
                holder.Play(options).outcome != PlayResult::Outcome::Started) {
                std::fprintf(stderr, "the first song did not start\n");
                return 1;
            }
            for (int n = 1; n <= nChanges; ++n) {
                // The window's poll.
                while (holder.GetPosition() < holder.GetLength())
                    std::this_thread::sleep_for(100ms);
                const std::int64_t qwEndUs =
                    UsOfTick(holder.m_pPlay->m_dwStartTick + holder.GetLength());
                ++file;
                receiver.Clear();
                if (way.bKeepPorts) {
                    if (holder.LoadNext(file->Path()) != 0) return 1;
                } else {
                    holder.Stop();
                    if (holder.Load(file->Path()) != 0) return 1;
                }
                if (holder.Play(options).outcome != PlayResult::Outcome::Started) return 1;
                const BenchSong& next = songs[std::size_t(n)];
                std::int64_t qwArrivalUs = -1;
                for (const auto deadline = std::chrono::steady_clock::now() + 3s;
                     qwArrivalUs < 0 && std::chrono::steady_clock::now() < deadline;) {
                    for (const platform::JackArrival& a : receiver.Arrivals())
                        if (a.bytes.size() == 3 && a.bytes[0] == 0x90 && a.bytes[1] == next.nPitch)
                            qwArrivalUs = a.qwUs;
                    if (qwArrivalUs < 0) std::this_thread::sleep_for(2ms);
                }
                if (qwArrivalUs < 0) {
                    std::fprintf(stderr, "song %d: its first note never arrived\n", n);
                    return 1;
                }
                way.gaps.push_back(double(qwArrivalUs - qwEndUs) / 1000.0 -
                                   double(next.dwFirstNoteMs));
            }
            holder.Stop();
        }
    }

    std::printf("Song changes at a JACK port (dummy driver%s), %d changes per way in 2 rounds\n\n",
                bRealtime ? ", real-time" : "", nChanges);
    std::printf("| way | changes | median ms | worst ms | best ms |\n|---|---|---|---|---|\n");
    for (const Way& way : ways)
        std::printf("| %s | %zu | %.1f | %.1f | %.1f |\n", way.name, way.gaps.size(),
                    Median(way.gaps), *std::max_element(way.gaps.begin(), way.gaps.end()),
                    *std::min_element(way.gaps.begin(), way.gaps.end()));
    std::printf("\nratio of medians, reopen / next: %.2f\n",
                Median(ways[1].gaps) / std::max(0.001, Median(ways[0].gaps)));
    std::printf("load average before: %s\nload average after:  %s\n", strLoadBefore.c_str(),
                LoadAverage().c_str());
    return 0;
}
