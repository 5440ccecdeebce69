// What stands behind a device number of MidiOut.h: a device that can be opened, and the port
// that an open gives. The built-in synthesizer, the system's ports and test devices implement
// these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// An open output; the MidiOutHandle points to it. Destroying it closes it.
class MidiOutPort {
public:
    MidiOutPort() = default;
    MidiOutPort(const MidiOutPort&) = delete;
    MidiOutPort& operator=(const MidiOutPort&) = delete;
    virtual ~MidiOutPort() = default;

    // 0 when sent. May be called from two threads at once.
    virtual int SendShort(std::uint32_t dwMsg) = 0;
    virtual int SendLong(const std::uint8_t* pData, std::uint32_t dwLength) = 0;
    // The same, played at clock time dwDueMs (GetTickCount's milliseconds) plus the port's own
    // constant latency. Messages with equal due times keep their order. A port that cannot
    // schedule sends at once.
    virtual int SendShortAt(std::uint32_t dwMsg, std::uint32_t dwDueMs) {
        (void)dwDueMs;
        return SendShort(dwMsg);
    }
    virtual int SendLongAt(const std::uint8_t* pData, std::uint32_t dwLength,
                           std::uint32_t dwDueMs) {
        (void)dwDueMs;
        return SendLong(pData, dwLength);
    }
    // Drops every message still waiting for its due time, then silences what sounds.
    virtual void Reset() = 0;
};

// Called by a device whose Open fails, on the opening thread: why, in words a user can act on
// ("no audio system answered (tried pulseaudio, jack)"). MidiOutGetOpenError returns it.
void SetMidiOutOpenError(std::string strReason);
// Called by a device, on any thread, when the getting ready that its Prepare announced is done.
void NotifyMidiOutReady();

class MidiOutDevice {
public:
    virtual ~MidiOutDevice() = default;
    virtual std::string Name() const = 0;
    // Null when the device does not open.
    virtual std::unique_ptr<MidiOutPort> Open() = 0;
    // True when Open would answer at once; false when the device has started getting ready and
    // will call NotifyMidiOutReady when done.
    virtual bool Prepare() { return true; }
};

} // namespace platform
