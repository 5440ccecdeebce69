// The in-memory model of one Standard MIDI File and the reader that builds it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "GArray.h"
#include "GFile.h"
#include "MidiEvents.h"
#include "MidiTrack.h"

inline constexpr std::uint32_t kChannelMelody = 0x1;
inline constexpr std::uint32_t kChannelRhythm = 0x2;

class MidiFile {
public:
    MidiFile() = default;
    MidiFile(const MidiFile&) = delete;
    MidiFile& operator=(const MidiFile&) = delete;
    virtual ~MidiFile() { Clear(); }

    int Load(const std::filesystem::path& path); // 0 success, 1 failure
    int Parse(GFile& file);
    int EnterRiffData();
    int ReadHeader();
    void ReadTracks();
    bool SkipOtherChunks();
    void CollectMetaEvents();
    void AddTempo(const std::uint8_t* data, std::uint16_t length, std::uint32_t tick);
    void AddTimeSig(const std::uint8_t* data, std::uint32_t tick);
    void MarkMelodyChannels();
    static bool IsMelodyName(const char* name);
    void MarkRhythmChannels();
    void Clear();

    // A division with the high bit set counts ticks in frames of SMPTE time code rather than
    // in quarter notes: its high byte is minus the frame rate (-24, -25, -29 for the 29.97 of
    // drop-frame code, -30), its low byte the ticks per frame. Such ticks last a fixed time and
    // tempo changes do not move them.
    bool IsSmpteDivision() const { return (m_wDivision & 0x8000) != 0; }
    // Frames in 1000 seconds, so that 29.97 stays whole. A high byte other than the four
    // standard rates is taken as that many frames per second (1 to 128).
    std::uint32_t SmpteFramesPerThousandSeconds() const;
    std::uint32_t SmpteTicksPerFrame() const { return m_wDivision & 0xFFu; }

    // Time base: ticks to milliseconds through the tempo map.
    void AddDefaultTempo();
    std::uint32_t TickToTime(std::uint32_t tick) const;
    void ComputeTempoTimes();
    void ComputeEventTimes();
    void ComputeLength();

    MidiTrack* TrackAt(int i) const { return static_cast<MidiTrack*>(m_Tracks.ItemAt(i)); }

    GFile* m_pReader = nullptr;
    int m_nError = 0;
    char m_ChunkId[4] = {};
    std::uint32_t m_dwChunkLength = 0;
    std::uint16_t m_wFormat = 0;
    std::uint16_t m_wTracks = 0;
    std::uint16_t m_wDivision = 0;
    std::uint32_t m_dwSongTime = 0;
    std::uint32_t m_dwSongTicks = 0;
    std::uint32_t m_dwChannelFlags[16] = {};
    GPtrArray m_Tracks;
    GArray<_MIDI_Tempo> m_Tempos;
    GArray<_MIDI_TimeSig> m_TimeSigs;
};
