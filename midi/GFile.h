// Buffered, read-only, byte-oriented view of one file, streamed through a 4096-byte buffer.
#pragma once

#include <cstdint>
#include <filesystem>

class GFile {
public:
    static constexpr int kBufferSize = 4096;

    GFile() = default;
    GFile(const GFile&) = delete;
    GFile& operator=(const GFile&) = delete;
    virtual ~GFile() { Close(); }

    // Opens read-only; other programs may go on reading and writing the file. 0 on success.
    int Open(const std::filesystem::path& path);
    std::uint32_t Read(void* dst, std::uint32_t n);
    int GetPos() const { return m_nPos; }
    void Seek(int pos);
    std::uint32_t ReadVarLen(int* pnBytes);
    void Close();

    // Fast single-byte read for the track reader: false at the end of the file.
    bool ReadByte(std::uint8_t& byte) {
        if (m_pCur < m_pEnd) {
            byte = *m_pCur++;
            ++m_nPos;
            return true;
        }
        return Read(&byte, 1) == 1;
    }

    // The track reader's fast path reads the buffered bytes [m_pCur, m_pEnd) in place and then
    // moves the position past what it used: `next` points inside those bytes.
    void SkipTo(const std::uint8_t* next) {
        m_nPos += static_cast<std::int32_t>(next - m_pCur);
        m_pCur += next - m_pCur;
    }

    // Makes `end` the end of the file for every later read, seek and Remaining(): a chunk of a
    // container file is then read as if it were the whole file, and nothing beyond it can be
    // taken for its contents. Only ever moves the end closer.
    void LimitTo(std::uint32_t end);

    // Bytes between the position and the recorded size (0 when past it).
    std::uint32_t Remaining() const {
        return m_nPos >= 0 && static_cast<std::uint32_t>(m_nPos) < m_dwSize
                   ? m_dwSize - static_cast<std::uint32_t>(m_nPos)
                   : 0;
    }

    std::uint32_t m_dwSize = 0; // the file's size, or the end set by LimitTo
    std::int32_t m_nPos = 0;
    std::int32_t m_nHandle = -1;
    std::uint8_t* m_pBuffer = nullptr;
    std::uint8_t* m_pCur = nullptr;
    std::uint8_t* m_pEnd = nullptr;
    std::uint8_t* m_pBufferEnd = nullptr;

private:
    bool EnsureBuffer();
    bool Refill();
};
