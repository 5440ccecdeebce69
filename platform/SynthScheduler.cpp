/*
 * Turns due times from clock milliseconds into nanoseconds on a timeline, and those into audio
 * frames. Push takes the first step on the sender's thread, FrameOf the second while a period
 * renders. The timeline is the steady clock in real time and time since the anchor offline, so
 * AnchorOffline or StartRealTime has to set the mode before timed messages are pushed.
 */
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

SynthScheduler::SynthScheduler(std::uint32_t nSampleRate, SteadyClockNs pfnNowNs,
                               std::size_t nQueueBytes)
    : m_nSampleRate(nSampleRate), m_pfnNowNs(pfnNowNs), m_Queue(nQueueBytes), m_Clock(nSampleRate) {
}

void SynthScheduler::AnchorOffline(std::uint32_t dwNowMs, bool bRestart) {
    m_bRealTime.store(false, std::memory_order_release);
    if (bRestart) {
        m_qwFrame.store(0, std::memory_order_release);
        m_Queue.DropAll();
    }
    m_dwAnchorMs.store(dwNowMs, std::memory_order_release);
    // Read after the restart above, so a new engine is anchored at frame 0 and a running one at
    // the next frame it renders.
    m_qwAnchorFrame.store(m_qwFrame.load(std::memory_order_acquire), std::memory_order_release);
}

void SynthScheduler::StartRealTime() {
    m_qwFrame.store(0, std::memory_order_release);
    // Due times queued offline count from the anchor and would mean nothing on the steady clock.
    m_Queue.DropAll();
    m_Clock.Reset();
    m_dPeriodNs.store(0);
    m_dMaxEarlyNs.store(0);
    m_bRealTime.store(true, std::memory_order_release);
}

std::uint32_t SynthScheduler::LatencyMsForNewPort() const {
    if (!m_bRealTime.load(std::memory_order_acquire)) return kTickMs;
    const double dPeriodNs = m_dPeriodNs.load(std::memory_order_relaxed);
    // Rounded up, so a period of 10.7 ms counts as 11. Before a period is measured the sum below
    // is 20 + 5 + 12 + 0 = 37 ms.
    const auto dwPeriodMs =
        dPeriodNs > 0 ? std::uint32_t(std::ceil(dPeriodNs / double(kNsPerMs))) : kGuessMs;
    const auto dwEarlyMs =
        std::uint32_t(std::ceil(m_dMaxEarlyNs.load(std::memory_order_relaxed) / double(kNsPerMs)));
    return kTickMs + kSlackMs + dwPeriodMs + dwEarlyMs;
}

int SynthScheduler::Push(int nOwner, std::uint32_t dwDueMs, std::uint32_t dwLatencyMs,
                         std::uint32_t dwMsg, const std::uint8_t* pData, std::uint32_t dwLength) {
    const std::uint32_t dwNow = GetTickCount();
    std::int64_t qwDueNs;
    if (m_bRealTime.load(std::memory_order_acquire)) {
        // The clock's milliseconds are the steady clock's, cut to 32 bits; a due time is the
        // start of its millisecond. A clock put in its place for a test only gives the offset.
        const std::int64_t qwSteadyNs = m_pfnNowNs();
        const std::int64_t qwSteadyMs = qwSteadyNs / kNsPerMs;
        // The wrapped difference read as signed survives the 32-bit turnover: due 5 at now
        // 0xFFFFFFFE is 7 ms ahead.
        const auto nAhead = std::int32_t(dwDueMs - dwNow);
        // The steady clock is read second and may already be a millisecond on, which is taken back
        // here: now 1000, steady 1001 and due 1010 give 1001 - 1 + 10 = 1010 ms.
        if (std::uint32_t(qwSteadyMs) - dwNow <= 1)
            qwDueNs =
                (qwSteadyMs - std::int64_t(std::uint32_t(qwSteadyMs) - dwNow) + nAhead) * kNsPerMs;
        else
            qwDueNs = qwSteadyNs + std::int64_t(nAhead) * kNsPerMs;
    } else {
        qwDueNs =
            std::int64_t(std::int32_t(dwDueMs - m_dwAnchorMs.load(std::memory_order_acquire))) *
            kNsPerMs;
    }
    qwDueNs += std::int64_t(dwLatencyMs) * kNsPerMs;
    return m_Queue.Push(nOwner, qwDueNs, pData ? Kind::Long : Kind::Short, dwMsg, pData, dwLength);
}

int SynthScheduler::PushNow(int nOwner, std::uint32_t dwMsg, const std::uint8_t* pData,
                            std::uint32_t dwLength) {
    return m_Queue.Push(nOwner, SynthMessageQueue::kImmediate, pData ? Kind::Long : Kind::Short,
                        dwMsg, pData, dwLength);
}

int SynthScheduler::DropAndSilence(int nOwner) {
    m_Queue.Drop(nOwner);
    // The drop above stands even when this push is refused and 1 is returned.
    return m_Queue.Push(nOwner, SynthMessageQueue::kImmediate, Kind::Silence, 0);
}

std::uint64_t SynthScheduler::FrameOf(std::int64_t qwDueNs, std::uint64_t qwFrame,
                                      bool bRealTime) const {
    if (qwDueNs == SynthMessageQueue::kImmediate) return qwFrame;
    const std::int64_t qwFromNs = bRealTime ? qwDueNs - m_qwPeriodStartNs : qwDueNs;
    const std::uint64_t qwFrom =
        bRealTime ? qwFrame : m_qwAnchorFrame.load(std::memory_order_relaxed);
    if (qwFromNs <= 0) return std::max(qwFrom, qwFrame);
    // Multiplied in 128 bits, because at 48000 Hz the product passes 63 bits after about 53 hours.
    // 10 ms at 44100 Hz comes to 441 frames.
    const auto qwFrames = std::uint64_t((__int128(qwFromNs) * m_nSampleRate) / 1'000'000'000);
    // A time that falls in frames already rendered moves up to the next one.
    return std::max(qwFrom + qwFrames, qwFrame);
}

} // namespace platform
