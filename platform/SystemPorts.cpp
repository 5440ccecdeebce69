// The system's MIDI output ports, reached through RtMidi.
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <thread>

#include "MidiOut.h"
#include "SystemDevices.h"

namespace platform {

namespace {

constexpr const char* kClientName = "Tonvelo";
// What a reset sends on each channel, in this order: the pedals up first, so that nothing they
// hold survives, then every sound and every note off.
constexpr std::uint8_t kResetControllers[] = {64, 66, 120,
                                              123}; // sustain, sostenuto, sounds, notes

// RtMidi reports through this instead of printing, once it is set; the flag, when given,
// records that an operation failed.
void NoteRtMidiError(RtMidiError::Type type, const std::string&, void* pFailed) {
    if (pFailed && type != RtMidiError::DEBUG_WARNING) *static_cast<bool*>(pFailed) = true;
}

// RtMidi's JACK client, made without a server, leaks a buffer at every later call; so it is
// only made once a server has answered.
bool JackServerRuns() {
    jack_client_t* pClient = jack_client_open(kClientName, JackNoStartServer, nullptr);
    if (!pClient) return false;
    jack_client_close(pClient);
    return true;
}

// A new client of api, or null when the API is not there. Creating one prints on failure and
// when no JACK server runs, before an error callback can be set.
std::unique_ptr<RtMidiOut> NewClient(RtMidi::Api api, bool* pFailed) {
    QuietSystemLibraries();
    if (api == RtMidi::LINUX_ALSA && access("/dev/snd/seq", R_OK | W_OK) != 0) return nullptr;
    if (api == RtMidi::UNIX_JACK && !JackServerRuns()) return nullptr;
    try {
        std::unique_ptr<RtMidiOut> pOut;
        {
            QuietCerr quiet;
            pOut = std::make_unique<RtMidiOut>(api, kClientName);
        }
        pOut->setErrorCallback(NoteRtMidiError, pFailed);
        return pOut;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

// A JACK client beside RtMidi's, whose own it cannot reach. JACK makes a new connection live at
// the start of a process cycle after jack_connect has returned, and a port that goes away takes
// along what it has not yet delivered; either way messages are lost (the first of a song, the
// reset at its end) unless the sender waits for the cycles to pass.
class JackPeer {
public:
    explicit JackPeer(const std::string& strDestination) {
        m_pClient = jack_client_open(kClientName, JackNoStartServer, nullptr);
        if (m_pClient) m_pDestination = jack_port_by_name(m_pClient, strDestination.c_str());
        m_nBefore = Connections();
    }
    ~JackPeer() {
        if (m_pClient) jack_client_close(m_pClient);
    }
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    // Returns once the destination has one more live connection than at construction.
    void WaitForNewConnection() const {
        if (!m_pDestination) return;
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (Connections() <= m_nBefore && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Returns once three process cycles have started since the call: the one in which the last
    // message was queued, the one that carried it, and the next, which a server running clients
    // asynchronously needs to hand it on.
    void WaitForDelivery() const {
        if (!m_pClient) return;
        const jack_nframes_t start = jack_last_frame_time(m_pClient);
        const jack_nframes_t cycles = 3 * jack_get_buffer_size(m_pClient);
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (jack_last_frame_time(m_pClient) - start < cycles &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    static constexpr auto kTimeout = std::chrono::seconds(1);

    int Connections() const {
        if (!m_pDestination) return 0;
        const char** ppszNames = jack_port_get_all_connections(m_pClient, m_pDestination);
        int nCount = 0;
        while (ppszNames && ppszNames[nCount])
            ++nCount;
        jack_free(ppszNames);
        return nCount;
    }

    jack_client_t* m_pClient = nullptr;
    jack_port_t* m_pDestination = nullptr;
    int m_nBefore = 0;
};

class RtMidiPort final : public MidiOutPort {
public:
    RtMidiPort(std::unique_ptr<RtMidiOut> pOut, std::unique_ptr<JackPeer> pJack)
        : m_pJack(std::move(pJack)), m_pOut(std::move(pOut)) {
        m_pOut->setErrorCallback(NoteRtMidiError, &m_bFailed);
    }

    ~RtMidiPort() override {
        std::lock_guard lock(m_mutex);
        if (m_pJack) m_pJack->WaitForDelivery();
        try {
            m_pOut->closePort();
        } catch (const RtMidiError&) {
        }
    }

    int SendShort(std::uint32_t dwMsg) override {
        const std::array<std::uint8_t, 3> bytes = {static_cast<std::uint8_t>(dwMsg),
                                                   static_cast<std::uint8_t>(dwMsg >> 8),
                                                   static_cast<std::uint8_t>(dwMsg >> 16)};
        const int nLength = ShortMessageLength(bytes[0]);
        if (nLength == 0) return 1;
        return Send(bytes.data(), static_cast<std::size_t>(nLength));
    }

    int SendLong(const std::uint8_t* pData, std::uint32_t dwLength) override {
        if (!pData || dwLength == 0) return 1;
        return Send(pData, dwLength);
    }

    void Reset() override {
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            for (const std::uint8_t controller : kResetControllers) {
                const std::uint8_t message[] = {std::uint8_t(0xB0 | channel), controller, 0};
                Send(message, sizeof message);
            }
        }
    }

private:
    // The ALSA and JACK back ends keep per-client state while sending, so the window's thread
    // and the timer thread take turns.
    int Send(const std::uint8_t* pData, std::size_t nLength) {
        std::lock_guard lock(m_mutex);
        m_bFailed = false;
        try {
            m_pOut->sendMessage(pData, nLength);
        } catch (const RtMidiError&) {
            return 1;
        }
        return m_bFailed ? 1 : 0;
    }

    std::mutex m_mutex;
    bool m_bFailed = false;            // outlives m_pOut, which may still report while it closes
    std::unique_ptr<JackPeer> m_pJack; // for JACK ports only
    std::unique_ptr<RtMidiOut> m_pOut;
};

class RtMidiDevice final : public MidiOutDevice {
public:
    RtMidiDevice(RtMidi::Api api, std::string strName)
        : m_api(api), m_strName(std::move(strName)) {}

    std::string Name() const override { return m_strName; }

    // Port numbers shift when other ports come and go, so the port is found again by name.
    std::unique_ptr<MidiOutPort> Open() override {
        bool bFailed = false;
        std::unique_ptr<RtMidiOut> pOut = NewClient(m_api, &bFailed);
        if (!pOut) return nullptr;
        try {
            const unsigned nPorts = pOut->getPortCount();
            for (unsigned i = 0; i < nPorts; ++i) {
                if (pOut->getPortName(i) != m_strName) continue;
                std::unique_ptr<JackPeer> pJack;
                if (m_api == RtMidi::UNIX_JACK) pJack = std::make_unique<JackPeer>(m_strName);
                pOut->openPort(i, kClientName);
                if (bFailed || !pOut->isPortOpen()) return nullptr;
                if (pJack) pJack->WaitForNewConnection();
                return std::make_unique<RtMidiPort>(std::move(pOut), std::move(pJack));
            }
        } catch (const RtMidiError&) {
        }
        return nullptr;
    }

private:
    RtMidi::Api m_api;
    std::string m_strName;
};

} // namespace

std::vector<std::shared_ptr<MidiOutDevice>> ListSystemMidiPorts() {
    std::vector<std::shared_ptr<MidiOutDevice>> ports;
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    for (const RtMidi::Api api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK}) {
        if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) continue;
        std::unique_ptr<RtMidiOut> pOut = NewClient(api, nullptr);
        if (!pOut) continue;
        try {
            const unsigned nPorts = pOut->getPortCount();
            for (unsigned i = 0; i < nPorts; ++i) {
                std::string strName = pOut->getPortName(i);
                if (!strName.empty())
                    ports.push_back(std::make_shared<RtMidiDevice>(api, std::move(strName)));
            }
        } catch (const RtMidiError&) {
        }
    }
    return ports;
}

} // namespace platform
