#include "AudioClockEstimate.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
// A reading this far off the line is a stall or a restart of the device, not jitter.
constexpr double kLostNs = 200e6;
// The loop's bandwidth at the start, narrowing over the first seconds.
constexpr double kLockOnHz = 8.0;
constexpr double kLockedNs = 4e9;
} // namespace

AudioClockEstimate::AudioClockEstimate(std::uint32_t nSampleRate, double dBandwidthHz)
    : m_dNominalNsPerFrame(1e9 / nSampleRate), m_dBandwidthHz(dBandwidthHz) {}

std::int64_t AudioClockEstimate::Update(std::int64_t qwNowNs, std::uint32_t nFrames) {
    const double dNow = double(qwNowNs);
    const double dError = dNow - m_dNext;
    if (m_nPeriods == 0 || std::fabs(dError) > kLostNs) {
        m_nPeriods = 1;
        m_dNsPerFrame = m_dNominalNsPerFrame;
        m_dMeanFrames = nFrames;
        m_dNext = dNow + m_dNsPerFrame * nFrames;
        m_dElapsedNs = 0;
        return qwNowNs;
    }
    ++m_nPeriods;
    m_dMeanFrames += (nFrames - m_dMeanFrames) / double(std::min<std::uint64_t>(m_nPeriods, 64));
    const double dPeriodNs = m_dNsPerFrame * nFrames;
    m_dElapsedNs += dPeriodNs;
    if (m_dElapsedNs > kLockedNs) m_dMaxEarlyNs = std::max(m_dMaxEarlyNs, -dError);
    const double dBandwidth =
        std::max(m_dBandwidthHz, kLockOnHz / (1 + 4 * m_dElapsedNs / kLockedNs * kLockOnHz));
    // The loop's gains for its bandwidth at this period length (critically damped).
    const double dOmega = 2 * M_PI * dBandwidth * dPeriodNs * 1e-9;
    const double dStart = m_dNext;
    m_dNext = dStart + dPeriodNs + std::sqrt(2.0) * dOmega * dError;
    m_dNsPerFrame += dOmega * dOmega * dError / nFrames;
    return std::int64_t(dStart);
}

} // namespace platform
