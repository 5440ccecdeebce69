/*
 * Gives the benchmark an output that logs messages instead of playing them. Ports opened from one
 * device share its log and pass each message to Record, which claims a slot through an atomic
 * counter. Clear starts a new measurement by resetting the counters.
 */
#include "StampDevice.h"

#include <algorithm>
#include <chrono>

#include "Clock.h"

void StampLog::Record(std::uint32_t dwMsg, std::uint32_t dwLength) {
    const std::int64_t qwNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
    const std::uint32_t dwTick = platform::GetTickCount();
    // Each caller gets an index of its own, so two sending threads never write the same slot.
    const std::size_t n = m_nUsed.fetch_add(1, std::memory_order_relaxed);
    if (n >= m_Stamps.size()) {
        m_nDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_Stamps[n] = {qwNs, dwTick, dwMsg, dwLength};
}

std::vector<Stamp> StampLog::Stamps() const {
    // The counter runs on past a full log: six messages into four slots leave it at 6, with 2
    // dropped and 4 returned.
    const std::size_t n = std::min(m_nUsed.load(), m_Stamps.size());
    return {m_Stamps.begin(), m_Stamps.begin() + std::ptrdiff_t(n)};
}

void StampLog::Clear() {
    m_nUsed.store(0);
    m_nDropped.store(0);
}

namespace {

class StampPort final : public platform::MidiOutPort {
public:
    explicit StampPort(std::shared_ptr<StampLog> pLog) : m_pLog(std::move(pLog)) {}

    int SendShort(std::uint32_t dwMsg) override {
        m_pLog->Record(dwMsg, 0);
        return 0;
    }
    int SendLong(const std::uint8_t* pData, std::uint32_t dwLength) override {
        if (!pData || dwLength == 0) return 1;
        m_pLog->Record(0, dwLength);
        return 0;
    }
    void Reset() override {}

private:
    std::shared_ptr<StampLog> m_pLog;
};

} // namespace

std::unique_ptr<platform::MidiOutPort> StampDevice::Open() {
    return std::make_unique<StampPort>(m_pLog);
}
