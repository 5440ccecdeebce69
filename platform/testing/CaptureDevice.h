// MIDI output devices that record what reaches them, to stand in for the system's devices in
// tests (ServiceOverrides.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MidiOutDevice.h"

namespace platform {

enum class CaptureKind { Open, Short, Long, Reset, Close };

struct CapturedEvent {
    CaptureKind kind;
    std::uint32_t dwTime;           // GetTickCount() when it happened
    std::int32_t nDevice;           // the number the device was made with
    std::uint32_t nOpen;            // which open of that device the handle came from, from 1
    std::uint32_t dwMsg;            // Short only
    std::vector<std::uint8_t> data; // Long only
    // The clock time a timed send was due at; empty for a send meant to go out at once. The
    // capture records every message when it arrives: it does not schedule.
    std::optional<std::uint32_t> dwDue = std::nullopt;
    bool operator==(const CapturedEvent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const CapturedEvent& event);

// What happened on a group of capture devices, in the order it happened. Thread-safe.
class CaptureLog {
public:
    void Record(CapturedEvent event);
    std::vector<CapturedEvent> Events() const;
    // Only the messages that were sent (Short and Long).
    std::vector<CapturedEvent> Sent() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<CapturedEvent> m_Events;
};

class CaptureDevice final : public MidiOutDevice {
public:
    CaptureDevice(std::shared_ptr<CaptureLog> pLog, std::int32_t nDevice, std::string strName);

    // Makes the next opens fail (nothing is recorded for them), with the reason given.
    void SetFailOpen(bool bFail, std::string strReason = {}) {
        m_pState->bFailOpen = bFail;
        m_strFailReason = std::move(strReason);
    }
    // While getting ready, Prepare answers that an open would wait; the end of it is announced
    // through NotifyMidiOutReady, as a real device does.
    void SetGettingReady(bool bGettingReady);
    // Makes sends on its open handles fail and reach nothing.
    void SetFailSend(bool bFail) { m_pState->bFailSend = bFail; }
    // Handles open now.
    int OpenHandles() const { return m_pState->nOpenHandles; }

    std::string Name() const override { return m_strName; }
    std::unique_ptr<MidiOutPort> Open() override;
    bool Prepare() override { return !m_bGettingReady.load(); }

private:
    class Port;
    // Shared with the open handles, which may outlive the device.
    struct State {
        std::shared_ptr<CaptureLog> pLog;
        std::int32_t nDevice;
        std::atomic<bool> bFailOpen{false};
        std::atomic<bool> bFailSend{false};
        std::atomic<int> nOpenHandles{0};
        std::atomic<std::uint32_t> nOpens{0};
    };

    std::shared_ptr<State> m_pState;
    std::string m_strName;
    std::string m_strFailReason;
    std::atomic<bool> m_bGettingReady{false};
};

// nDevices capture devices numbered 0..nDevices-1 and named "Capture 0" ..., plus a mapper
// device numbered kMapper, in place of the system's devices for its lifetime.
class CaptureMidiOut {
public:
    static constexpr std::int32_t kMapper = -1;

    explicit CaptureMidiOut(int nDevices);
    // Devices with these names, numbered 0.. in this order.
    explicit CaptureMidiOut(const std::vector<std::string>& names);
    ~CaptureMidiOut();
    CaptureMidiOut(const CaptureMidiOut&) = delete;
    CaptureMidiOut& operator=(const CaptureMidiOut&) = delete;

    // The system's list as it changes between runs: from now on the device list holds devices
    // with these names, in this order. A name seen before gives the same device again (its
    // number in the log stays); a new name makes a new device, numbered after all the earlier
    // ones. A device left out is unplugged: it no longer opens, while its open handles live on.
    void SetDeviceNames(const std::vector<std::string>& names);

    // By the number the device was made with, which is its place in the list until
    // SetDeviceNames changes the list.
    CaptureDevice& Device(int nDevice) { return *m_Devices.at(static_cast<std::size_t>(nDevice)); }
    // The device made with this name; throws when there is none.
    CaptureDevice& DeviceNamed(const std::string& strName);
    CaptureDevice& Mapper() { return *m_pMapper; }
    CaptureLog& Log() { return *m_pLog; }
    const CaptureLog& Log() const { return *m_pLog; }

private:
    std::shared_ptr<CaptureLog> m_pLog;
    std::vector<std::shared_ptr<CaptureDevice>> m_Devices; // every one made, by number
    std::shared_ptr<CaptureDevice> m_pMapper;
};

} // namespace platform
