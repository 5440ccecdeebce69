// Holds back the built-in synthesizer's time-stamped messages and hands each one to the engine at
// the audio frame of its due time, so that a message lands in the 64-frame block it falls in
// whatever the period of the sound device or the step of an offline render.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "AudioClockEstimate.h"

namespace platform {

class SynthScheduler {
public:
    // FluidSynth renders in blocks of this many frames; a message takes effect at the start of
    // the block it is applied before.
    static constexpr std::uint32_t kBlockFrames = 64;

    struct Message {
        std::int64_t qwDueNs; // on the scheduler's timeline, latency included
        std::uint64_t qwSeq;  // equal due times keep the order they were sent in
        const void* pOwner;   // the port that sent it
        std::uint32_t dwMsg;  // a short message, or 0 for the system-exclusive bytes below
        std::vector<std::uint8_t> data;
    };

    // The steady clock in ns; a simulation of a sound device puts its own in place.
    using SteadyClockNs = std::int64_t (*)();
    static std::int64_t SteadyNowNs();

    explicit SynthScheduler(std::uint32_t nSampleRate, SteadyClockNs pfnNowNs = SteadyNowNs);

    // Offline: the clock (GetTickCount) reads dwNowMs at the next frame to render, and frames
    // are counted from zero again when bRestart says the engine is new.
    void AnchorOffline(std::uint32_t dwNowMs, bool bRestart);
    // Real time: audio comes from the sound device's callback, its frames counted from zero.
    void StartRealTime();

    // The latency a port opened now keeps for every message: one sequencer tick, and in real
    // time the slack for the tick's own lateness, one audio period of the device and how much
    // earlier than its smoothed time line the device has called back.
    std::uint32_t LatencyMsForNewPort() const;

    // Queues a message due at clock time dwDueMs plus dwLatencyMs.
    void Push(const void* pOwner, std::uint32_t dwDueMs, std::uint32_t dwLatencyMs,
              std::uint32_t dwMsg, const std::uint8_t* pData = nullptr, std::uint32_t dwLength = 0);
    // Drops every waiting message of pOwner, then calls silence() before any other message can
    // be applied.
    template <typename Silence> void Drop(const void* pOwner, Silence silence) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_Queue, [pOwner](const Message& m) { return m.pOwner == pOwner; });
        std::make_heap(m_Queue.begin(), m_Queue.end(), Later);
        silence();
    }
    std::size_t Waiting() const;

    // Renders the next nFrames: render(offset, count) renders that span of the period, and
    // apply(message) hands a message to the engine between spans, each before the block its
    // frame lies in. qwNowNs is the steady clock at the start of a real-time period.
    template <typename Render, typename Apply>
    void RenderPeriod(std::uint32_t nFrames, std::int64_t qwNowNs, Render render, Apply apply) {
        std::lock_guard lock(m_mutex);
        if (m_bRealTime) m_qwPeriodStartNs = m_Clock.Update(qwNowNs, nFrames);
        const std::uint64_t qwEnd = m_qwFrame + nFrames;
        std::uint32_t nDone = 0;
        while (!m_Queue.empty()) {
            const std::uint64_t qwFrame = FrameOf(m_Queue.front().qwDueNs);
            // The engine renders whole blocks: a block that begins in this period is rendered
            // here, up to its end, even when the period ends inside it.
            const std::uint64_t qwBlock = qwFrame - qwFrame % kBlockFrames;
            if (qwBlock >= qwEnd) break;
            const std::uint32_t nTo =
                qwBlock > m_qwFrame
                    ? std::uint32_t(std::min<std::uint64_t>(qwBlock - m_qwFrame, nFrames))
                    : 0;
            if (nTo > nDone) {
                render(nDone, nTo - nDone);
                nDone = nTo;
            }
            std::pop_heap(m_Queue.begin(), m_Queue.end(), Later);
            apply(m_Queue.back());
            m_Queue.pop_back();
        }
        if (nDone < nFrames) render(nDone, nFrames - nDone);
        m_qwFrame = qwEnd;
    }

    // Frames rendered since the engine began.
    std::uint64_t Frames() const;

private:
    static bool Later(const Message& a, const Message& b) {
        return a.qwDueNs != b.qwDueNs ? a.qwDueNs > b.qwDueNs : a.qwSeq > b.qwSeq;
    }
    // The frame at which a time of the timeline sounds; the frame rendered next when it is past.
    std::uint64_t FrameOf(std::int64_t qwDueNs) const;

    mutable std::mutex m_mutex;
    const std::uint32_t m_nSampleRate;
    const SteadyClockNs m_pfnNowNs;
    std::vector<Message> m_Queue; // a heap, earliest first
    std::uint64_t m_qwSeq = 0;
    std::uint64_t m_qwFrame = 0; // frames rendered so far
    bool m_bRealTime = false;
    // Offline, the timeline counts from the clock reading at frame m_qwAnchorFrame; in real
    // time it is the steady clock, and m_qwPeriodStartNs its estimate for frame m_qwFrame.
    std::uint32_t m_dwAnchorMs = 0;
    std::uint64_t m_qwAnchorFrame = 0;
    std::int64_t m_qwPeriodStartNs = 0;
    AudioClockEstimate m_Clock;
};

} // namespace platform
