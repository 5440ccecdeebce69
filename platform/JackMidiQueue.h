// The way from the sending threads to a JACK process callback: a byte ring that the senders fill
// under a mutex of their own and that the callback reads without a lock or an allocation. Each
// message carries the microsecond time at which it is to play; every cycle the callback writes
// the messages that fall into it, in time order, at their frame offsets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

// One process cycle as the callback sees it: the microseconds at its first frame and at the
// first frame of the next, on the clock of the due times, and its length in frames.
struct JackCycle {
    std::int64_t qwStartUs;
    std::int64_t qwNextUs;
    std::uint32_t dwFrames;
};

// Writes one message into the cycle's buffer at a frame offset; false when the buffer is full.
using JackMidiWriter = bool (*)(void* pContext, std::uint32_t dwOffset, const std::uint8_t* pData,
                                std::uint32_t dwLength);

class JackMidiQueue {
public:
    // Play as soon as possible: at the start of the next cycle.
    static constexpr std::int64_t kImmediate = 0;

    explicit JackMidiQueue(std::size_t nCapacityBytes = 1 << 18);
    JackMidiQueue(const JackMidiQueue&) = delete;
    JackMidiQueue& operator=(const JackMidiQueue&) = delete;

    // Senders' side; any thread. 0 when queued, 1 when the message is empty, larger than
    // SetMaxMessage allows, or finds no room within the wait. Waiting for room stops early
    // once bAbandoned is true.
    int Push(const std::uint8_t* pData, std::uint32_t dwLength, std::int64_t qwDueUs,
             const std::atomic<bool>& bAbandoned);
    // Everything queued so far is dropped unwritten; what is pushed afterwards is not.
    void DropWaiting();
    // Messages of more bytes fail to push (what one cycle's buffer can hold at most).
    void SetMaxMessage(std::uint32_t dwBytes) { m_dwMaxMessage.store(dwBytes); }
    // True when the callback has written or dropped everything pushed.
    bool Empty() const { return m_qwRead.load(std::memory_order_acquire) == m_qwWrite.load(); }

    // The callback's side; one thread. Writes, in order of time and then of pushing, every
    // message due before the cycle ends; a message already due goes at offset 0. Stops at the
    // first message the writer cannot take, which then leads the next cycle.
    void Drain(const JackCycle& cycle, JackMidiWriter pWrite, void* pContext);

private:
    struct Header;
    struct Candidate {
        std::uint64_t qwPos;
        std::uint64_t qwSeq;
        std::uint32_t dwOffset;
    };
    static constexpr std::size_t kMaxPerCycle = 4096;
    static constexpr auto kRoomWait = std::chrono::seconds(1);

    Header* HeaderAt(std::uint64_t qwPos);
    std::size_t Tail(std::uint64_t qwPos) const { return m_nCapacity - (qwPos & m_nMask); }

    const std::size_t m_nCapacity;
    const std::size_t m_nMask;
    std::vector<std::uint8_t> m_aBytes;
    std::vector<Candidate> m_Candidates; // the callback's, reserved here
    std::atomic<std::uint32_t> m_dwMaxMessage{0xFFFFFFFF};

    std::mutex m_mutex;            // the senders take turns
    std::uint64_t m_qwNextSeq = 1; // under m_mutex
    std::atomic<std::uint64_t> m_qwDropThrough{0};
    std::atomic<std::uint64_t> m_qwWrite{0}; // only the senders move it
    std::atomic<std::uint64_t> m_qwRead{0};  // only the callback moves it
};

} // namespace platform
