// The system's MIDI output ports: the ALSA sequencer's through RtMidi, JACK's through a back end
// of our own.
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "JackMidiOut.h"
#include "MidiOut.h"
#include "SystemDevices.h"

namespace platform {

namespace {

constexpr const char* kClientName = "Tonvelo";

// RtMidi reports through this instead of printing, once it is set; the flag, when given,
// records that an operation failed.
void NoteRtMidiError(RtMidiError::Type type, const std::string&, void* pFailed) {
    if (pFailed && type != RtMidiError::DEBUG_WARNING) *static_cast<bool*>(pFailed) = true;
}

// A new client of api, or null when the API is not there. Creating one prints on failure,
// before an error callback can be set.
std::unique_ptr<RtMidiOut> NewClient(RtMidi::Api api, bool* pFailed) {
    QuietSystemLibraries();
    if (api == RtMidi::LINUX_ALSA && access("/dev/snd/seq", R_OK | W_OK) != 0) return nullptr;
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

class RtMidiPort final : public MidiOutPort {
public:
    explicit RtMidiPort(std::unique_ptr<RtMidiOut> pOut) : m_pOut(std::move(pOut)) {
        m_pOut->setErrorCallback(NoteRtMidiError, &m_bFailed);
    }

    ~RtMidiPort() override {
        std::lock_guard lock(m_mutex);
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
    bool m_bFailed = false; // outlives m_pOut, which may still report while it closes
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
        if (!pOut) {
            if (m_api == RtMidi::LINUX_ALSA) SetMidiOutOpenError("the port is gone");
            return nullptr;
        }
        try {
            const unsigned nPorts = pOut->getPortCount();
            for (unsigned i = 0; i < nPorts; ++i) {
                if (pOut->getPortName(i) != m_strName) continue;
                pOut->openPort(i, kClientName);
                if (bFailed || !pOut->isPortOpen()) return nullptr;
                return std::make_unique<RtMidiPort>(std::move(pOut));
            }
        } catch (const RtMidiError&) {
        }
        // Its program ended or its cable was pulled since the list was made.
        if (m_api == RtMidi::LINUX_ALSA) SetMidiOutOpenError("the port is gone");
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
    for (const RtMidi::Api api : {RtMidi::LINUX_ALSA}) {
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
    for (auto& pPort : ListJackMidiPorts())
        ports.push_back(std::move(pPort));
    return ports;
}

} // namespace platform
