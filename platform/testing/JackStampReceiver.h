// A JACK client with one MIDI input that keeps every message with the frame it arrived at and
// that frame's time, for tests and benchmarks of the JACK output.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct JackArrival {
    std::uint32_t dwFrame;
    std::uint32_t dwOffset; // in its cycle
    // The frame's time in microseconds of std::chrono::steady_clock (the platform clock's
    // source), from the cycle's times that JACK gives.
    std::int64_t qwUs;
    std::int64_t qwSeenUs; // when the receiving callback ran, same clock
    // The cycle did not follow the previous one frame for frame and microsecond for
    // microsecond: a driver without a sound card (dummy) that fell far behind skipped frames or
    // moved its clock on, and what was due in between arrives late at no fault of the sender.
    bool bAfterGap;
    std::vector<std::uint8_t> bytes;
};

class JackStampReceiver {
public:
    explicit JackStampReceiver(const std::string& strClientName);
    ~JackStampReceiver() { Close(); }
    JackStampReceiver(const JackStampReceiver&) = delete;
    JackStampReceiver& operator=(const JackStampReceiver&) = delete;

    bool Open() const { return m_pClient != nullptr; }
    jack_client_t* Client() const { return m_pClient; }
    // The full name of the MIDI input, as the device list shows it.
    std::string PortName() const;
    void Close();

    std::vector<JackArrival> Arrivals();
    std::size_t Count();
    void Clear();
    // Waits until at least nCount messages arrived or the time is up.
    std::vector<JackArrival> WaitFor(std::size_t nCount,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    static int Process(jack_nframes_t nFrames, void* pSelf);

    jack_client_t* m_pClient = nullptr;
    jack_port_t* m_pIn = nullptr;
    std::atomic<bool> m_bGone{false};
    jack_nframes_t m_nNextFrame = 0; // the callback's
    jack_time_t m_qwNextUs = 0;      // the callback's
    bool m_bStarted = false;         // the callback's
    std::mutex m_mutex;
    std::vector<JackArrival> m_Arrivals;
};

} // namespace platform
