// A second, deliberately plain reading of a Standard MIDI File: the whole file in memory, walked
// with an index, sharing no code with the player's reader. The real-song tests hold the
// player's model against it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace smfref {

struct ChannelEvent {
    std::uint32_t tick;
    std::uint32_t msg; // status | data1 << 8 | data2 << 16, as the player packs it
};

struct SysEx {
    std::uint32_t tick;
    std::vector<std::uint8_t> bytes; // complete message: F0 ... (F7 appended for F7 packets)
};

struct Meta {
    std::uint32_t tick;
    std::uint8_t type;
    std::vector<std::uint8_t> data;
};

struct Track {
    std::vector<ChannelEvent> channel;
    std::vector<SysEx> sysex;
    std::vector<Meta> meta; // without end-of-track and without empty ones
    std::uint32_t endTick = 0;
    std::optional<std::string> name; // the last track-name event, cut at a zero byte
    int noteOns = 0;                 // status 9n, any velocity
};

struct Tempo {
    std::uint32_t tick;
    std::uint32_t usPerQuarter;
};

struct TimeSig {
    std::uint32_t tick;
    int numerator;
    int denominator; // the note value itself (4 for a quarter), not the exponent
};

struct Song {
    int format = 0;
    int tracksDeclared = 0;
    int division = 0;
    std::vector<Track> tracks;
    std::vector<Tempo>
        tempoMap; // merged as the player merges: later ticks only, same tick replaces
    std::vector<TimeSig> timeSigs;
    std::uint32_t lastEndTick = 0;
};

// Throws std::runtime_error on anything a well-formed file would not contain.
Song Read(const std::filesystem::path& path);

// Milliseconds at `tick`, exact (no rounding anywhere), through the song's tempo map.
long double ExactMs(const Song& song, std::uint32_t tick);

// Milliseconds at `tick` as the player defines them, in integer arithmetic: each tempo segment
// starts from the whole milliseconds of the one before, and the time inside a segment is
// rounded to the nearest millisecond, halves upward.
std::uint32_t RoundedMs(const Song& song, std::uint32_t tick);

// Number of tempo-map entries whose tick lies at or before `tick`.
int SegmentsUpTo(const Song& song, std::uint32_t tick);

} // namespace smfref
