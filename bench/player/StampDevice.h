// An output device for the benchmark: it stamps every message that reaches it with the steady
// clock in nanoseconds (and the player's millisecond clock), into room reserved beforehand, so
// that recording costs a clock read and a store and never allocates on the timer thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MidiOutDevice.h"

struct Stamp {
    std::int64_t qwNs;      // steady_clock, nanoseconds since its epoch
    std::uint32_t dwTick;   // platform::GetTickCount() at the same moment
    std::uint32_t dwMsg;    // the packed short message; 0 for a system-exclusive message
    std::uint32_t dwLength; // bytes of a system-exclusive message; 0 for a short one
};

// Where the ports of one StampDevice record. Sends may come from two threads at once.
class StampLog {
public:
    explicit StampLog(std::size_t nCapacity) : m_Stamps(nCapacity) {}

    void Record(std::uint32_t dwMsg, std::uint32_t dwLength);
    // What was recorded since the last Clear. Only while nothing sends.
    std::vector<Stamp> Stamps() const;
    // Messages that found no room left.
    std::size_t Dropped() const { return m_nDropped.load(); }
    void Clear();

private:
    std::vector<Stamp> m_Stamps;
    std::atomic<std::size_t> m_nUsed{0};
    std::atomic<std::size_t> m_nDropped{0};
};

class StampDevice final : public platform::MidiOutDevice {
public:
    explicit StampDevice(std::size_t nCapacity) : m_pLog(std::make_shared<StampLog>(nCapacity)) {}

    std::string Name() const override { return "Benchmark stamp device"; }
    std::unique_ptr<platform::MidiOutPort> Open() override;

    StampLog& Log() { return *m_pLog; }

private:
    std::shared_ptr<StampLog> m_pLog; // shared with the open ports, which may outlive the device
};
