/*
 * Producers copy messages into a power-of-two ring under a mutex, and a single consumer reads them
 * back without one. Positions are 64-bit byte counts that only grow; the mask turns them into
 * indexes, so write minus read is the room in use. Push publishes a record by moving the write
 * position last; Drain scans from the read position, sorts what falls in the cycle, writes it and
 * marks it done. Since due times need not follow push order, done records may lie behind waiting
 * ones, and the read position passes only a finished run.
 */
#include "JackMidiQueue.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace platform {

// A message in the ring, followed by its bytes. Records are 8-byte aligned and never wrap: a
// record that does not fit before the end goes to the start, after a padding record (or after
// nothing, when not even a header fits).
struct JackMidiQueue::Header {
    std::uint32_t dwSize;   // of the whole record
    std::uint32_t dwLength; // of the message; kPadding for a padding record
    std::uint64_t qwSeq;
    std::int64_t qwDueUs;
    std::uint32_t bDone; // written or dropped; the callback's alone once pushed
    std::uint32_t dwUnused;
};

namespace {

constexpr std::uint32_t kPadding = 0xFFFFFFFF;
constexpr std::size_t kHeaderSize = 32;

// Header plus message, rounded up to 8 so that the next header stays aligned: 3 bytes give 32 + 3
// + 7 = 42, cut to 40.
std::size_t RecordSize(std::uint32_t dwLength) {
    return (kHeaderSize + dwLength + 7) & ~std::size_t{7};
}

std::size_t PowerOfTwoAtLeast(std::size_t n) {
    std::size_t nPower = 64;
    while (nPower < n)
        nPower *= 2;
    return nPower;
}

} // namespace

JackMidiQueue::JackMidiQueue(std::size_t nCapacityBytes)
    : m_nCapacity(PowerOfTwoAtLeast(nCapacityBytes)), m_nMask(m_nCapacity - 1),
      m_aBytes(m_nCapacity), m_Candidates(kMaxPerCycle) {
    static_assert(sizeof(Header) == kHeaderSize);
}

JackMidiQueue::Header* JackMidiQueue::HeaderAt(std::uint64_t qwPos) {
    return reinterpret_cast<Header*>(m_aBytes.data() + (qwPos & m_nMask));
}

int JackMidiQueue::Push(const std::uint8_t* pData, std::uint32_t dwLength, std::int64_t qwDueUs,
                        const std::atomic<bool>& bAbandoned) {
    if (!pData || dwLength == 0 || dwLength > m_dwMaxMessage.load()) return 1;
    const std::size_t nSize = RecordSize(dwLength);
    // A record may need padding of nearly its own size in front; with at most half the ring per
    // record, padding and record together fit once the ring is empty.
    if (nSize > m_nCapacity / 2) return 1;

    std::lock_guard lock(m_mutex);
    const std::uint64_t qwWrite = m_qwWrite.load(std::memory_order_relaxed);
    const std::size_t nTail = Tail(qwWrite);
    const std::size_t nNeeded = nTail < nSize ? nTail + nSize : nSize;
    // Full only when the callback has stopped or fallen far behind: waiting keeps the message.
    const auto deadline = std::chrono::steady_clock::now() + kRoomWait;
    while (m_nCapacity - (qwWrite - m_qwRead.load(std::memory_order_acquire)) < nNeeded) {
        if (bAbandoned.load() || std::chrono::steady_clock::now() >= deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::uint64_t qwPos = qwWrite;
    if (nTail < nSize) {
        if (nTail >= kHeaderSize)
            *HeaderAt(qwPos) = Header{std::uint32_t(nTail), kPadding, 0, 0, 1, 0};
        qwPos += nTail;
    }
    *HeaderAt(qwPos) = Header{std::uint32_t(nSize), dwLength, m_qwNextSeq++, qwDueUs, 0, 0};
    std::memcpy(m_aBytes.data() + (qwPos & m_nMask) + kHeaderSize, pData, dwLength);
    // Release order makes header and bytes visible before the position that admits them; the
    // acquire load in Drain is the other half.
    m_qwWrite.store(qwPos + nSize, std::memory_order_release);
    return 0;
}

void JackMidiQueue::DropWaiting() {
    std::lock_guard lock(m_mutex);
    // Sequence numbers start at 1, so the initial 0 drops nothing. The records stay in place until
    // a Drain marks them done.
    m_qwDropThrough.store(m_qwNextSeq - 1, std::memory_order_release);
}

void JackMidiQueue::Drain(const JackCycle& cycle, JackMidiWriter pWrite, void* pContext) {
    const std::uint64_t qwWrite = m_qwWrite.load(std::memory_order_acquire);
    const std::uint64_t qwDropThrough = m_qwDropThrough.load(std::memory_order_acquire);
    const std::uint64_t qwRead = m_qwRead.load(std::memory_order_relaxed);
    const std::int64_t qwCycleUs = std::max<std::int64_t>(1, cycle.qwNextUs - cycle.qwStartUs);

    std::size_t nCandidates = 0;
    for (std::uint64_t qwPos = qwRead; qwPos < qwWrite && nCandidates < kMaxPerCycle;) {
        if (Tail(qwPos) < kHeaderSize) {
            qwPos += Tail(qwPos);
            continue;
        }
        Header& header = *HeaderAt(qwPos);
        if (header.dwLength != kPadding && !header.bDone) {
            if (header.qwSeq <= qwDropThrough) {
                header.bDone = 1;
            } else {
                const std::int64_t qwLateUs = header.qwDueUs - cycle.qwStartUs;
                // Scales microseconds to frames: due 2500 us into a 10000 us cycle of 480 frames
                // gives 120. Due at 10000 gives 480, outside the cycle, and the message waits.
                const std::int64_t qwOffset =
                    qwLateUs <= 0 ? 0 : qwLateUs * std::int64_t{cycle.dwFrames} / qwCycleUs;
                if (qwOffset < std::int64_t{cycle.dwFrames})
                    m_Candidates[nCandidates++] = {qwPos, header.qwSeq,
                                                   static_cast<std::uint32_t>(qwOffset)};
            }
        }
        qwPos += header.dwSize;
    }

    std::sort(m_Candidates.begin(), m_Candidates.begin() + static_cast<std::ptrdiff_t>(nCandidates),
              [](const Candidate& a, const Candidate& b) {
                  // std::sort is not stable, so the sequence number is what keeps equal offsets in
                  // push order.
                  return a.dwOffset != b.dwOffset ? a.dwOffset < b.dwOffset : a.qwSeq < b.qwSeq;
              });
    for (std::size_t i = 0; i < nCandidates; ++i) {
        Header& header = *HeaderAt(m_Candidates[i].qwPos);
        const std::uint8_t* pData =
            m_aBytes.data() + (m_Candidates[i].qwPos & m_nMask) + kHeaderSize;
        if (!pWrite(pContext, m_Candidates[i].dwOffset, pData, header.dwLength)) break;
        header.bDone = 1;
    }

    // Room is given back only behind the oldest message still waiting.
    std::uint64_t qwPos = qwRead;
    // With A waiting and a later B done, the read position stays at A, and B's room is held until
    // A is done.
    while (qwPos < qwWrite) {
        if (Tail(qwPos) < kHeaderSize) {
            qwPos += Tail(qwPos);
            continue;
        }
        const Header& header = *HeaderAt(qwPos);
        if (header.dwLength != kPadding && !header.bDone) break;
        qwPos += header.dwSize;
    }
    m_qwRead.store(qwPos, std::memory_order_release);
}

} // namespace platform
