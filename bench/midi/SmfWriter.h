// Writes Standard MIDI Files for the benchmarks: one byte buffer per track, with running
// status used wherever the status repeats, as real writers do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

class SmfTrackWriter {
public:
    // Channel message; the status byte is left out when it repeats the previous one.
    void Channel(std::uint32_t delta, std::uint8_t status, std::uint8_t data1,
                 std::uint8_t data2 = 0);
    void Meta(std::uint32_t delta, std::uint8_t type, const std::uint8_t* data,
              std::uint32_t length);
    void Text(std::uint32_t delta, std::uint8_t type, std::string_view text);
    void Tempo(std::uint32_t delta, std::uint32_t microsecondsPerQuarter);
    void TimeSignature(std::uint32_t delta, std::uint8_t numerator, std::uint8_t exponent);
    // data holds the bytes after the 0xF0 status, closing 0xF7 included.
    void SysEx(std::uint32_t delta, const std::uint8_t* data, std::uint32_t length);
    void EndOfTrack(std::uint32_t delta);

    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::uint64_t ChannelEvents() const { return m_channelEvents; }
    std::uint64_t NoteEvents() const { return m_noteEvents; }
    std::uint32_t EndTick() const { return m_tick; }

private:
    void VarLen(std::uint32_t value);

    std::vector<std::uint8_t> m_bytes;
    std::uint8_t m_running = 0;
    std::uint32_t m_tick = 0;
    std::uint64_t m_channelEvents = 0;
    std::uint64_t m_noteEvents = 0;
};

struct SmfSummary {
    std::uint64_t bytes = 0;
    std::uint64_t channelEvents = 0;
    std::uint64_t noteEvents = 0;
    std::uint32_t endTick = 0; // largest end tick of all tracks
    int tracks = 0;
};

// Writes a format 1 file; false when the file cannot be written.
bool WriteSmf(const std::filesystem::path& path, std::uint16_t division,
              const std::vector<SmfTrackWriter>& tracks, SmfSummary& summary);
