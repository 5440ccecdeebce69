// Load throughput and peak memory of MidiFile::Load on generated files, against FluidSynth's
// own file loader on the same files, plus the cost per append of a large GArray.
//
// Every measurement runs in a fresh child process (this program started again with a
// --child-* mode), so the heap and the resident-set high-water mark of one run never leak
// into the next. Each child loads its file several times: the first load is the headline (a
// process opening a file), the later ones show the reader once the allocator has memory at
// hand. Times are medians over the children.
//
// Memory on this kind of virtual machine: memory a process frees goes back to the host within
// seconds, and the next first touch of each page then costs a host page fault as well, which
// costs far more than the reading. Which reader pays it would depend on what ran before, so
// the parent touches and frees enough memory right before it starts each child: the child
// then finds memory as a machine without that penalty would give it (--no-prewarm turns this
// off).
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <vector>

#include <fluidsynth.h>

#include "BenchFiles.h"
#include "ChildProcess.h"
#include "GArray.h"
#include "MidiFile.h"

namespace fs = std::filesystem;

namespace {
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time of the whole process: unlike the clock, it does not count the time the process
// waited for a processor that other programs held.
double CpuNow() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The first of a child's load times, and the median of the others (the first again when
// there are no others).
struct LoadTimes {
    double first = 0;
    double again = 0;
};

LoadTimes Summarise(const std::vector<double>& times) {
    LoadTimes t;
    if (times.empty()) return t;
    t.first = times[0];
    t.again = times.size() > 1 ? Median({times.begin() + 1, times.end()}) : times[0];
    return t;
}

// What a child prints: its load times (clock), the CPU time of its first load, its peak
// resident set before and after the first load, the channel events held (0 when the reader
// does not tell) and the largest end tick, so that the parent can check the whole file was read.
void PrintChildResult(const std::vector<double>& times, double firstCpu, long baseline, long peak,
                      std::uint64_t events, long endTick) {
    const LoadTimes t = Summarise(times);
    std::printf("%.9f %.9f %.9f %ld %ld %" PRIu64 " %ld\n", t.first, t.again, firstCpu, baseline,
                peak, events, endTick);
}

// ---------------------------------------------------------------- child modes

// Loads FILE `repeat` times with MidiFile::Load and prints the child's result.
int ChildOurs(const char* path, int repeat) {
    const long baseline = PeakRssKb();
    long peak = baseline;
    std::uint64_t events = 0;
    std::uint32_t endTick = 0;
    std::vector<double> times;
    double firstCpu = 0;
    for (int r = 0; r < repeat; ++r) {
        auto file = std::make_unique<MidiFile>();
        const double c0 = CpuNow();
        const double t0 = Now();
        const int result = file->Load(path);
        const double t1 = Now();
        const double c1 = CpuNow();
        if (result != 0) return 2;
        times.push_back(t1 - t0);
        if (r == 0) {
            firstCpu = c1 - c0;
            peak = PeakRssKb();
            for (int t = 0; t < file->m_Tracks.Count(); ++t) {
                const MidiTrack* track = file->TrackAt(t);
                events += std::uint64_t(track->m_ShortEvents.Count());
                endTick = std::max(endTick, track->m_dwEndTick);
            }
        }
    }
    PrintChildResult(times, firstCpu, baseline, peak, events, endTick);
    return 0;
}

int IgnoreEvent(void*, fluid_midi_event_t*) {
    return FLUID_OK;
}

// Loads FILE `repeat` times through FluidSynth's player and prints the child's result, with the
// player's total ticks as end tick.
// The player reads the file on its first timer callback, which the synth runs while rendering,
// so one rendered block after fluid_player_play means the file is loaded. Events go to a
// callback that ignores them, so the loader is timed, not the synthesis.
int ChildPeer(const char* path, int repeat) {
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_settings_setint(settings, "player.reset-synth", 0);
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (!synth) return 2;
    std::vector<float> left(64), right(64);
    fluid_synth_write_float(synth, 64, left.data(), 0, 1, right.data(), 0, 1);

    const long baseline = PeakRssKb();
    long peak = baseline;
    long totalTicks = 0;
    std::vector<double> times;
    double firstCpu = 0;
    for (int r = 0; r < repeat; ++r) {
        fluid_player_t* player = new_fluid_player(synth);
        if (!player) return 2;
        fluid_player_set_playback_callback(player, IgnoreEvent, nullptr);
        const double c0 = CpuNow();
        const double t0 = Now();
        if (fluid_player_add(player, path) != FLUID_OK || fluid_player_play(player) != FLUID_OK)
            return 2;
        fluid_synth_write_float(synth, 64, left.data(), 0, 1, right.data(), 0, 1);
        const double t1 = Now();
        const double c1 = CpuNow();
        if (fluid_player_get_status(player) != FLUID_PLAYER_PLAYING) return 3;
        times.push_back(t1 - t0);
        if (r == 0) {
            firstCpu = c1 - c0;
            peak = PeakRssKb();
            totalTicks = fluid_player_get_total_ticks(player);
        }
        fluid_player_stop(player);
        delete_fluid_player(player);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    PrintChildResult(times, firstCpu, baseline, peak, 0, totalTicks);
    return 0;
}

// Appends `count` records to one GArray, `repeat` times. Prints the nanoseconds per append of
// the first round and the median of the others, how often the block grew and how many bytes a
// copying reallocation would have moved in all (what the growth policy alone costs, whatever
// the C library or the heap do).
int ChildGrowth(long count, int repeat) {
    std::vector<double> perAppend;
    long growths = 0;
    double copyBytes = 0;
    for (int r = 0; r < repeat; ++r) {
        GArray<_MIDI_ShortEvent> array;
        growths = 0;
        copyBytes = 0;
        int capacity = 0;
        const double t0 = Now();
        for (long i = 0; i < count; ++i) {
            if (array.Append(_MIDI_ShortEvent{std::uint32_t(i), 0, 0x403C90}) != 0) return 2;
            if (array.m_nCapacity != capacity) {
                ++growths;
                copyBytes += double(i) * sizeof(_MIDI_ShortEvent);
                capacity = array.m_nCapacity;
            }
        }
        const double t1 = Now();
        if (array.Count() != count ||
            array.ItemAt(int(count - 1))->dwTick != std::uint32_t(count - 1))
            return 3;
        perAppend.push_back((t1 - t0) * 1e9 / double(count));
    }
    const LoadTimes t = Summarise(perAppend);
    std::printf("%.3f %.3f %ld %.0f\n", t.first, t.again, growths, copyBytes);
    return 0;
}

// Bytes moved by growth with the step capped at 1024 elements (the policy that made
// appending quadratic), simulated on capacities alone.
double CappedPolicyCopyBytes(long count) {
    double bytes = 0;
    long capacity = 0;
    for (long n = 1; n <= count; ++n) {
        if (n <= capacity) continue;
        if (capacity == 0) {
            capacity = n;
            continue;
        }
        const long size = n - 1;
        const long grow = std::clamp(size / 8, 4L, 1024L);
        capacity = std::max(capacity + grow, n);
        bytes += double(size) * sizeof(_MIDI_ShortEvent);
    }
    return bytes;
}

// ---------------------------------------------------------------- parent

bool g_prewarm = true;

// Touches `bytes` of fresh memory (in huge pages where possible, which is quick) and frees it,
// so that the next process finds that much memory backed by the host. See the note on top.
void PrewarmMemory(std::size_t bytes) {
    if (!g_prewarm) return;
    void* block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return;
#ifdef MADV_HUGEPAGE
    ::madvise(block, bytes, MADV_HUGEPAGE);
#endif
    auto* bytesOf = static_cast<volatile char*>(block);
    for (std::size_t i = 0; i < bytes; i += 4096)
        bytesOf[i] = 1;
    ::munmap(block, bytes);
}

struct Sample {
    bool ok = false;
    double first = 0, again = 0, firstCpu = 0;
    long baselineKb = 0, peakKb = 0;
    std::uint64_t events = 0;
    long endTick = 0;
};

Sample RunChild(const std::vector<std::string>& args, std::size_t prewarmBytes) {
    PrewarmMemory(prewarmBytes);
    int status = -1;
    const std::string out = RunSelf(args, status);
    Sample s;
    if (status != 0) {
        std::fprintf(stderr, "%s %s: child failed (status %d)\n", args[0].c_str(), args[1].c_str(),
                     status);
        return s;
    }
    std::istringstream in(out);
    in >> s.first >> s.again >> s.firstCpu >> s.baselineKb >> s.peakKb >> s.events >> s.endTick;
    s.ok = bool(in);
    return s;
}

struct Result {
    bool ok = false;
    double first = 0;         // median over the children of their first load
    double best = 0;          // the fastest first load
    double again = 0;         // median over the children of their later loads' median
    double firstCpu = 0;      // median CPU time of the first load
    double peakBytes = 0;     // median growth of the peak resident set during the first load
    std::uint64_t events = 0; // channel events held (our reader only)
    long endTick = 0;
};

Result Summarise(const std::vector<Sample>& samples) {
    std::vector<double> firsts, agains, cpus, peaks;
    Result r;
    for (const Sample& s : samples) {
        if (!s.ok) return r;
        firsts.push_back(s.first);
        agains.push_back(s.again);
        cpus.push_back(s.firstCpu);
        peaks.push_back(double(s.peakKb - s.baselineKb) * 1024.0);
        r.events = s.events;
        r.endTick = s.endTick;
    }
    r.ok = !samples.empty();
    r.first = Median(firsts);
    r.best = *std::min_element(firsts.begin(), firsts.end());
    r.again = Median(agains);
    r.firstCpu = Median(cpus);
    r.peakBytes = Median(peaks);
    return r;
}

// Median over the pairs of children started one after the other (ours, then FluidSynth's) of
// the ratio of their first loads: the machine's load drifts less within a pair than over a
// whole run.
double PairedRatio(const std::vector<Sample>& ours, const std::vector<Sample>& theirs) {
    std::vector<double> ratios;
    for (std::size_t k = 0; k < ours.size() && k < theirs.size(); ++k)
        if (ours[k].ok && theirs[k].ok) ratios.push_back(theirs[k].first / ours[k].first);
    return Median(ratios);
}

struct BenchFile {
    std::string label;
    fs::path path;
    SmfSummary summary;
    int repeat;     // loads per child for our reader: small files many times, for a stable median
    int peerRepeat; // the same for FluidSynth, which is much slower
};

void WarmPageCache(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
    }
}

void Usage() {
    std::fprintf(
        stderr,
        "usage: bench_midi_load [--runs N] [--peer-runs N] [--no-peer] [--no-prewarm]\n"
        "                       [--black-events N] [--tracks N] [--dir DIR] [--keep]\n"
        "  --runs N          child processes per file for our reader (default 5)\n"
        "  --peer-runs N     child processes per file for FluidSynth (default 3)\n"
        "  --no-peer         leave FluidSynth out\n"
        "  --no-prewarm      do not touch memory before each child (see the source)\n"
        "  --black-events N  channel events of the large black MIDI file (default 20000000)\n"
        "  --tracks N        note tracks of the black MIDI files (default 64, at most 127)\n"
        "  --dir DIR         where to write the generated files (default: a new folder in "
        "$TMPDIR or /tmp)\n"
        "  --keep            keep the generated files\n");
}

// The first three fields of /proc/loadavg: how busy the machine was around the measurement.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return in ? one + " " + five + " " + fifteen : "unknown";
}
} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child-ours") == 0)
        return ChildOurs(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--child-peer") == 0)
        return ChildPeer(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--child-growth") == 0)
        return ChildGrowth(std::atol(argv[2]), std::atoi(argv[3]));

    int runs = 5, peerRuns = 3, tracks = 64;
    bool peer = true, keep = false;
    std::uint64_t blackEvents = 20'000'000;
    fs::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--runs" && hasValue)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--peer-runs" && hasValue)
            peerRuns = std::max(1, std::atoi(argv[++i]));
        else if (a == "--no-peer")
            peer = false;
        else if (a == "--no-prewarm")
            g_prewarm = false;
        else if (a == "--keep")
            keep = true;
        else if (a == "--dir" && hasValue)
            dir = argv[++i];
        else if (a == "--black-events" && hasValue)
            blackEvents = std::max<std::uint64_t>(2, std::strtoull(argv[++i], nullptr, 10));
        else if (a == "--tracks" && hasValue)
            tracks = std::clamp(std::atoi(argv[++i]), 1, 127);
        else {
            Usage();
            return 2;
        }
    }

    std::printf("command:");
    for (int i = 0; i < argc; ++i)
        std::printf(" %s", argv[i]);
    std::printf("\n");

    bool madeDir = false;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tonvelo-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 2;
        }
        dir = pattern;
        madeDir = true;
    } else {
        fs::create_directories(dir);
    }

    // FluidSynth's player holds at most 128 tracks; with the conductor track we stay below.
    // The 2M file sits between the sizes where an event list takes small pages and where it
    // takes huge ones (see MidiHeap.cpp): its memory shows what mid-sized lists cost.
    enum { kTypical, kOneM, kTwoM, kTenM, kBig };
    std::vector<BenchFile> files = {
        {"typical song", dir / "typical-song.mid", {}, 200, 20},
        {"black 1M", dir / "black-1m.mid", {}, 6, 2},
        {"black 2M", dir / "black-2m.mid", {}, 5, 2},
        {"black 10M", dir / "black-10m.mid", {}, 4, 2},
        {"black 60MB", dir / "black-60mb.mid", {}, 3, 2},
    };
    bool written = WriteTypicalSong(files[kTypical].path, files[kTypical].summary);
    const std::uint64_t blackSizes[] = {0, 1'000'000, 2'000'000, 10'000'000, blackEvents};
    for (int i = kOneM; i <= kBig; ++i)
        written = written && WriteBlackMidi(files[i].path, blackSizes[i], tracks, files[i].summary);
    if (!written) {
        std::fprintf(stderr, "cannot write the test files in %s\n", dir.c_str());
        return 2;
    }
    std::printf("files in %s%s\n", dir.c_str(), keep ? " (kept)" : " (removed at the end)");
    for (const BenchFile& f : files) {
        WarmPageCache(f.path);
        std::printf("  %-13s %10" PRIu64 " bytes, %3d tracks, %9" PRIu64 " channel events (%" PRIu64
                    " note on/off), %.2f bytes/event\n",
                    f.label.c_str(), f.summary.bytes, f.summary.tracks, f.summary.channelEvents,
                    f.summary.noteEvents,
                    double(f.summary.bytes) / double(f.summary.channelEvents));
    }
    std::printf("children: %d per file for MidiFile::Load and %d for FluidSynth %s; medians; warm "
                "page cache; memory %s; MB = 10^6 bytes; load average at start %s\n\n",
                runs, peer ? peerRuns : 0, fluid_version_str(),
                g_prewarm ? "prewarmed" : "not prewarmed", LoadAverage().c_str());

    struct Row {
        Result ours, theirs;
        double ratio = 0; // paired, see PairedRatio
    };
    std::vector<Row> rows(files.size());
    bool correct = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const BenchFile& f = files[i];
        const double events = double(f.summary.channelEvents);
        Row& row = rows[i];
        // Our children and FluidSynth's take turns, so both see the same machine.
        std::vector<Sample> ours, theirs;
        for (int k = 0; k < std::max(runs, peer ? peerRuns : 0); ++k) {
            if (k < runs)
                ours.push_back(RunChild({"--child-ours", f.path.string(), std::to_string(f.repeat)},
                                        std::size_t(events * 16) + (std::size_t(64) << 20)));
            if (peer && k < peerRuns)
                theirs.push_back(
                    RunChild({"--child-peer", f.path.string(), std::to_string(f.peerRepeat)},
                             std::size_t(events * 64) + (std::size_t(64) << 20) + f.summary.bytes));
        }
        row.ours = Summarise(ours);
        if (row.ours.ok && (row.ours.events != f.summary.channelEvents ||
                            row.ours.endTick != long(f.summary.endTick))) {
            std::printf("%s: our reader read %" PRIu64 " of %" PRIu64 " events\n", f.label.c_str(),
                        row.ours.events, f.summary.channelEvents);
            row.ours.ok = false;
        }
        correct = correct && row.ours.ok;
        if (peer) {
            row.theirs = Summarise(theirs);
            if (row.theirs.ok && row.theirs.endTick != long(f.summary.endTick)) {
                std::printf("%s: FluidSynth did not load the whole file (%ld of %" PRIu32
                            " ticks)\n",
                            f.label.c_str(), row.theirs.endTick, f.summary.endTick);
                row.theirs.ok = false;
            }
            row.ratio = PairedRatio(ours, theirs);
        }
    }

    std::printf("MidiFile::Load\n%-12s %6s %9s %7s %9s %8s %7s %8s %7s %9s %6s\n", "file", "MB",
                "events", "MB/s", "Mevent/s", "ns/event", "best", "cpu MB/s", "again", "peak B/ev",
                "x rec");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const BenchFile& f = files[i];
        const Result& r = rows[i].ours;
        const double mb = double(f.summary.bytes) / 1e6, events = double(f.summary.channelEvents);
        if (!r.ok) {
            std::printf("%-12s failed\n", f.label.c_str());
            continue;
        }
        std::printf("%-12s %6.2f %9" PRIu64 " %7.1f %9.1f %8.2f %7.1f %8.1f %7.1f %9.2f %6.2f\n",
                    f.label.c_str(), mb, f.summary.channelEvents, mb / r.first,
                    events / r.first / 1e6, r.first * 1e9 / events, mb / r.best, mb / r.firstCpu,
                    mb / r.again, r.peakBytes / events,
                    r.peakBytes / events / sizeof(_MIDI_ShortEvent));
    }
    if (peer) {
        std::printf("\nFluidSynth's player on the same files, and our speed over its\n%-12s %7s "
                    "%7s %8s %7s %9s %7s %7s %7s\n",
                    "file", "MB/s", "best", "cpu MB/s", "again", "peak B/ev", "ratio", "cpu",
                    "again");
        for (std::size_t i = 0; i < files.size(); ++i) {
            const BenchFile& f = files[i];
            const Result& o = rows[i].ours;
            const Result& t = rows[i].theirs;
            const double mb = double(f.summary.bytes) / 1e6;
            if (!t.ok || !o.ok) {
                std::printf("%-12s failed\n", f.label.c_str());
                continue;
            }
            std::printf("%-12s %7.1f %7.1f %8.1f %7.1f %9.2f %6.1fx %6.1fx %6.1fx\n",
                        f.label.c_str(), mb / t.first, mb / t.best, mb / t.firstCpu, mb / t.again,
                        t.peakBytes / double(f.summary.channelEvents), rows[i].ratio,
                        t.firstCpu / o.firstCpu, t.again / o.again);
        }
    }
    std::printf(
        "\nMB/s, Mevent/s, ns/event: the first load in a fresh process, by the clock (median over "
        "the children); best: the fastest of them.\ncpu MB/s: the same load by the process's CPU "
        "time, which leaves out "
        "waiting for a processor other programs held.\nagain: MB/s of the later loads in the "
        "same process, when the allocator has memory at hand.\npeak B/ev: growth of the whole "
        "process's peak resident set (VmHWM) during the first load, per channel event of the "
        "file;\nx rec: that over the %zu-byte records held (the typical song is too small for a "
        "meaningful peak).\nratio: FluidSynth's time over ours: first loads (median over pairs of "
        "children run one after the other), CPU time, later loads.\n"
        "load average at the end: %s\n\n",
        sizeof(_MIDI_ShortEvent), LoadAverage().c_str());

    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    auto nsPerEvent = [&](std::size_t i, bool again) {
        return (again ? rows[i].ours.again : rows[i].ours.first) * 1e9 /
               double(files[i].summary.channelEvents);
    };
    const std::size_t big = kBig;
    if (rows[big].ours.ok) {
        const Result& o = rows[big].ours;
        const double mb = double(files[big].summary.bytes) / 1e6;
        const double peakRatio =
            o.peakBytes / double(files[big].summary.channelEvents) / sizeof(_MIDI_ShortEvent);
        std::printf("goals on the %s file (first loads):\n", files[big].label.c_str());
        std::printf("  throughput >= 300 MB/s:        %7.1f MB/s (cpu %.1f)  %s\n", mb / o.first,
                    mb / o.firstCpu, verdict(mb / o.first >= 300));
        if (peer && rows[big].theirs.ok) {
            const double ratio = rows[big].ratio;
            std::printf("  >= 25x FluidSynth's loader:    %7.1fx (cpu %.1fx)      %s\n", ratio,
                        rows[big].theirs.firstCpu / o.firstCpu, verdict(ratio >= 25));
        }
        std::printf("  peak <= 1.5x the records:      %7.2fx                  %s\n", peakRatio,
                    verdict(peakRatio > 0 && peakRatio <= 1.5));
    }
    if (rows[kOneM].ours.ok && rows[kTenM].ours.ok && rows[big].ours.ok) {
        const double r10 = nsPerEvent(kTenM, false) / nsPerEvent(kOneM, false);
        const double r10Again = nsPerEvent(kTenM, true) / nsPerEvent(kOneM, true);
        auto within = [](double r) { return r < 1.3 && r > 1 / 1.3; };
        std::printf("  ns/event 10M over 1M within 1.3x: first loads %.2f %s, later loads %.2f "
                    "%s\n",
                    r10, verdict(within(r10)), r10Again, verdict(within(r10Again)));
        std::printf("  ns/event 20M over 10M:            first loads %.2f, later loads %.2f\n",
                    nsPerEvent(big, false) / nsPerEvent(kTenM, false),
                    nsPerEvent(big, true) / nsPerEvent(kTenM, true));
    }

    // Appending stays amortised O(1): the cost per append must not grow with the count.
    std::printf("\nGArray<_MIDI_ShortEvent>::Append from empty, one child per count, 5 rounds "
                "each (again: median of rounds 2-5):\n");
    std::printf("%10s %10s %10s %8s %16s %11s %22s\n", "appends", "ns/append", "again", "growths",
                "bytes if copied", "per append", "with a 1024-slot cap");
    double growthNs[3] = {0, 0, 0};
    const long counts[3] = {500'000, 5'000'000, 50'000'000};
    for (int k = 0; k < 3; ++k) {
        PrewarmMemory(std::size_t(counts[k]) * 16 + (std::size_t(64) << 20));
        int status = -1;
        const std::string out = RunSelf({"--child-growth", std::to_string(counts[k]), "5"}, status);
        double first = 0, again = 0, copyBytes = 0;
        long growths = 0;
        std::istringstream in(out);
        in >> first >> again >> growths >> copyBytes;
        if (status != 0 || !in) {
            std::printf("%10ld growth child failed\n", counts[k]);
            correct = false;
            continue;
        }
        growthNs[k] = again;
        std::printf("%10ld %10.2f %10.2f %8ld %16.0f %11.1f %22.0f\n", counts[k], first, again,
                    growths, copyBytes, copyBytes / double(counts[k]),
                    CappedPolicyCopyBytes(counts[k]));
    }
    if (growthNs[0] > 0 && growthNs[1] > 0)
        std::printf("  ns/append (again) 5M over 500K: %.2f, 50M over 5M: %.2f; bytes a copying "
                    "growth would move stay ~100 per append:\n  appending is amortised O(1) "
                    "(with the 1024-slot cap they grow with the count)\n",
                    growthNs[1] / growthNs[0], growthNs[2] / growthNs[1]);

    if (!keep) {
        std::error_code ec;
        for (const BenchFile& f : files)
            fs::remove(f.path, ec);
        if (madeDir) fs::remove(dir, ec);
    }
    return correct ? 0 : 1;
}
