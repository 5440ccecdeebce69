/*
 * Encodes MIDI events into one byte buffer per track, then writes a header and each buffer as a
 * chunk. Deltas count from the previous event, so calls must come in time order. Each event
 * advances the tick and writes its delta through VarLen, and m_running carries the last channel
 * status between calls. WriteSmf copies the buffers as they stand, so EndOfTrack has to be the
 * last call on each track.
 */
#include "SmfWriter.h"

#include <fstream>

// Splits the value into 7-bit groups, lowest first, and emits them highest first with the top bit
// set on all but the last: 960 becomes 0x87 0x40. Zero still yields one byte, and five groups
// cover all 32 bits.
void SmfTrackWriter::VarLen(std::uint32_t value) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = std::uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        m_bytes.push_back(std::uint8_t(groups[--n] | 0x80));
    m_bytes.push_back(groups[0]);
}

void SmfTrackWriter::Channel(std::uint32_t delta, std::uint8_t status, std::uint8_t data1,
                             std::uint8_t data2) {
    m_tick += delta;
    VarLen(delta);
    // m_running starts at 0, which is no channel status, so the first message always writes its
    // status byte.
    if (status != m_running) m_bytes.push_back(status);
    m_running = status;
    m_bytes.push_back(data1);
    const std::uint8_t kind = status & 0xF0;
    // Program change and channel pressure have one data byte, so data2 is dropped for them.
    if (kind != 0xC0 && kind != 0xD0) m_bytes.push_back(data2);
    ++m_channelEvents;
    if (kind == 0x80 || kind == 0x90) ++m_noteEvents;
}

void SmfTrackWriter::Meta(std::uint32_t delta, std::uint8_t type, const std::uint8_t* data,
                          std::uint32_t length) {
    m_tick += delta;
    VarLen(delta);
    m_bytes.push_back(0xFF);
    m_bytes.push_back(type);
    VarLen(length);
    m_bytes.insert(m_bytes.end(), data, data + length);
    // Meta and system-exclusive events cancel running status in the file format.
    m_running = 0;
}

void SmfTrackWriter::Text(std::uint32_t delta, std::uint8_t type, std::string_view text) {
    Meta(delta, type, reinterpret_cast<const std::uint8_t*>(text.data()),
         std::uint32_t(text.size()));
}

void SmfTrackWriter::Tempo(std::uint32_t delta, std::uint32_t microsecondsPerQuarter) {
    // The tempo is a 24-bit big-endian number: 500000 is stored as 07 A1 20.
    const std::uint8_t data[3] = {std::uint8_t(microsecondsPerQuarter >> 16),
                                  std::uint8_t(microsecondsPerQuarter >> 8),
                                  std::uint8_t(microsecondsPerQuarter)};
    Meta(delta, 0x51, data, 3);
}

void SmfTrackWriter::TimeSignature(std::uint32_t delta, std::uint8_t numerator,
                                   std::uint8_t exponent) {
    const std::uint8_t data[4] = {numerator, exponent, 24, 8};
    Meta(delta, 0x58, data, 4);
}

void SmfTrackWriter::SysEx(std::uint32_t delta, const std::uint8_t* data, std::uint32_t length) {
    m_tick += delta;
    VarLen(delta);
    m_bytes.push_back(0xF0);
    VarLen(length);
    m_bytes.insert(m_bytes.end(), data, data + length);
    m_running = 0;
}

void SmfTrackWriter::EndOfTrack(std::uint32_t delta) {
    Meta(delta, 0x2F, nullptr, 0);
}

namespace {
// Shifting out the bytes gives big-endian order whatever the host's own order is.
void PutBe32(std::ofstream& out, std::uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.write(b, 4);
}
void PutBe16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {char(v >> 8), char(v)};
    out.write(b, 2);
}
} // namespace

bool WriteSmf(const std::filesystem::path& path, std::uint16_t division,
              const std::vector<SmfTrackWriter>& tracks, SmfSummary& summary) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write("MThd", 4);
    // The header body is three 16-bit fields, 6 bytes; with the tag and this length that makes the
    // 14 counted below.
    PutBe32(out, 6);
    PutBe16(out, 1);
    PutBe16(out, std::uint16_t(tracks.size()));
    PutBe16(out, division);
    // Reset only once the file is open, so a failed open leaves the caller's summary untouched.
    summary = SmfSummary{};
    summary.bytes = 14;
    summary.tracks = int(tracks.size());
    for (const SmfTrackWriter& track : tracks) {
        out.write("MTrk", 4);
        PutBe32(out, std::uint32_t(track.Bytes().size()));
        out.write(reinterpret_cast<const char*>(track.Bytes().data()),
                  std::streamsize(track.Bytes().size()));
        // The 8 covers the chunk's tag and length field.
        summary.bytes += 8 + track.Bytes().size();
        summary.channelEvents += track.ChannelEvents();
        summary.noteEvents += track.NoteEvents();
        if (track.EndTick() > summary.endTick) summary.endTick = track.EndTick();
    }
    out.flush();
    // A stream keeps its error state, so this one check after the flush also catches an earlier
    // failed write.
    return bool(out);
}
