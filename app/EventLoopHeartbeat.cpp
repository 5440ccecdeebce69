/*
 * Measures the event loop's lateness with a repeating timer: each firing compares the steady clock
 * with the reading that the one before left in m_qwLastNs.
 */
#include "EventLoopHeartbeat.h"

#include <chrono>
#include <cstdlib>

namespace {

std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

EventLoopHeartbeat::EventLoopHeartbeat(const std::string& strPath)
    : m_pFile(std::fopen(strPath.c_str(), "w")) {
    // Without a file the timer never starts, so Beat can write without a check.
    if (!m_pFile) return;
    // A line every 10 ms: written out in blocks, so that the measurement itself rarely waits
    // for the disk.
    std::setvbuf(m_pFile, nullptr, _IOFBF, 1 << 16);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, &EventLoopHeartbeat::Beat);
    // Taken before the start, so that the first line measures from here and not from zero.
    m_qwLastNs = SteadyNanoseconds();
    m_timer.start();
}

EventLoopHeartbeat::~EventLoopHeartbeat() {
    if (m_pFile) std::fclose(m_pFile);
}

std::unique_ptr<EventLoopHeartbeat> EventLoopHeartbeat::FromEnvironment() {
    const char* pszPath = std::getenv("TONVELO_HEARTBEAT");
    if (!pszPath || !*pszPath) return nullptr;
    auto pHeartbeat = std::make_unique<EventLoopHeartbeat>(pszPath);
    return pHeartbeat->Running() ? std::move(pHeartbeat) : nullptr;
}

void EventLoopHeartbeat::Beat() {
    const std::int64_t qwNowNs = SteadyNanoseconds();
    // A gap of 12.5 ms gives 2.5; a gap shorter than the period gives a negative number.
    const double dLateMs = double(qwNowNs - m_qwLastNs) / 1e6 - kPeriodMs;
    m_qwLastNs = qwNowNs;
    std::fprintf(m_pFile, "%.6f %.3f\n", double(qwNowNs) / 1e9, dLateMs);
}
