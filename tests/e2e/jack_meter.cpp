// Listens to JACK audio ports and writes their loudness as it goes: one line
// "<CLOCK_MONOTONIC seconds> <peak>" about every 10 ms, the peak being the largest absolute sample
// of all ports since the line before. Runs until SIGINT or SIGTERM.
//
// Usage: jack_meter OUTPUT_FILE SOURCE_PORT...
// The first line is "ready" once every source is connected.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Peaks travel from JACK's process callback to the main loop through one atomic float: Process
// raises it and the loop in main takes it, resets it to zero and writes it out. The main thread
// does all the file output, so the callback never waits for the disk. The signal handler only sets
// this flag, which the loop checks once per round, so a stop takes effect after the current sleep
// and line.
std::atomic<bool> g_bStop{false};

void OnSignal(int) {
    g_bStop = true;
}

// The port list is filled before the client is activated and stays unchanged after that, so
// Process reads it without a lock.
struct Meter {
    std::vector<jack_port_t*> inputs;
    std::atomic<float> fPeak{0.0f};
};

int Process(jack_nframes_t nFrames, void* pArg) {
    auto& meter = *static_cast<Meter*>(pArg);
    float fPeak = 0.0f;
    for (jack_port_t* pPort : meter.inputs) {
        const auto* pSamples =
            static_cast<const jack_default_audio_sample_t*>(jack_port_get_buffer(pPort, nFrames));
        for (jack_nframes_t i = 0; i < nFrames; ++i)
            fPeak = std::max(fPeak, std::fabs(pSamples[i]));
    }
    // Raises the shared peak, never lowers it. With 0.5 here and 0.3 stored, 0.5 goes in; if main
    // resets the peak to 0 in between, the exchange fails, fSeen becomes 0 and the next try stores
    // 0.5.
    float fSeen = meter.fPeak.load();
    while (fPeak > fSeen && !meter.fPeak.compare_exchange_weak(fSeen, fPeak)) {
    }
    return 0;
}

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: jack_meter OUTPUT_FILE SOURCE_PORT...\n");
        return 2;
    }
    std::FILE* pOut = std::fopen(argv[1], "w");
    if (!pOut) {
        std::perror(argv[1]);
        return 1;
    }
    jack_status_t status;
    jack_client_t* pClient = jack_client_open("tonvelo-meter", JackNoStartServer, &status);
    if (!pClient) {
        std::fprintf(stderr, "jack_meter: no JACK server (status 0x%x)\n", unsigned(status));
        return 1;
    }
    Meter meter;
    for (int i = 2; i < argc; ++i) {
        const std::string strName = "in_" + std::to_string(i - 1);
        meter.inputs.push_back(jack_port_register(pClient, strName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                  JackPortIsInput, 0));
    }
    jack_set_process_callback(pClient, Process, &meter);
    if (jack_activate(pClient) != 0) {
        std::fprintf(stderr, "jack_meter: cannot activate\n");
        return 1;
    }
    // JACK connects only ports of an active client, so this follows jack_activate. argv[2] feeds
    // inputs[0], named "in_1".
    for (int i = 2; i < argc; ++i) {
        if (jack_connect(pClient, argv[i], jack_port_name(meter.inputs[i - 2])) != 0) {
            std::fprintf(stderr, "jack_meter: cannot connect %s\n", argv[i]);
            return 1;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::fprintf(pOut, "ready\n");
    std::fflush(pOut);
    while (!g_bStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Reading and clearing in one step keeps a peak that arrives between two lines from being
        // lost.
        std::fprintf(pOut, "%.4f %.6f\n", MonotonicSeconds(), meter.fPeak.exchange(0.0f));
        std::fflush(pOut);
    }
    jack_client_close(pClient);
    std::fclose(pOut);
    return 0;
}
