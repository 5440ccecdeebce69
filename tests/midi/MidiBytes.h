// Builds small Standard MIDI Files byte by byte for tests, and writes them to temporary files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes VarLen(std::uint32_t value) {
    Bytes out{std::uint8_t(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), std::uint8_t(0x80 | (value & 0x7F)));
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

inline Bytes Be16(std::uint16_t v) {
    return {std::uint8_t(v >> 8), std::uint8_t(v)};
}

inline Bytes Header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
    return Cat({{'M', 'T', 'h', 'd'}, Be32(6), Be16(format), Be16(tracks), Be16(division)});
}

// A track chunk around the given event bytes (delta-times included by the caller).
inline Bytes Track(const Bytes& events) {
    return Cat({{'M', 'T', 'r', 'k'}, Be32(events.size()), events});
}

// A track chunk whose events end with end-of-track.
inline Bytes TrackWithEnd(const Bytes& events) {
    return Track(Cat({events, {0x00, 0xFF, 0x2F, 0x00}}));
}

inline Bytes Meta(std::uint32_t delta, std::uint8_t type, const Bytes& data) {
    return Cat({VarLen(delta), {0xFF, type}, VarLen(std::uint32_t(data.size())), data});
}

inline Bytes TempoEvent(std::uint32_t delta, std::uint32_t tempo) {
    return Meta(delta, 0x51,
                {std::uint8_t(tempo >> 16), std::uint8_t(tempo >> 8), std::uint8_t(tempo)});
}

inline Bytes NameEvent(std::uint32_t delta, const std::string& name) {
    return Meta(delta, 0x03, Bytes(name.begin(), name.end()));
}

inline Bytes Event(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
    return Cat({VarLen(delta), Bytes(bytes)});
}

// A file in a per-process temporary folder, removed when the object goes.
class TempMidiFile {
public:
    explicit TempMidiFile(const Bytes& content);
    ~TempMidiFile();
    TempMidiFile(const TempMidiFile&) = delete;
    TempMidiFile& operator=(const TempMidiFile&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
