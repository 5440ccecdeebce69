// How long the thread that closes a JACK output port (the window's, for Stop, Pause and the
// piano) spends in the close, on a private JACK server on the dummy driver (44100 Hz, 256
// frames) with a receiving client connected. Two ways a port is let go:
//   - reset:     Reset then close, as the player stops a song (the reset is sent at once);
//   - note-offs: note-offs that fall due 100 ms later, then close, as a port with notes still
//                to end.
// As the peer, in the same run, each way again with the closing thread then waiting until the
// port has written out its queue and left the server, as every close did before the closer
// thread took that over. A last row times an open of the port, for comparison.
//
//   bench_jack_close [--rounds N]
//
// Output is a Markdown table, times in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "JackDummyServer.h"
#include "JackMidiOut.h"
#include "JackStampReceiver.h"
#include "MidiOut.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::uint32_t DeviceNamed(const std::string& strName) {
    const std::uint32_t nDevices = platform::MidiOutGetNumDevs();
    for (std::uint32_t i = 1; i < nDevices; ++i) {
        platform::MidiOutCaps caps;
        if (platform::MidiOutGetDevCaps(i, &caps) == 0 && caps.strName == strName) return i;
    }
    return 0;
}

void PrintRow(const char* pszWhat, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    std::printf("| %-30s | %4zu | %8.3f | %8.3f | %8.3f |\n", pszWhat, samples.size(),
                samples[samples.size() / 2], samples[samples.size() * 9 / 10], samples.back());
}

} // namespace

int main(int argc, char** argv) {
    int nRounds = 40;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) nRounds = std::max(1, std::atoi(argv[++i]));

    platform::JackDummyServer server;
    if (!server.Running()) {
        std::fprintf(stderr, "no JACK server: %s\n", server.Error().c_str());
        return 1;
    }
    platform::JackStampReceiver receiver("bench-receiver");
    const std::uint32_t uDevice = receiver.Open() ? DeviceNamed(receiver.PortName()) : 0;
    if (uDevice == 0) {
        std::fprintf(stderr, "the receiver's port is not listed\n");
        return 1;
    }

    std::vector<double> opens;
    std::vector<double> times[2][2]; // [waits for the closer][reset]
    for (int round = 0; round < nRounds; ++round) {
        for (const int nWay : {0, 1, 2, 3}) {
            const bool bReset = nWay % 2 == 0;
            const bool bWaits = nWay >= 2;
            platform::MidiOutHandle hPort = nullptr;
            const auto openStart = Clock::now();
            if (platform::MidiOutOpen(&hPort, uDevice) != 0) {
                std::fprintf(stderr, "open failed: %s\n", platform::MidiOutGetOpenError().c_str());
                return 1;
            }
            opens.push_back(Ms(Clock::now() - openStart));
            platform::MidiOutShortMsg(hPort, 0x643C90);
            const std::size_t nBefore = receiver.Count();
            receiver.WaitFor(nBefore + 1);
            if (bReset)
                platform::MidiOutReset(hPort);
            else
                platform::MidiOutShortMsgAt(hPort, 0x003C80, platform::GetTickCount() + 100);
            const auto closeStart = Clock::now();
            platform::MidiOutClose(hPort);
            if (bWaits) platform::WaitForJackPortsClosed(std::chrono::seconds(5));
            times[bWaits][bReset].push_back(Ms(Clock::now() - closeStart));
            // What the port still had to send arrives before the next round.
            receiver.WaitFor(receiver.Count() + (bReset ? 0 : 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    }
    std::printf("| on the closing thread | rounds | median ms | p90 ms | max ms |\n");
    std::printf("|---|---|---|---|---|\n");
    PrintRow("close after reset", times[0][1]);
    PrintRow("  peer: and wait until it left", times[1][1]);
    PrintRow("close, note-offs 100 ms ahead", times[0][0]);
    PrintRow("  peer: and wait until it left", times[1][0]);
    PrintRow("open", opens);
    return 0;
}
