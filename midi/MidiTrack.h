// One track chunk of a Standard MIDI File, its events sorted by kind into three lists.
#pragma once

#include <cstdint>

#include "GArray.h"
#include "GFile.h"
#include "MidiEvents.h"

class MidiTrack {
public:
    MidiTrack() = default;
    MidiTrack(const MidiTrack&) = delete;
    MidiTrack& operator=(const MidiTrack&) = delete;
    virtual ~MidiTrack() { Clear(); }

    int Read(GFile& file); // 0 success, 1 failure
    int ReadSysEx(GFile& file, std::uint32_t tick, std::uint8_t status);
    int ReadMeta(GFile& file, std::uint32_t tick);
    void UpdateChannelUse();
    int SetName(const std::uint8_t* data, std::uint16_t length); // 1 when the heap is exhausted
    void Clear();

    char m_ChunkId[4] = {};
    std::uint32_t m_dwChunkLength = 0;
    char* m_pszName = nullptr;
    std::uint32_t m_dwEndTick = 0;
    std::uint16_t m_wPort = 0;
    std::int16_t m_nMainChannel = -1;
    std::uint8_t m_bChannelUsed[16] = {};
    GArray<_MIDI_ShortEvent> m_ShortEvents;
    GArray<_MIDI_SysExEvent> m_SysExEvents;
    GArray<_MIDI_MetaEvent> m_MetaEvents;
};
