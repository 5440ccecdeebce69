#include "SynthMessageQueue.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace platform {

// A message in the ring, followed by its bytes. Records are 8-byte aligned and never wrap: a
// record that does not fit before the end goes to the start, after a padding record (or after
// nothing, when not even a header fits).
struct SynthMessageQueue::Header {
    std::uint32_t dwSize;   // of the whole record
    std::uint32_t dwLength; // of the bytes; kPadding for a padding record
    std::uint64_t qwSeq;
    std::int64_t qwDueNs;
    std::uint32_t dwMsg;
    std::uint16_t wOwner;
    Kind kind;
    std::uint8_t bDone; // applied or dropped; the callback's alone once pushed
};

namespace {

constexpr std::uint32_t kPadding = 0xFFFFFFFF;
constexpr std::size_t kHeaderSize = 32;

std::size_t RecordSize(std::uint32_t dwLength) {
    return (kHeaderSize + dwLength + 7) & ~std::size_t{7};
}

std::size_t PowerOfTwoAtLeast(std::size_t n) {
    std::size_t nPower = 256;
    while (nPower < n)
        nPower *= 2;
    return nPower;
}

} // namespace

SynthMessageQueue::SynthMessageQueue(std::size_t nCapacityBytes, std::chrono::milliseconds roomWait)
    : m_nCapacity(PowerOfTwoAtLeast(nCapacityBytes)), m_nMask(m_nCapacity - 1),
      m_RoomWait(roomWait), m_aBytes(m_nCapacity), m_Gathered(m_nCapacity / kHeaderSize) {
    static_assert(sizeof(Header) == kHeaderSize);
}

SynthMessageQueue::Header* SynthMessageQueue::HeaderAt(std::uint64_t qwPos) {
    return reinterpret_cast<Header*>(m_aBytes.data() + (qwPos & m_nMask));
}

int SynthMessageQueue::AddOwner() {
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < kMaxOwners; ++i) {
        if (m_aOwnerUsed[i]) continue;
        m_aOwnerUsed[i] = true;
        return i;
    }
    return -1;
}

void SynthMessageQueue::RemoveOwner(int nOwner) {
    if (nOwner < 0 || nOwner >= kMaxOwners) return;
    std::lock_guard lock(m_mutex);
    // What it left waiting goes with it; the number's next sender starts behind the drop.
    m_aDropThrough[nOwner].store(m_qwNextSeq - 1, std::memory_order_release);
    m_aOwnerUsed[nOwner] = false;
}

int SynthMessageQueue::Push(int nOwner, std::int64_t qwDueNs, Kind kind, std::uint32_t dwMsg,
                            const std::uint8_t* pData, std::uint32_t dwLength) {
    if (nOwner < 0 || nOwner >= kMaxOwners || (dwLength > 0 && !pData)) return 1;
    const std::size_t nSize = RecordSize(dwLength);
    if (nSize > m_nCapacity / 2) return 1;

    std::lock_guard lock(m_mutex);
    const std::uint64_t qwWrite = m_qwWrite.load(std::memory_order_relaxed);
    const std::size_t nTail = Tail(qwWrite);
    const std::size_t nNeeded = nTail < nSize ? nTail + nSize : nSize;
    // The sender waits for room rather than the callback for a lock; a message that finds none
    // is refused, never dropped without a word.
    const auto deadline = std::chrono::steady_clock::now() + m_RoomWait;
    while (m_nCapacity - (qwWrite - m_qwRead.load(std::memory_order_acquire)) < nNeeded) {
        if (std::chrono::steady_clock::now() >= deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::uint64_t qwPos = qwWrite;
    if (nTail < nSize) {
        if (nTail >= kHeaderSize)
            *HeaderAt(qwPos) =
                Header{std::uint32_t(nTail), kPadding, 0, 0, 0, 0, Kind::Short, std::uint8_t{1}};
        qwPos += nTail;
    }
    *HeaderAt(qwPos) = Header{std::uint32_t(nSize),  dwLength, m_qwNextSeq++,  qwDueNs, dwMsg,
                              std::uint16_t(nOwner), kind,     std::uint8_t{0}};
    if (dwLength > 0)
        std::memcpy(m_aBytes.data() + (qwPos & m_nMask) + kHeaderSize, pData, dwLength);
    m_nPushed.fetch_add(1, std::memory_order_relaxed);
    m_qwWrite.store(qwPos + nSize, std::memory_order_release);
    return 0;
}

void SynthMessageQueue::Drop(int nOwner) {
    if (nOwner < 0 || nOwner >= kMaxOwners) return;
    std::lock_guard lock(m_mutex);
    m_aDropThrough[nOwner].store(m_qwNextSeq - 1, std::memory_order_release);
}

void SynthMessageQueue::DropAll() {
    std::lock_guard lock(m_mutex);
    m_qwDropAllThrough.store(m_qwNextSeq - 1, std::memory_order_release);
}

std::span<const SynthMessageQueue::Message> SynthMessageQueue::GatherIf(DueTest pIsDue,
                                                                        const void* pContext) {
    // The write position first: a drop stored before a later push is then seen with it.
    const std::uint64_t qwWrite = m_qwWrite.load(std::memory_order_acquire);
    const std::uint64_t qwDropAll = m_qwDropAllThrough.load(std::memory_order_acquire);
    m_nGathered = 0;
    std::size_t nLetGo = 0;
    bool bSilenceWaiting = false;
    for (std::uint64_t qwPos = m_qwRead.load(std::memory_order_relaxed); qwPos < qwWrite;) {
        if (Tail(qwPos) < kHeaderSize) {
            qwPos += Tail(qwPos);
            continue;
        }
        Header& header = *HeaderAt(qwPos);
        if (header.dwLength != kPadding && !header.bDone) {
            // A silence outlives its sender's drop: a reset followed by a close still silences.
            if (header.qwSeq <= qwDropAll ||
                (header.kind != Kind::Silence &&
                 header.qwSeq <= m_aDropThrough[header.wOwner].load(std::memory_order_acquire))) {
                header.bDone = 1;
                ++nLetGo;
            } else if (pIsDue(pContext, header.qwDueNs)) {
                const std::uint8_t* pData = m_aBytes.data() + (qwPos & m_nMask) + kHeaderSize;
                m_Gathered[m_nGathered++] = {header.qwDueNs,  header.qwSeq,
                                             qwPos,           header.dwMsg,
                                             header.dwLength, header.dwLength ? pData : nullptr,
                                             header.kind,     header.wOwner};
            } else if (header.kind == Kind::Silence) {
                bSilenceWaiting = true;
            }
        }
        qwPos += header.dwSize;
    }
    if (nLetGo) m_nLetGo.fetch_add(nLetGo, std::memory_order_relaxed);
    m_bSilenceLeftWaiting = bSilenceWaiting;
    std::sort(m_Gathered.begin(), m_Gathered.begin() + std::ptrdiff_t(m_nGathered),
              [](const Message& a, const Message& b) {
                  return a.qwDueNs != b.qwDueNs ? a.qwDueNs < b.qwDueNs : a.qwSeq < b.qwSeq;
              });
    return {m_Gathered.data(), m_nGathered};
}

void SynthMessageQueue::Release() {
    for (std::size_t i = 0; i < m_nGathered; ++i)
        HeaderAt(m_Gathered[i].qwPos)->bDone = 1;
    if (m_nGathered) m_nLetGo.fetch_add(m_nGathered, std::memory_order_relaxed);
    m_nGathered = 0;

    // Room is given back only behind the oldest message still waiting.
    const std::uint64_t qwWrite = m_qwWrite.load(std::memory_order_acquire);
    std::uint64_t qwPos = m_qwRead.load(std::memory_order_relaxed);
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

std::size_t SynthMessageQueue::Waiting() const {
    return m_nPushed.load(std::memory_order_relaxed) - m_nLetGo.load(std::memory_order_relaxed);
}

} // namespace platform
