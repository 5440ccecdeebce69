// The plain event records of a track and of the file model. Ticks are absolute and in the
// file's division; times are absolute milliseconds at the file's own tempo.
#pragma once

#include <cstdint>

// One channel message, packed ready to send: status in bits 0-7, first data byte in
// bits 8-15, second in bits 16-23.
struct _MIDI_ShortEvent {
    std::uint32_t dwTick;
    std::uint32_t dwTime;
    std::uint32_t dwMsg;
};

// One complete system-exclusive message (first byte 0xF0), owned by its track.
struct _MIDI_SysExEvent {
    std::uint32_t dwTick;
    std::uint32_t dwTime;
    std::uint32_t dwLength;
    std::uint8_t* lpData;
};

// One meta event other than end-of-track, with its data bytes as in the file.
struct _MIDI_MetaEvent {
    std::uint32_t dwTick;
    std::uint16_t wType;
    std::uint16_t wLength;
    std::uint8_t* lpData;
};

struct _MIDI_Tempo {
    std::uint32_t dwTick;
    std::uint32_t dwTime;
    std::uint32_t dwTempo; // microseconds per quarter note
};

struct _MIDI_TimeSig {
    std::uint32_t dwTick;
    std::uint16_t wNumerator;
    std::uint16_t wDenominator;
    std::uint32_t dwTicksPerMeasure;
};

inline constexpr std::uint8_t kMetaTrackName = 0x03;
inline constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
inline constexpr std::uint8_t kMetaSetTempo = 0x51;
inline constexpr std::uint8_t kMetaTimeSignature = 0x58;
