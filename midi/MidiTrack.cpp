#include "MidiTrack.h"

#include <cstdio>
#include <cstring>

#include "MidiHeap.h"

namespace {
std::uint32_t FromBigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Channel messages make up nearly all of a big track. This reads them straight from the file's
// buffer, one after another, for as long as each lies whole in the buffer (8 bytes hold the
// longest: a 4-byte delta-time, status and two data bytes) and the list has a free slot. It
// takes the same steps as the general loop of Read and leaves anything else to it, at the same
// position: a longer delta-time, system-exclusive and meta events, a data byte without running
// status, the end of the buffer, a full list. The reader's state lives in locals for the run
// and is stored back once. True when the chunk's byte count is reached.
bool ReadChannelRun(GFile& file, GArray<_MIDI_ShortEvent>& list, std::uint32_t chunkLength,
                    std::uint32_t& tickInOut, std::uint32_t& consumedInOut,
                    std::uint8_t& runningInOut, std::uint32_t& endTick) {
    if (file.m_pEnd - file.m_pCur < 8) return false;
    const std::uint8_t* p = file.m_pCur;
    const std::uint8_t* const last = file.m_pEnd - 8;
    _MIDI_ShortEvent* const items = list.m_pItems;
    const int capacity = list.m_nCapacity;
    const int first = list.m_nCount;
    int count = first;
    std::uint32_t tick = tickInOut, consumed = consumedInOut;
    std::uint8_t running = runningInOut;
    bool chunkDone = false;
    while (p <= last && count < capacity) {
        std::uint32_t delta = 0;
        int n = 0;
        std::uint8_t b;
        do {
            b = p[n++];
            delta = (delta << 7) | (b & 0x7Fu);
        } while ((b & 0x80) && n < 4);
        if (b & 0x80) break;
        const std::uint8_t* q = p + n;
        std::uint8_t status = running;
        if (*q >= 0x80) status = *q++;
        if (status < 0x80 || status >= 0xF0) break;
        const std::uint8_t kind = status & 0xF0;
        const std::uint32_t data1 = *q++;
        const std::uint32_t data2 = (kind != 0xC0 && kind != 0xD0) ? *q++ : 0;
        tick += delta;
        running = status;
        consumed += static_cast<std::uint32_t>(q - p);
        p = q;
        // Field by field: a record built first and copied costs a store-forwarding stall.
        _MIDI_ShortEvent& slot = items[count++];
        slot.dwTick = tick;
        slot.dwTime = 0;
        slot.dwMsg = status | (data1 << 8) | (data2 << 16);
        if (consumed >= chunkLength) {
            chunkDone = true;
            break;
        }
    }
    if (count != first) endTick = tick;
    list.m_nCount = count;
    file.SkipTo(p);
    tickInOut = tick;
    consumedInOut = consumed;
    runningInOut = running;
    return chunkDone;
}
} // namespace

int MidiTrack::Read(GFile& file) {
    file.Read(m_ChunkId, 4);
    std::uint8_t length[4] = {};
    file.Read(length, 4);
    if (std::memcmp(m_ChunkId, "MTrk", 4) != 0) return 1;
    m_dwChunkLength = FromBigEndian32(length);

    int result = 0;
    std::uint8_t running = 0;
    std::uint32_t consumed = 0;
    std::uint32_t tick = 0;
    while (m_dwChunkLength != 0) {
        if (ReadChannelRun(file, m_ShortEvents, m_dwChunkLength, tick, consumed, running,
                           m_dwEndTick))
            break;
        int deltaBytes = 0;
        tick += file.ReadVarLen(&deltaBytes);
        consumed += static_cast<std::uint32_t>(deltaBytes);
        m_dwEndTick = tick;
        const int mark = file.GetPos();

        std::uint8_t status = 0;
        if (!file.ReadByte(status)) {
            result = 1;
            break;
        }
        if (status < 0x80) {
            // Running status: the byte is data and is read again as such.
            status = running;
            file.Seek(file.GetPos() - 1);
        }
        running = status;
        if (status < 0x80) {
            result = 1;
            break;
        }

        if (status < 0xF0) {
            std::uint8_t data1 = 0, data2 = 0;
            file.ReadByte(data1);
            const std::uint8_t kind = status & 0xF0;
            if (kind != 0xC0 && kind != 0xD0) file.ReadByte(data2);
            const _MIDI_ShortEvent event{tick, 0,
                                         std::uint32_t(status) | (std::uint32_t(data1) << 8) |
                                             (std::uint32_t(data2) << 16)};
            if (m_ShortEvents.Append(event) != 0) {
                result = 1;
                break;
            }
        } else if (status == 0xF0 || status == 0xF7) {
            result = ReadSysEx(file, tick, status);
        } else if (status == 0xFF) {
            result = ReadMeta(file, tick);
        } else {
            result = 1;
        }
        if (result != 0) break;

        consumed += static_cast<std::uint32_t>(file.GetPos() - mark);
        if (consumed >= m_dwChunkLength) break;
    }
    UpdateChannelUse();
    return result;
}

int MidiTrack::ReadSysEx(GFile& file, std::uint32_t tick, std::uint8_t status) {
    int lengthBytes = 0;
    const std::uint32_t declared = file.ReadVarLen(&lengthBytes);
    // A length the file cannot hold is a truncated file; never allocate for it.
    if (declared > file.Remaining()) return 1;
    const std::uint32_t size = declared + (status == 0xF7 ? 2 : 1);
    auto* block = static_cast<std::uint8_t*>(MidiAlloc(size));
    if (!block) return 1;
    block[0] = 0xF0;
    file.Read(block + 1, declared);
    if (status == 0xF7) block[size - 1] = 0xF7;
    // The whole length is kept (not cut to 16 bits), so long dumps are sent complete.
    if (m_SysExEvents.Append(_MIDI_SysExEvent{tick, 0, size, block}) != 0) {
        MidiFree(block);
        return 1;
    }
    return 0;
}

int MidiTrack::ReadMeta(GFile& file, std::uint32_t tick) {
    std::uint8_t type = 0;
    file.ReadByte(type);
    int lengthBytes = 0;
    const std::uint32_t declared = file.ReadVarLen(&lengthBytes);
    if (type == kMetaEndOfTrack || declared == 0) return 0;
    if (declared > file.Remaining()) return 1;
    auto* block = static_cast<std::uint8_t*>(MidiAlloc(declared));
    if (!block) return 1;
    file.Read(block, declared);
    const _MIDI_MetaEvent event{tick, type, static_cast<std::uint16_t>(declared & 0xFFFF), block};
    if (m_MetaEvents.Append(event) != 0) {
        MidiFree(block);
        return 1;
    }
    return 0;
}

void MidiTrack::UpdateChannelUse() {
    m_nMainChannel = -1;
    int counter[16] = {};
    int best = 0;
    const _MIDI_ShortEvent* events = m_ShortEvents.m_pItems;
    for (int i = 0, n = m_ShortEvents.Count(); i < n; ++i) {
        const std::uint32_t msg = events[i].dwMsg;
        if ((msg & 0xF0) != 0x90) continue;
        const int c = msg & 0x0F;
        if (++counter[c] > best) {
            best = counter[c];
            m_nMainChannel = static_cast<std::int16_t>(c);
        }
        m_bChannelUsed[c] = 1;
    }
}

int MidiTrack::SetName(const std::uint8_t* data, std::uint16_t length) {
    MidiFree(m_pszName);
    m_pszName = nullptr;
    if (!data || length == 0) return 0;
    m_pszName = static_cast<char*>(MidiAlloc(std::size_t(length) + 1));
    if (!m_pszName) return 1;
    // The name ends at the first zero byte of the data.
    for (std::uint16_t i = 0; i < length && data[i] != 0; ++i)
        m_pszName[i] = char(data[i]);
    if (length < 4) return 0;
    // A name that starts with a hexadecimal number of 16 or more (such as "10 Piano")
    // routes the track to the second port.
    char head[5] = {};
    std::memcpy(head, data, 4);
    unsigned int number = 0;
    if (std::sscanf(head, "%x", &number) == 1 && (number & 0xFF) >= 16) m_wPort = 1;
    return 0;
}

void MidiTrack::Clear() {
    MidiFree(m_pszName);
    m_pszName = nullptr;
    m_ShortEvents.RemoveAll();
    for (int i = 0; i < m_SysExEvents.Count(); ++i)
        MidiFree(m_SysExEvents.ItemAt(i)->lpData);
    m_SysExEvents.RemoveAll();
    for (int i = 0; i < m_MetaEvents.Count(); ++i)
        MidiFree(m_MetaEvents.ItemAt(i)->lpData);
    m_MetaEvents.RemoveAll();
}
