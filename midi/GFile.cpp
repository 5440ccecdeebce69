#include "GFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "MidiHeap.h"

int GFile::Open(const std::filesystem::path& path) {
    Close();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return 1;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // Positions are 32-bit signed: a file we cannot address whole is refused rather than
    // read with a wrapping position.
    if (size < 0 || size > INT32_MAX || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return 1;
    }
    m_nHandle = fd;
    m_dwSize = static_cast<std::uint32_t>(size);
    m_nPos = 0;
    return 0;
}

bool GFile::EnsureBuffer() {
    if (m_pBuffer) return true;
    m_pBuffer = static_cast<std::uint8_t*>(MidiAlloc(kBufferSize));
    if (!m_pBuffer) return false;
    m_pCur = m_pEnd = m_pBuffer;
    m_pBufferEnd = m_pBuffer + kBufferSize;
    return true;
}

// Refills the empty buffer from the descriptor. False when nothing more can be had: the
// recorded size is reached, the file shrank, or the system reports an error.
bool GFile::Refill() {
    if (m_nPos < 0 || static_cast<std::uint32_t>(m_nPos) >= m_dwSize) return false;
    // Never past the recorded size: what lies beyond a limit must not enter the buffer, where
    // the track reader's fast path would see it.
    const std::uint32_t left = m_dwSize - static_cast<std::uint32_t>(m_nPos);
    const std::size_t want = left < std::uint32_t(kBufferSize) ? left : std::size_t(kBufferSize);
    ssize_t got;
    do {
        got = ::read(m_nHandle, m_pBuffer, want);
    } while (got < 0 && errno == EINTR);
    m_pCur = m_pBuffer;
    m_pEnd = m_pBuffer + (got > 0 ? got : 0);
    return got > 0;
}

std::uint32_t GFile::Read(void* dst, std::uint32_t n) {
    if (m_nHandle == -1) return 0;
    if (!EnsureBuffer()) return 0;
    if (n == 0) return 0;
    auto* out = static_cast<std::uint8_t*>(dst);
    std::uint32_t delivered = 0;
    while (delivered < n) {
        const std::uint32_t avail = static_cast<std::uint32_t>(m_pEnd - m_pCur);
        const std::uint32_t take = avail < n - delivered ? avail : n - delivered;
        if (take) {
            std::memcpy(out + delivered, m_pCur, take);
            m_pCur += take;
            m_nPos += static_cast<std::int32_t>(take);
            delivered += take;
        }
        if (delivered < n && !Refill()) break;
    }
    return delivered;
}

void GFile::LimitTo(std::uint32_t end) {
    if (end >= m_dwSize) return;
    m_dwSize = end;
    if (!m_pBuffer) return;
    // Buffered bytes beyond the new end are dropped. The descriptor then stands past the
    // buffer's end, but no refill can start there: the buffer now ends at the limit. With the
    // position itself past the limit, the whole buffer goes, so that no seek back inside it
    // finds bytes beyond the limit.
    if (m_nPos >= 0 && std::uint32_t(m_nPos) > end) {
        m_pCur = m_pEnd = m_pBuffer;
        return;
    }
    const std::int64_t bufferedEnd = std::int64_t(m_nPos) + (m_pEnd - m_pCur);
    if (bufferedEnd > std::int64_t(end)) m_pEnd -= bufferedEnd - std::int64_t(end);
}

void GFile::Seek(int pos) {
    if (m_nHandle == -1 || pos < 0) return;
    if (m_pBuffer) {
        const std::int64_t windowStart = std::int64_t(m_nPos) - (m_pCur - m_pBuffer);
        const std::int64_t windowEnd = std::int64_t(m_nPos) + (m_pEnd - m_pCur);
        if (pos >= windowStart && pos <= windowEnd) {
            m_pCur += pos - m_nPos;
            m_nPos = pos;
            return;
        }
    }
    const off_t reached = ::lseek(m_nHandle, pos, SEEK_SET);
    if (reached < 0) return;
    m_nPos = static_cast<std::int32_t>(reached);
    if (m_pBuffer) m_pCur = m_pEnd = m_pBuffer;
}

std::uint32_t GFile::ReadVarLen(int* pnBytes) {
    *pnBytes = 0;
    std::uint32_t value = 0;
    if (m_nHandle == -1) return value;
    std::uint8_t byte;
    do {
        if (!ReadByte(byte)) return value;
        *pnBytes += 1;
        value = (value << 7) | (byte & 0x7Fu);
    } while (byte & 0x80u);
    return value;
}

void GFile::Close() {
    if (m_nHandle != -1) ::close(m_nHandle);
    MidiFree(m_pBuffer);
    m_dwSize = 0;
    m_nPos = 0;
    m_nHandle = -1;
    m_pBuffer = m_pCur = m_pEnd = m_pBufferEnd = nullptr;
}
