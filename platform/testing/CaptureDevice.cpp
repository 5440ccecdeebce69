/*
 * Stands in for the MIDI output devices in tests: each handle writes its opening, accepted sends,
 * resets and closing to a shared log. CaptureMidiOut owns the log and the devices and installs
 * them as the device list; a device hands out ports, and a port stamps what it receives and passes
 * it to the log. Ports and device share one State, so a failure switch set on the device also
 * reaches handles already open, and a handle can outlive its device.
 */
#include "CaptureDevice.h"

#include <algorithm>
#include <iomanip>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "Clock.h"
#include "ServiceOverrides.h"

namespace platform {

std::ostream& operator<<(std::ostream& os, const CapturedEvent& event) {
    // Indexed by the value of the kind, so the order must match the enumerators of CaptureKind.
    static const char* const kKinds[] = {"Open", "Short", "Long", "Reset", "Close"};
    os << kKinds[static_cast<int>(event.kind)] << "{t=" << event.dwTime
       << " device=" << event.nDevice << " open=" << event.nOpen;
    // std::hex stays in force on a stream, so the flags are put back at the end; otherwise the
    // caller's later numbers would print in hex.
    const auto flags = os.flags();
    if (event.kind == CaptureKind::Short)
        os << " msg=0x" << std::hex << std::setw(6) << std::setfill('0') << event.dwMsg;
    if (event.dwDue) os << " due=" << *event.dwDue;
    if (event.kind == CaptureKind::Long) {
        os << " data=" << std::hex << std::setfill('0');
        // setw holds for one output only and is repeated per byte; the cast keeps a byte from
        // printing as a character. F0 7E F7 gives "f0 7e f7 ".
        for (const std::uint8_t byte : event.data)
            os << std::setw(2) << static_cast<int>(byte) << ' ';
    }
    os.flags(flags);
    return os << '}';
}

void CaptureLog::Record(CapturedEvent event) {
    std::lock_guard lock(m_mutex);
    m_Events.push_back(std::move(event));
}

std::vector<CapturedEvent> CaptureLog::Events() const {
    // The caller gets a copy made under the lock and can walk it while ports go on recording.
    std::lock_guard lock(m_mutex);
    return m_Events;
}

std::vector<CapturedEvent> CaptureLog::Sent() const {
    std::lock_guard lock(m_mutex);
    std::vector<CapturedEvent> sent;
    for (const CapturedEvent& event : m_Events)
        if (event.kind == CaptureKind::Short || event.kind == CaptureKind::Long)
            sent.push_back(event);
    return sent;
}

void CaptureLog::Clear() {
    std::lock_guard lock(m_mutex);
    m_Events.clear();
}

class CaptureDevice::Port final : public MidiOutPort {
public:
    Port(std::shared_ptr<State> pState, std::uint32_t nOpen)
        : m_pState(std::move(pState)), m_nOpen(nOpen) {
        ++m_pState->nOpenHandles;
        Record(CaptureKind::Open, 0, {});
    }

    ~Port() override {
        // Recorded before the count drops, so whoever sees no open handles also finds the Close in
        // the log.
        Record(CaptureKind::Close, 0, {});
        --m_pState->nOpenHandles;
    }

    int SendShort(std::uint32_t dwMsg) override { return Short(dwMsg, std::nullopt); }
    int SendShortAt(std::uint32_t dwMsg, std::uint32_t dwDueMs) override {
        return Short(dwMsg, dwDueMs);
    }
    int SendLong(const std::uint8_t* pData, std::uint32_t dwLength) override {
        return Long(pData, dwLength, std::nullopt);
    }
    int SendLongAt(const std::uint8_t* pData, std::uint32_t dwLength,
                   std::uint32_t dwDueMs) override {
        return Long(pData, dwLength, dwDueMs);
    }

    void Reset() override { Record(CaptureKind::Reset, 0, {}); }

private:
    int Short(std::uint32_t dwMsg, std::optional<std::uint32_t> dwDue) {
        // A failed send returns before Record, so the log holds only messages that were accepted.
        if (m_pState->bFailSend) return 1;
        Record(CaptureKind::Short, dwMsg, {}, dwDue);
        return 0;
    }

    int Long(const std::uint8_t* pData, std::uint32_t dwLength,
             std::optional<std::uint32_t> dwDue) {
        if (m_pState->bFailSend || !pData || dwLength == 0) return 1;
        Record(CaptureKind::Long, 0, std::vector<std::uint8_t>(pData, pData + dwLength), dwDue);
        return 0;
    }

    void Record(CaptureKind kind, std::uint32_t dwMsg, std::vector<std::uint8_t> data,
                std::optional<std::uint32_t> dwDue = std::nullopt) {
        m_pState->pLog->Record(
            {kind, GetTickCount(), m_pState->nDevice, m_nOpen, dwMsg, std::move(data), dwDue});
    }

    std::shared_ptr<State> m_pState;
    std::uint32_t m_nOpen;
};

CaptureDevice::CaptureDevice(std::shared_ptr<CaptureLog> pLog, std::int32_t nDevice,
                             std::string strName)
    : m_pState(std::make_shared<State>()), m_strName(std::move(strName)) {
    m_pState->pLog = std::move(pLog);
    m_pState->nDevice = nDevice;
}

std::unique_ptr<MidiOutPort> CaptureDevice::Open() {
    if (m_pState->bFailOpen) {
        if (!m_strFailReason.empty()) SetMidiOutOpenError(m_strFailReason);
        return nullptr;
    }
    // Incremented first, so opens count from 1; a failed open returns earlier and uses up no
    // number.
    return std::make_unique<Port>(m_pState, ++m_pState->nOpens);
}

void CaptureDevice::SetGettingReady(bool bGettingReady) {
    // exchange yields the old value, so only the change from true to false notifies; clearing it
    // twice announces once.
    if (m_bGettingReady.exchange(bGettingReady) && !bGettingReady) NotifyMidiOutReady();
}

namespace {

std::vector<std::string> NumberedNames(int nDevices) {
    std::vector<std::string> names;
    for (int n = 0; n < nDevices; ++n)
        names.push_back("Capture " + std::to_string(n));
    return names;
}

} // namespace

CaptureMidiOut::CaptureMidiOut(int nDevices) : CaptureMidiOut(NumberedNames(nDevices)) {}

CaptureMidiOut::CaptureMidiOut(const std::vector<std::string>& names)
    : m_pLog(std::make_shared<CaptureLog>()),
      m_pMapper(std::make_shared<CaptureDevice>(m_pLog, kMapper, "Capture mapper")) {
    SetDeviceNames(names);
}

void CaptureMidiOut::SetDeviceNames(const std::vector<std::string>& names) {
    std::vector<std::shared_ptr<MidiOutDevice>> listed;
    for (const std::string& strName : names) {
        // Searches every device ever made, not just those listed now. After {A, B}, the names {B,
        // C} give B its old number 1 and C number 2. Nothing is removed from m_Devices, so its
        // size is a free number.
        auto it = std::find_if(m_Devices.begin(), m_Devices.end(),
                               [&](const auto& pDevice) { return pDevice->Name() == strName; });
        if (it == m_Devices.end()) {
            m_Devices.push_back(std::make_shared<CaptureDevice>(
                m_pLog, static_cast<std::int32_t>(m_Devices.size()), strName));
            it = std::prev(m_Devices.end());
        }
        listed.push_back(*it);
    }
    OverrideMidiOutDevices(std::move(listed), m_pMapper);
}

CaptureDevice& CaptureMidiOut::DeviceNamed(const std::string& strName) {
    for (const auto& pDevice : m_Devices)
        if (pDevice->Name() == strName) return *pDevice;
    throw std::out_of_range("no capture device named " + strName);
}

CaptureMidiOut::~CaptureMidiOut() {
    RestoreMidiOutDevices();
}

} // namespace platform
