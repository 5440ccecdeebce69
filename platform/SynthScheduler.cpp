#include "SynthScheduler.h"

#include <chrono>
#include <cmath>

#include "Clock.h"

namespace platform {

namespace {
constexpr std::uint32_t kTickMs = 20;  // the sequencer's period: a message leaves up to this late
constexpr std::uint32_t kSlackMs = 5;  // the timer's own lateness on a busy machine
constexpr std::uint32_t kGuessMs = 12; // a period, before the device has called back twice
constexpr std::int64_t kNsPerMs = 1'000'000;
} // namespace

std::int64_t SynthScheduler::SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SynthScheduler::SynthScheduler(std::uint32_t nSampleRate, SteadyClockNs pfnNowNs)
    : m_nSampleRate(nSampleRate), m_pfnNowNs(pfnNowNs), m_Clock(nSampleRate) {}

void SynthScheduler::AnchorOffline(std::uint32_t dwNowMs, bool bRestart) {
    std::lock_guard lock(m_mutex);
    m_bRealTime = false;
    if (bRestart) {
        m_qwFrame = 0;
        m_Queue.clear();
    }
    m_dwAnchorMs = dwNowMs;
    m_qwAnchorFrame = m_qwFrame;
}

void SynthScheduler::StartRealTime() {
    std::lock_guard lock(m_mutex);
    m_bRealTime = true;
    m_qwFrame = 0;
    m_Queue.clear();
    m_Clock.Reset();
}

std::uint32_t SynthScheduler::LatencyMsForNewPort() const {
    std::lock_guard lock(m_mutex);
    if (!m_bRealTime) return kTickMs;
    const double dPeriodNs = m_Clock.PeriodNs();
    const auto dwPeriodMs =
        dPeriodNs > 0 ? std::uint32_t(std::ceil(dPeriodNs / double(kNsPerMs))) : kGuessMs;
    const auto dwEarlyMs = std::uint32_t(std::ceil(m_Clock.MaxEarlyNs() / double(kNsPerMs)));
    return kTickMs + kSlackMs + dwPeriodMs + dwEarlyMs;
}

void SynthScheduler::Push(const void* pOwner, std::uint32_t dwDueMs, std::uint32_t dwLatencyMs,
                          std::uint32_t dwMsg, const std::uint8_t* pData, std::uint32_t dwLength) {
    const std::uint32_t dwNow = GetTickCount();
    std::int64_t qwDueNs;
    std::lock_guard lock(m_mutex);
    if (m_bRealTime) {
        // The clock's milliseconds are the steady clock's, cut to 32 bits; a due time is the
        // start of its millisecond. A clock put in its place for a test only gives the offset.
        const std::int64_t qwSteadyNs = m_pfnNowNs();
        const std::int64_t qwSteadyMs = qwSteadyNs / kNsPerMs;
        const auto nAhead = std::int32_t(dwDueMs - dwNow);
        if (std::uint32_t(qwSteadyMs) - dwNow <= 1)
            qwDueNs =
                (qwSteadyMs - std::int64_t(std::uint32_t(qwSteadyMs) - dwNow) + nAhead) * kNsPerMs;
        else
            qwDueNs = qwSteadyNs + std::int64_t(nAhead) * kNsPerMs;
    } else {
        qwDueNs = std::int64_t(std::int32_t(dwDueMs - m_dwAnchorMs)) * kNsPerMs;
    }
    qwDueNs += std::int64_t(dwLatencyMs) * kNsPerMs;
    Message message{qwDueNs, m_qwSeq++, pOwner, dwMsg, {}};
    if (pData) message.data.assign(pData, pData + dwLength);
    m_Queue.push_back(std::move(message));
    std::push_heap(m_Queue.begin(), m_Queue.end(), Later);
}

std::size_t SynthScheduler::Waiting() const {
    std::lock_guard lock(m_mutex);
    return m_Queue.size();
}

std::uint64_t SynthScheduler::Frames() const {
    std::lock_guard lock(m_mutex);
    return m_qwFrame;
}

std::uint64_t SynthScheduler::FrameOf(std::int64_t qwDueNs) const {
    const std::int64_t qwFromNs = m_bRealTime ? qwDueNs - m_qwPeriodStartNs : qwDueNs;
    const std::uint64_t qwFrom = m_bRealTime ? m_qwFrame : m_qwAnchorFrame;
    if (qwFromNs <= 0) return std::max(qwFrom, m_qwFrame);
    const auto qwFrames = std::uint64_t((__int128(qwFromNs) * m_nSampleRate) / 1'000'000'000);
    return std::max(qwFrom + qwFrames, m_qwFrame);
}

} // namespace platform
