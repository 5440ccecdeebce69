// A slow, literal second reader of the file format for differential fuzzing: the input bytes in
// memory, one event at a time, every rule of the track reader, the tempo map and the time base
// written out step by step with nothing shared with the player's reader. The harness loads
// each input with both and stops on the first field where they disagree, so a fast path or a
// buffering change that reads a broken file differently is caught, not only one that crashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reference {

struct ShortEvent {
    std::uint32_t tick, time, msg;
};

struct SysEx {
    std::uint32_t tick, time;
    std::vector<std::uint8_t> bytes; // the complete message as stored (F0 first)
};

struct Meta {
    std::uint32_t tick;
    std::uint8_t type;
    std::vector<std::uint8_t> data; // the whole declared length
};

struct Track {
    std::uint32_t chunkLength = 0;
    std::uint32_t endTick = 0;
    std::optional<std::string> name;
    std::uint16_t port = 0;
    int mainChannel = -1;
    std::uint8_t channelUsed[16] = {};
    std::vector<ShortEvent> shorts;
    std::vector<SysEx> sysex;
    std::vector<Meta> meta;
};

struct Tempo {
    std::uint32_t tick, time, tempo;
};

struct TimeSig {
    std::uint32_t tick;
    std::uint16_t numerator, denominator;
    std::uint32_t ticksPerMeasure;
};

struct Song {
    int result = 0;
    std::uint32_t headerLength = 0;
    std::uint16_t format = 0, tracksDeclared = 0, division = 0;
    std::vector<Track> tracks;
    std::vector<Tempo> tempos;
    std::vector<TimeSig> timeSigs;
    std::uint32_t songTicks = 0, songTime = 0;
    std::uint32_t channelFlags[16] = {};
};

Song Read(const std::uint8_t* data, std::size_t size);

} // namespace reference
