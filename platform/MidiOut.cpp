/*
 * Turns device numbers into device objects and forwards the calls on a handle to the port it
 * points to. One process-wide table, guarded by its mutex, holds either the system's devices or a
 * set put in by OverrideMidiOutDevices; DeviceFor looks numbers up there. MidiOutOpen releases the
 * port it gets to the caller, and MidiOutClose takes it back and destroys it. Sends go straight to
 * the port without touching the table. A long message must pass through MidiOutPrepareHeader
 * before it can be sent.
 */
#include "MidiOut.h"

#include <map>
#include <mutex>

#include "ReceiverChannelMarks.h"
#include "ServiceOverrides.h"
#include "SystemDevices.h"

namespace platform {

namespace {

// Kept per thread, so a device must call SetMidiOutOpenError on the thread that is inside
// MidiOutOpen, and simultaneous opens do not overwrite each other's reason.
thread_local std::string t_strOpenError;

struct ReadyCallback {
    std::mutex mutex;
    std::function<void()> fnReady;
};

ReadyCallback& TheReadyCallback() {
    static ReadyCallback callback;
    return callback;
}

struct DeviceTable {
    std::mutex mutex;
    bool bOverridden = false;
    bool bListed = false; // the system's devices have been listed at least once
    std::vector<std::shared_ptr<MidiOutDevice>> devices;
    std::shared_ptr<MidiOutDevice> pMapper; // when overridden
    // By device name. Overriding the devices, or giving the system's back, starts afresh.
    std::map<std::string, std::shared_ptr<ReceiverChannelMarks>> marks;
};

DeviceTable& TheTable() {
    static DeviceTable table;
    return table;
}

void ListSystemDevices(DeviceTable& table) {
    table.devices.clear();
    table.devices.push_back(BuiltinSynthDevice());
    for (auto& pPort : ListSystemMidiPorts())
        table.devices.push_back(std::move(pPort));
    table.bListed = true;
}

// Null when the number is past the end of the list. The shared pointer keeps the device alive
// after the lock is gone, even if the table is listed again meanwhile.
std::shared_ptr<MidiOutDevice> DeviceFor(std::uint32_t uDeviceId) {
    DeviceTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    if (!table.bOverridden) {
        // The synthesizer needs no listing of the system's ports.
        if (uDeviceId == kMidiMapper || uDeviceId == 0) return BuiltinSynthDevice();
        if (!table.bListed) ListSystemDevices(table);
    } else if (uDeviceId == kMidiMapper) {
        if (table.pMapper) return table.pMapper;
        // Without a mapper of its own, an overridden table answers kMidiMapper with its first
        // device, or with null when it is empty.
        uDeviceId = 0;
    }
    if (uDeviceId >= table.devices.size()) return nullptr;
    return table.devices[uDeviceId];
}

} // namespace

std::uint32_t MidiOutGetNumDevs() {
    DeviceTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    if (!table.bOverridden) ListSystemDevices(table);
    return static_cast<std::uint32_t>(table.devices.size());
}

int MidiOutGetDevCaps(std::uint32_t uDeviceId, MidiOutCaps* pCaps) {
    if (!pCaps) return 1;
    const auto pDevice = DeviceFor(uDeviceId);
    if (!pDevice) return 1;
    pCaps->strName = pDevice->Name();
    return 0;
}

void SetMidiOutOpenError(std::string strReason) {
    t_strOpenError = std::move(strReason);
}

std::string MidiOutGetOpenError() {
    return t_strOpenError;
}

int MidiOutPrepare(std::uint32_t uDeviceId) {
    const auto pDevice = DeviceFor(uDeviceId);
    // A missing device counts as ready, since opening it fails at once instead of waiting.
    return !pDevice || pDevice->Prepare() ? 0 : 1;
}

void MidiOutSetReadyCallback(std::function<void()> fnReady) {
    ReadyCallback& callback = TheReadyCallback();
    std::lock_guard lock(callback.mutex);
    callback.fnReady = std::move(fnReady);
}

void NotifyMidiOutReady() {
    ReadyCallback& callback = TheReadyCallback();
    std::function<void()> fnReady;
    {
        std::lock_guard lock(callback.mutex);
        // Called from a copy with the mutex released, so the callback may itself call
        // MidiOutSetReadyCallback without deadlock. A callback that has just been replaced may
        // therefore still run once more.
        fnReady = callback.fnReady;
    }
    if (fnReady) fnReady();
}

int MidiOutOpen(MidiOutHandle* phmo, std::uint32_t uDeviceId) {
    t_strOpenError.clear();
    if (!phmo) return 1;
    *phmo = nullptr;
    const auto pDevice = DeviceFor(uDeviceId);
    if (!pDevice) {
        t_strOpenError = "the device is no longer there";
        return 1;
    }
    std::unique_ptr<MidiOutPort> pPort = pDevice->Open();
    if (!pPort) {
        if (t_strOpenError.empty()) t_strOpenError = "the device did not open";
        return 1;
    }
    // Open may have set a reason and still succeeded; success must leave none.
    t_strOpenError.clear();
    *phmo = pPort.release(); // owned by the caller until MidiOutClose
    return 0;
}

int MidiOutShortMsg(MidiOutHandle hmo, std::uint32_t dwMsg) {
    return hmo ? hmo->SendShort(dwMsg) : 1;
}

int MidiOutShortMsgAt(MidiOutHandle hmo, std::uint32_t dwMsg, std::uint32_t dwDueMs) {
    return hmo ? hmo->SendShortAt(dwMsg, dwDueMs) : 1;
}

int MidiOutPrepareHeader(MidiOutHandle hmo, MidiOutHeader* pHdr) {
    if (!hmo || !pHdr || !pHdr->lpData || pHdr->dwBufferLength == 0) return 1;
    // Clearing the done bit lets a header that was sent be used again: 0x3 becomes 0x2.
    pHdr->dwFlags = (pHdr->dwFlags | kMhdrPrepared) & ~kMhdrDone;
    return 0;
}

int MidiOutLongMsg(MidiOutHandle hmo, MidiOutHeader* pHdr) {
    if (!hmo || !pHdr || !(pHdr->dwFlags & kMhdrPrepared)) return 1;
    const int nResult = hmo->SendLong(pHdr->lpData, pHdr->dwBufferLength);
    // Set even when the send failed: it says that the call is over, not that it worked.
    pHdr->dwFlags |= kMhdrDone;
    return nResult;
}

int MidiOutLongMsgAt(MidiOutHandle hmo, MidiOutHeader* pHdr, std::uint32_t dwDueMs) {
    if (!hmo || !pHdr || !(pHdr->dwFlags & kMhdrPrepared)) return 1;
    const int nResult = hmo->SendLongAt(pHdr->lpData, pHdr->dwBufferLength, dwDueMs);
    pHdr->dwFlags |= kMhdrDone;
    return nResult;
}

int MidiOutUnprepareHeader(MidiOutHandle hmo, MidiOutHeader* pHdr) {
    if (!hmo || !pHdr) return 1;
    // Every send is finished when MidiOutLongMsg returns, so the buffer is never still in use.
    pHdr->dwFlags &= ~kMhdrPrepared;
    return 0;
}

int MidiOutReset(MidiOutHandle hmo) {
    if (!hmo) return 1;
    hmo->Reset();
    return 0;
}

int MidiOutClose(MidiOutHandle hmo) {
    if (!hmo) return 1;
    std::unique_ptr<MidiOutPort>{hmo}.reset();
    return 0;
}

int ShortMessageLength(std::uint8_t status) {
    if (status < 0x80) return 0;
    // The mask drops bit 4, so 0xC0 and 0xD0 both give 0xC0 and take 2 bytes; 0x90 gives 0x80 and
    // takes 3.
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3; // program change, channel pressure
    switch (status) {
    case 0xF1: // time code quarter frame
    case 0xF3: // song select
        return 2;
    case 0xF2: // song position
        return 3;
    case 0xF6: // tune request
        return 1;
    default:
        return status >= 0xF8 ? 1 : 0; // real-time messages; 0xF0, 0xF4, 0xF5 and 0xF7 are not
    }
}

void OverrideMidiOutDevices(std::vector<std::shared_ptr<MidiOutDevice>> devices,
                            std::shared_ptr<MidiOutDevice> pMapper) {
    DeviceTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    table.bOverridden = true;
    table.devices = std::move(devices);
    table.pMapper = std::move(pMapper);
    table.marks.clear();
}

void RestoreMidiOutDevices() {
    DeviceTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    table.bOverridden = false;
    // Makes the next DeviceFor that needs the system's ports list them again, as the table is now
    // empty.
    table.bListed = false;
    table.devices.clear();
    table.pMapper.reset();
    table.marks.clear();
}

std::shared_ptr<ReceiverChannelMarks> MidiOutChannelMarks(std::uint32_t uDeviceId) {
    // DeviceFor locks the same non-recursive mutex, so it must return before the lock below is
    // taken.
    const auto pDevice = DeviceFor(uDeviceId);
    if (!pDevice) return nullptr;
    const std::string strName = pDevice->Name();
    DeviceTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    // The same name yields the same object until the marks are cleared; holders of an older one
    // keep it alive.
    auto& pMarks = table.marks[strName];
    if (!pMarks) pMarks = std::make_shared<ReceiverChannelMarks>();
    return pMarks;
}

} // namespace platform
