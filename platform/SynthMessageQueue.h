// The way from the sending threads to the built-in synthesizer's audio callback: a byte ring that
// the senders fill under a mutex of their own and that the callback reads without a lock or an
// allocation. A message stays in the ring, system-exclusive bytes included, until the callback
// has applied or dropped it, so that the callback never copies or allocates. Each message carries
// its due time; every period the callback gathers those due in it, ordered by due time and then
// by the order they were pushed in.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

namespace platform {

class SynthMessageQueue {
public:
    // Due before any timed message: applied first thing in the next period.
    static constexpr std::int64_t kImmediate = std::numeric_limits<std::int64_t>::min();
    // Senders that can be open at once, each with its own drop.
    static constexpr int kMaxOwners = 64;

    enum class Kind : std::uint8_t { Short, Long, Silence };

    // A message as the callback sees it; pData points into the ring until Release.
    struct Message {
        std::int64_t qwDueNs;
        std::uint64_t qwSeq;
        std::uint64_t qwPos;
        std::uint32_t dwMsg;
        std::uint32_t dwLength;
        const std::uint8_t* pData;
        Kind kind;
        int nOwner;
    };

    explicit SynthMessageQueue(std::size_t nCapacityBytes = 1 << 18,
                               std::chrono::milliseconds roomWait = std::chrono::seconds(1));
    SynthMessageQueue(const SynthMessageQueue&) = delete;
    SynthMessageQueue& operator=(const SynthMessageQueue&) = delete;

    // Senders' side; any thread.

    // A sender's number for Push and Drop; -1 when kMaxOwners are open.
    int AddOwner();
    void RemoveOwner(int nOwner);
    // 0 when queued; 1 when the ring has no room within the wait (only when the callback has
    // stopped or fallen far behind: the message is not lost silently, the sender hears of it),
    // or when the message could never fit.
    int Push(int nOwner, std::int64_t qwDueNs, Kind kind, std::uint32_t dwMsg,
             const std::uint8_t* pData = nullptr, std::uint32_t dwLength = 0);
    // Everything nOwner pushed so far is dropped unapplied but a silence; what it pushes
    // afterwards is not.
    void Drop(int nOwner);
    // Everything pushed so far is dropped, whoever pushed it.
    void DropAll();
    // The ring position behind the last message pushed; PassedBy says when the callback has
    // applied or dropped everything up to it.
    std::uint64_t WrittenThrough() const { return m_qwWrite.load(std::memory_order_acquire); }
    bool PassedBy(std::uint64_t qwPos) const {
        return m_qwRead.load(std::memory_order_acquire) >= qwPos;
    }

    // The callback's side; one thread.

    // Lets go of dropped messages and returns the waiting ones whose due time isDue accepts, in
    // order of due time and then of pushing. isDue must accept every time before one it
    // accepts. The messages stay valid until Release, which gives their room back.
    template <typename IsDue> std::span<const Message> Gather(const IsDue& isDue) {
        return GatherIf(
            [](const void* pContext, std::int64_t qwDueNs) {
                return (*static_cast<const IsDue*>(pContext))(qwDueNs);
            },
            &isDue);
    }
    void Release();
    // Whether the last Gather left a silence waiting, not yet due or held back.
    bool SilenceLeftWaiting() const { return m_bSilenceLeftWaiting; }
    // Messages pushed and neither applied nor let go of by the callback.
    std::size_t Waiting() const;

private:
    struct Header;
    using DueTest = bool (*)(const void*, std::int64_t);

    std::span<const Message> GatherIf(DueTest pIsDue, const void* pContext);
    Header* HeaderAt(std::uint64_t qwPos);
    std::size_t Tail(std::uint64_t qwPos) const { return m_nCapacity - (qwPos & m_nMask); }

    const std::size_t m_nCapacity;
    const std::size_t m_nMask;
    const std::chrono::milliseconds m_RoomWait;
    std::vector<std::uint8_t> m_aBytes;
    std::vector<Message> m_Gathered; // the callback's, as long as the ring holds records
    std::size_t m_nGathered = 0;
    bool m_bSilenceLeftWaiting = false; // the callback's

    std::mutex m_mutex; // the senders take turns
    std::uint64_t m_qwNextSeq = 1;
    bool m_aOwnerUsed[kMaxOwners] = {};
    std::atomic<std::uint64_t> m_aDropThrough[kMaxOwners] = {};
    std::atomic<std::uint64_t> m_qwDropAllThrough{0};
    std::atomic<std::uint64_t> m_qwWrite{0}; // only the senders move it
    std::atomic<std::uint64_t> m_qwRead{0};  // only the callback moves it
    std::atomic<std::size_t> m_nPushed{0};
    std::atomic<std::size_t> m_nLetGo{0};
};

} // namespace platform
