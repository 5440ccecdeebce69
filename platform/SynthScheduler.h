// Holds back the built-in synthesizer's time-stamped messages and hands each one to the engine at
// the audio frame of its due time, so that a message lands in the 64-frame block it falls in
// whatever the period of the sound device or the step of an offline render.
//
// The senders and the audio callback share no lock: messages pass through a ring the callback
// reads without waiting, and what the callback publishes (frames, the device's pace) is atomic.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "AudioClockEstimate.h"
#include "SynthMessageQueue.h"

namespace platform {

class SynthScheduler {
public:
    // FluidSynth renders in blocks of this many frames; a message takes effect at the start of
    // the block it is applied before.
    static constexpr std::uint32_t kBlockFrames = 64;

    using Message = SynthMessageQueue::Message;
    using Kind = SynthMessageQueue::Kind;

    // The steady clock in ns; a simulation of a sound device puts its own in place.
    using SteadyClockNs = std::int64_t (*)();
    static std::int64_t SteadyNowNs();

    explicit SynthScheduler(std::uint32_t nSampleRate, SteadyClockNs pfnNowNs = SteadyNowNs,
                            std::size_t nQueueBytes = 1 << 18);

    // Offline: the clock (GetTickCount) reads dwNowMs at the next frame to render, and frames
    // are counted from zero again when bRestart says the engine is new. Not while a period
    // renders.
    void AnchorOffline(std::uint32_t dwNowMs, bool bRestart);
    // Real time: audio comes from the sound device's callback, its frames counted from zero.
    // Before the callback starts.
    void StartRealTime();

    // The latency a port opened now keeps for every message: one sequencer tick, and in real
    // time the slack for the tick's own lateness, one audio period of the device and how much
    // earlier than its smoothed time line the device has called back.
    std::uint32_t LatencyMsForNewPort() const;

    // A sender's number for the calls below; -1 when too many are open.
    int AddOwner() { return m_Queue.AddOwner(); }
    // Drops what the owner left waiting and frees its number.
    void RemoveOwner(int nOwner) { m_Queue.RemoveOwner(nOwner); }

    // Queues a message due at clock time dwDueMs plus dwLatencyMs. 1 when the queue stays full.
    int Push(int nOwner, std::uint32_t dwDueMs, std::uint32_t dwLatencyMs, std::uint32_t dwMsg,
             const std::uint8_t* pData = nullptr, std::uint32_t dwLength = 0);
    // Queues a message for the start of the next period, before any timed one.
    int PushNow(int nOwner, std::uint32_t dwMsg, const std::uint8_t* pData = nullptr,
                std::uint32_t dwLength = 0);
    // Drops every waiting message of the owner.
    void Drop(int nOwner) { m_Queue.Drop(nOwner); }
    // Drops every waiting message of the owner and queues a silence (Kind::Silence) that is
    // applied before any other message. 1 when the silence finds no room: the caller then
    // silences the engine itself.
    int DropAndSilence(int nOwner);
    std::size_t Waiting() const { return m_Queue.Waiting(); }
    // Whether everything queued so far has been applied or dropped.
    std::uint64_t QueuedThrough() const { return m_Queue.WrittenThrough(); }
    bool PassedBy(std::uint64_t qwPos) const { return m_Queue.PassedBy(qwPos); }

    // Renders the next nFrames: render(offset, count) renders that span of the period, and
    // apply(message) hands a message to the engine between spans, each before the block its
    // frame lies in. qwNowNs is the steady clock at the start of a real-time period. Takes no
    // lock and allocates nothing. With bHold the period renders without applying anything, and
    // what falls due waits for the next one. True when a silence was left waiting: a reset has
    // been asked for, and what the period rendered is not to be heard.
    template <typename Render, typename Apply>
    bool RenderPeriod(std::uint32_t nFrames, std::int64_t qwNowNs, Render render, Apply apply,
                      bool bHold = false) {
        const bool bRealTime = m_bRealTime.load(std::memory_order_acquire);
        if (bRealTime) {
            m_qwPeriodStartNs = m_Clock.Update(qwNowNs, nFrames);
            m_dPeriodNs.store(m_Clock.PeriodNs(), std::memory_order_relaxed);
            m_dMaxEarlyNs.store(m_Clock.MaxEarlyNs(), std::memory_order_relaxed);
        }
        const std::uint64_t qwFrame = m_qwFrame.load(std::memory_order_relaxed);
        const std::uint64_t qwEnd = qwFrame + nFrames;
        const auto blockOf = [&](std::int64_t qwDueNs) {
            const std::uint64_t qwAt = FrameOf(qwDueNs, qwFrame, bRealTime);
            return qwAt - qwAt % kBlockFrames;
        };
        // The engine renders whole blocks: a block that begins in this period is rendered here,
        // up to its end, even when the period ends inside it.
        const auto due = m_Queue.Gather(
            [&](std::int64_t qwDueNs) { return !bHold && blockOf(qwDueNs) < qwEnd; });
        std::uint32_t nDone = 0;
        for (const Message& message : due) {
            const std::uint64_t qwBlock = blockOf(message.qwDueNs);
            const std::uint32_t nTo =
                qwBlock > qwFrame
                    ? std::uint32_t(std::min<std::uint64_t>(qwBlock - qwFrame, nFrames))
                    : 0;
            if (nTo > nDone) {
                render(nDone, nTo - nDone);
                nDone = nTo;
            }
            apply(message);
        }
        m_Queue.Release();
        if (nDone < nFrames) render(nDone, nFrames - nDone);
        m_qwFrame.store(qwEnd, std::memory_order_release);
        return m_Queue.SilenceLeftWaiting();
    }

    // Frames rendered since the engine began.
    std::uint64_t Frames() const { return m_qwFrame.load(std::memory_order_acquire); }

private:
    // The frame at which a time of the timeline sounds; the frame rendered next when it is past.
    std::uint64_t FrameOf(std::int64_t qwDueNs, std::uint64_t qwFrame, bool bRealTime) const;

    const std::uint32_t m_nSampleRate;
    const SteadyClockNs m_pfnNowNs;
    SynthMessageQueue m_Queue;
    std::atomic<bool> m_bRealTime{false};
    std::atomic<std::uint64_t> m_qwFrame{0}; // frames rendered so far; the callback's
    // Offline, the timeline counts from the clock reading at frame m_qwAnchorFrame; in real
    // time it is the steady clock, and m_qwPeriodStartNs the callback's estimate for its frame.
    std::atomic<std::uint32_t> m_dwAnchorMs{0};
    std::atomic<std::uint64_t> m_qwAnchorFrame{0};
    std::int64_t m_qwPeriodStartNs = 0; // the callback's
    AudioClockEstimate m_Clock;         // the callback's, but for StartRealTime
    std::atomic<double> m_dPeriodNs{0};
    std::atomic<double> m_dMaxEarlyNs{0};
};

} // namespace platform
