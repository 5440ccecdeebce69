// The built-in synthesizer reads an instrument's samples when a channel first chooses it. This
// measures how long a program change holds up the thread that sends it (during a song: the
// player's timer thread), for instruments read ahead with BuiltinSynthPreloadPrograms against
// instruments that are not, in the same run and the same engine.
//
//   build/bench/synth/bench_program_change [SoundFont]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BuiltinSynth.h"
#include "MidiOut.h"
#include "SynthReady.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds each program change of the list took to send, on channel 1.
std::vector<double> TimeProgramChanges(platform::MidiOutHandle hSynth, int nFirst, int nLast) {
    std::vector<double> times;
    for (int program = nFirst; program <= nLast; ++program) {
        const auto start = Clock::now();
        platform::MidiOutShortMsg(hSynth, 0xC0u | static_cast<std::uint32_t>(program) << 8);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return times;
}

} // namespace

int main(int argc, char** argv) {
    platform::BuiltinSynthSetOffline(true);
    if (argc > 1) platform::BuiltinSynthSetSoundFont(argv[1]);
    platform::MidiOutHandle hSynth = nullptr;
    if (platform::MidiOutOpen(&hSynth, 0) != 0) {
        std::fprintf(stderr, "the built-in synthesizer did not open: %s\n",
                     platform::MidiOutGetOpenError().c_str());
        return 1;
    }
    std::printf("SoundFont %s\n", platform::BuiltinSynthSoundFont().c_str());
    // Programs 1-63 are chosen cold; 64-127 after the read-ahead.
    const std::vector<double> cold = TimeProgramChanges(hSynth, 1, 63);
    std::vector<platform::SynthProgram> programs;
    for (int program = 64; program < 128; ++program)
        programs.push_back({0, static_cast<std::uint8_t>(program)});
    const auto start = Clock::now();
    platform::BuiltinSynthPreloadPrograms(programs);
    if (!platform::WaitForSynthReady(std::chrono::minutes(2))) {
        std::fprintf(stderr, "the read-ahead did not finish within 2 minutes\n");
        return 1;
    }
    const double dReadAhead =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const std::vector<double> warm = TimeProgramChanges(hSynth, 64, 127);
    const double dColdMedian = Median(cold);
    const double dWarmMedian = Median(warm);
    const double dColdMax = *std::max_element(cold.begin(), cold.end());
    const double dWarmMax = *std::max_element(warm.begin(), warm.end());
    std::printf("program change, not read ahead: median %.3f ms, max %.3f ms (63 programs)\n",
                dColdMedian, dColdMax);
    std::printf("program change, read ahead:     median %.3f ms, max %.3f ms (64 programs)\n",
                dWarmMedian, dWarmMax);
    std::printf("ratio not read ahead / read ahead: median %.0f, max %.0f\n",
                dColdMedian / dWarmMedian, dColdMax / dWarmMax);
    std::printf("the read-ahead of 64 programs took %.0f ms in the background\n", dReadAhead);
    platform::MidiOutClose(hSynth);
    return 0;
}
