// Listens to everything the player sends into JACK during a soak: the loudness of audio ports
// and the messages that reach a MIDI input port of its own. Runs until SIGINT or SIGTERM.
//
// Usage: soak_listener OUTPUT_FILE CLIENT_NAME SOURCE_PORT...
// Lines written, each stamped with CLOCK_MONOTONIC seconds:
//   ready                          once every source is connected and the MIDI port exists
//   A <t> <peak> <frames>          about every 10 ms: the largest absolute sample of all sources
//                                  and the number of frames JACK processed since the line before
//                                  (0 frames means no audio flowed, so the peak proves nothing)
//   M <t> <hex bytes>              one MIDI message that reached CLIENT_NAME:midi_in
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_bStop{false};

void OnSignal(int) {
    g_bStop = true;
}

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One MIDI message as the process callback hands it to the writer: the time of its cycle, the
// length and up to 13 bytes (longer system-exclusive messages are cut; the soak only counts them).
struct MidiRecord {
    double dTime;
    uint8_t nLength;
    uint8_t aBytes[15];
};

struct Listener {
    std::vector<jack_port_t*> audioInputs;
    jack_port_t* pMidiInput = nullptr;
    jack_ringbuffer_t* pMidiQueue = nullptr;
    std::atomic<float> fPeak{0.0f};
    std::atomic<uint32_t> nFrames{0};
    std::atomic<uint32_t> nMidiLost{0};
};

int Process(jack_nframes_t nFrames, void* pArg) {
    auto& listener = *static_cast<Listener*>(pArg);
    float fPeak = 0.0f;
    for (jack_port_t* pPort : listener.audioInputs) {
        const auto* pSamples =
            static_cast<const jack_default_audio_sample_t*>(jack_port_get_buffer(pPort, nFrames));
        for (jack_nframes_t i = 0; i < nFrames; ++i)
            fPeak = std::max(fPeak, std::fabs(pSamples[i]));
    }
    float fSeen = listener.fPeak.load();
    while (fPeak > fSeen && !listener.fPeak.compare_exchange_weak(fSeen, fPeak)) {
    }
    listener.nFrames += nFrames;

    void* pBuffer = jack_port_get_buffer(listener.pMidiInput, nFrames);
    const uint32_t nEvents = jack_midi_get_event_count(pBuffer);
    const double dNow = MonotonicSeconds();
    for (uint32_t i = 0; i < nEvents; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, pBuffer, i) != 0) continue;
        MidiRecord record{};
        record.dTime = dNow;
        record.nLength = static_cast<uint8_t>(std::min<size_t>(event.size, sizeof record.aBytes));
        std::copy_n(event.buffer, record.nLength, record.aBytes);
        if (jack_ringbuffer_write_space(listener.pMidiQueue) < sizeof record) {
            ++listener.nMidiLost;
            continue;
        }
        jack_ringbuffer_write(listener.pMidiQueue, reinterpret_cast<const char*>(&record),
                              sizeof record);
    }
    return 0;
}

void WriteMidi(Listener& listener, std::FILE* pOut) {
    MidiRecord record;
    while (jack_ringbuffer_read_space(listener.pMidiQueue) >= sizeof record) {
        jack_ringbuffer_read(listener.pMidiQueue, reinterpret_cast<char*>(&record), sizeof record);
        std::fprintf(pOut, "M %.4f", record.dTime);
        for (int i = 0; i < record.nLength; ++i)
            std::fprintf(pOut, " %02x", record.aBytes[i]);
        std::fputc('\n', pOut);
    }
    if (const uint32_t nLost = listener.nMidiLost.exchange(0))
        std::fprintf(pOut, "L %.4f %u\n", MonotonicSeconds(), nLost);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: soak_listener OUTPUT_FILE CLIENT_NAME SOURCE_PORT...\n");
        return 2;
    }
    std::FILE* pOut = std::fopen(argv[1], "w");
    if (!pOut) {
        std::perror(argv[1]);
        return 1;
    }
    jack_status_t status;
    jack_client_t* pClient = jack_client_open(argv[2], JackNoStartServer, &status);
    if (!pClient) {
        std::fprintf(stderr, "soak_listener: no JACK server (status 0x%x)\n", unsigned(status));
        return 1;
    }
    Listener listener;
    listener.pMidiQueue = jack_ringbuffer_create(4096 * sizeof(MidiRecord));
    for (int i = 3; i < argc; ++i) {
        const std::string strName = "in_" + std::to_string(i - 2);
        listener.audioInputs.push_back(jack_port_register(
            pClient, strName.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    }
    listener.pMidiInput =
        jack_port_register(pClient, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!listener.pMidiInput || !listener.pMidiQueue) {
        std::fprintf(stderr, "soak_listener: cannot register the MIDI input\n");
        return 1;
    }
    jack_set_process_callback(pClient, Process, &listener);
    if (jack_activate(pClient) != 0) {
        std::fprintf(stderr, "soak_listener: cannot activate\n");
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        if (jack_connect(pClient, argv[i], jack_port_name(listener.audioInputs[i - 3])) != 0) {
            std::fprintf(stderr, "soak_listener: cannot connect %s\n", argv[i]);
            return 1;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::fprintf(pOut, "ready\n");
    std::fflush(pOut);
    while (!g_bStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        WriteMidi(listener, pOut);
        std::fprintf(pOut, "A %.4f %.6f %u\n", MonotonicSeconds(), listener.fPeak.exchange(0.0f),
                     listener.nFrames.exchange(0));
        std::fflush(pOut);
    }
    jack_client_close(pClient);
    WriteMidi(listener, pOut);
    jack_ringbuffer_free(listener.pMidiQueue);
    std::fclose(pOut);
    return 0;
}
