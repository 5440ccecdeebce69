// A smoothed estimate of when a sound device's periods begin, from the steady clock read at
// each audio callback. Drivers call back at uneven moments, often several periods in a burst;
// a second-order delay-locked loop turns those readings into an even time line at the device's
// real pace, against which clock times map to audio frames.
#pragma once

#include <cstdint>

namespace platform {

class AudioClockEstimate {
public:
    // The loop starts wide, to lock on within a few periods, and narrows to dBandwidthHz.
    explicit AudioClockEstimate(std::uint32_t nSampleRate, double dBandwidthHz = 0.1);

    // Called at the start of each period with the steady clock in ns and the period's length;
    // returns the estimated time of its first frame.
    std::int64_t Update(std::int64_t qwNowNs, std::uint32_t nFrames);
    // The mean period seen so far in ns, 0 before the second callback.
    double PeriodNs() const { return m_nPeriods > 1 ? m_dNsPerFrame * m_dMeanFrames : 0; }
    // How much earlier than the estimate a callback has come, at most, once locked on: what a
    // message must be ahead of its frame by, on top of one period, to be there in time.
    double MaxEarlyNs() const { return m_dMaxEarlyNs; }
    void Reset() { m_nPeriods = 0; }

private:
    const double m_dNominalNsPerFrame;
    const double m_dBandwidthHz;
    std::uint64_t m_nPeriods = 0;
    double m_dNext = 0;       // expected start of the next period, ns
    double m_dNsPerFrame = 0; // the device's real pace on the steady clock
    double m_dMeanFrames = 0;
    double m_dElapsedNs = 0; // since the loop (re)started
    double m_dMaxEarlyNs = 0;
};

} // namespace platform
