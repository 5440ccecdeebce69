/*
 * Turns a MIDI file into a Song and computes times from it, as the yardstick for the player's
 * reader. Read loads all bytes into a Cursor, checks the header, lets ReadTrack decode each track
 * chunk into event lists with absolute ticks, then goes through the tracks in order to build the
 * tempo map and the time signatures. The timing functions work on the finished Song alone and rely
 * on its tempo map starting at tick 0. Malformed input ends in an exception, not in a partial
 * result.
 */
#include "SmfReference.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace smfref {
namespace {

class Cursor {
public:
    explicit Cursor(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    std::size_t pos = 0;

    std::uint8_t Byte() {
        if (pos >= m_bytes.size()) throw std::runtime_error("unexpected end of file");
        return m_bytes[pos++];
    }
    std::uint32_t Big(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | Byte();
        return v;
    }
    // Each byte carries seven bits, high ones first, and a set top bit means another follows: 81
    // 48 gives 1 << 7 | 72 = 200.
    std::uint32_t VarLen() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = Byte();
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        throw std::runtime_error("variable-length quantity longer than four bytes");
    }
    std::vector<std::uint8_t> Take(std::uint32_t n) {
        if (n > m_bytes.size() - pos) throw std::runtime_error("block runs past the end");
        std::vector<std::uint8_t> out(m_bytes.begin() + std::ptrdiff_t(pos),
                                      m_bytes.begin() + std::ptrdiff_t(pos + n));
        pos += n;
        return out;
    }
    // Only looks ahead; the position stays put, so callers step over the four bytes themselves.
    bool Tag(const char* tag) {
        if (m_bytes.size() - pos < 4) return false;
        return std::equal(tag, tag + 4, m_bytes.begin() + std::ptrdiff_t(pos));
    }

private:
    std::vector<std::uint8_t> m_bytes;
};

Track ReadTrack(Cursor& in) {
    if (!in.Tag("MTrk")) throw std::runtime_error("track chunk expected");
    in.pos += 4;
    const std::uint32_t length = in.Big(4);
    const std::size_t end = in.pos + length;
    Track track;
    std::uint32_t tick = 0;
    std::uint8_t running = 0;
    while (in.pos < end) {
        tick += in.VarLen();
        // Updated for every event, including the end-of-track event that is not stored, so
        // trailing silence counts towards the track's length.
        track.endTick = tick;
        std::uint8_t status = in.Byte();
        // With running status the byte just read is already the first data byte, so it is put back
        // and the previous status used again.
        if (status < 0x80) {
            if (running == 0) throw std::runtime_error("data byte without status");
            status = running;
            --in.pos;
        }
        running = status;
        if (status < 0xF0) {
            const int kind = status >> 4;
            const std::uint32_t d1 = in.Byte();
            // Program change (Cn) and channel pressure (Dn) have a single data byte; reading a
            // second would swallow the next delta time.
            const std::uint32_t d2 = (kind == 0xC || kind == 0xD) ? 0 : in.Byte();
            // The bytes 90 3C 40 are packed as 0x00403C90.
            track.channel.push_back({tick, status | d1 << 8 | d2 << 16});
            if (kind == 0x9) ++track.noteOns;
        } else if (status == 0xF0 || status == 0xF7) {
            SysEx s{tick, {0xF0}};
            const auto payload = in.Take(in.VarLen());
            s.bytes.insert(s.bytes.end(), payload.begin(), payload.end());
            if (status == 0xF7) s.bytes.push_back(0xF7);
            track.sysex.push_back(std::move(s));
        } else if (status == 0xFF) {
            const std::uint8_t type = in.Byte();
            auto data = in.Take(in.VarLen());
            // A name event without data is dropped here as well, so it does not replace an earlier
            // name.
            if (type == 0x2F || data.empty()) continue;
            if (type == 0x03) {
                std::string name;
                for (std::uint8_t c : data) {
                    if (c == 0) break;
                    name.push_back(char(c));
                }
                track.name = name;
            }
            track.meta.push_back({tick, type, std::move(data)});
        } else {
            throw std::runtime_error("undefined status byte");
        }
    }
    // The loop ends at or beyond the chunk's end; only an exact hit means that the events and the
    // declared length agree.
    if (in.pos != end) throw std::runtime_error("last event runs past the chunk");
    return track;
}

} // namespace

Song Read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path.string());
    Cursor in(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {}));

    if (!in.Tag("MThd")) in.pos = 128; // MacBinary prefix
    if (!in.Tag("MThd")) throw std::runtime_error("no header chunk");
    in.pos += 4;
    if (in.Big(4) != 6) throw std::runtime_error("header length is not 6");
    Song song;
    song.format = int(in.Big(2));
    song.tracksDeclared = int(in.Big(2));
    song.division = int(in.Big(2));

    for (int t = 0; t < song.tracksDeclared; ++t) {
        // Chunks of kinds other than tracks are skipped, wherever they stand.
        while (!in.Tag("MTrk")) {
            // If a declared track is missing, this runs into the end of the data and Big throws,
            // so the search cannot go on forever.
            in.pos += 4;
            in.Take(in.Big(4));
        }
        song.tracks.push_back(ReadTrack(in));
    }

    for (const Track& track : song.tracks) {
        if (track.endTick > song.lastEndTick) song.lastEndTick = track.endTick;
        for (const Meta& m : track.meta) {
            if (m.type == 0x51) {
                std::uint32_t value = 0;
                for (std::uint8_t b : m.data)
                    value = value << 8 | b;
                // Tracks are merged one after another, so a later track can only extend the map or
                // replace its last entry; a tempo at an earlier tick is dropped.
                if (song.tempoMap.empty() || m.tick > song.tempoMap.back().tick)
                    song.tempoMap.push_back({m.tick, value});
                else if (m.tick == song.tempoMap.back().tick)
                    song.tempoMap.back().usPerQuarter = value;
            } else if (m.type == 0x58 && m.data.size() >= 2) {
                // The file stores the denominator as a power of two: 3 stands for 8.
                song.timeSigs.push_back({m.tick, m.data[0], 1 << m.data[1]});
            }
        }
    }
    // 500000 microseconds per quarter is the MIDI default of 120 beats per minute. The entry at
    // tick 0 also gives the timing functions a segment for every tick.
    if (song.tempoMap.empty() || song.tempoMap.front().tick != 0)
        song.tempoMap.insert(song.tempoMap.begin(), Tempo{0, 500000});
    return song;
}

long double ExactMs(const Song& song, std::uint32_t tick) {
    long double ms = 0;
    for (std::size_t i = 0; i < song.tempoMap.size() && song.tempoMap[i].tick <= tick; ++i) {
        // A segment ends at the next tempo change or, in the last one, at the tick asked for. At a
        // division of 192 and the default tempo, 96 ticks make 250 ms.
        const std::uint32_t segmentEnd =
            (i + 1 < song.tempoMap.size() && song.tempoMap[i + 1].tick <= tick)
                ? song.tempoMap[i + 1].tick
                : tick;
        ms += (long double)(segmentEnd - song.tempoMap[i].tick) * song.tempoMap[i].usPerQuarter /
              (1000.0L * song.division);
    }
    return ms;
}

std::uint32_t RoundedMs(const Song& song, std::uint32_t tick) {
    const std::uint64_t perQuarter = 1000ull * std::uint64_t(song.division);
    // Elapsed ticks below 2^32 and tempos of at most three bytes keep the products in 64 bits.
    auto segment = [perQuarter](std::uint64_t ticks, std::uint64_t tempo) {
        // Adding half the divisor before dividing rounds to nearest. One tick at 500000 and a
        // division of 192 is 2.604 ms: (1000000 + 192000) / 384000 gives 3.
        return (2 * ticks * tempo + perQuarter) / (2 * perQuarter);
    };
    std::uint64_t start = 0;
    std::size_t i = 0;
    // Leaves i at the entry in force at the tick, which the return statement uses for the
    // remaining ticks.
    for (; i + 1 < song.tempoMap.size() && song.tempoMap[i + 1].tick <= tick; ++i)
        start += segment(song.tempoMap[i + 1].tick - song.tempoMap[i].tick,
                         song.tempoMap[i].usPerQuarter);
    return std::uint32_t(start +
                         segment(tick - song.tempoMap[i].tick, song.tempoMap[i].usPerQuarter));
}

int SegmentsUpTo(const Song& song, std::uint32_t tick) {
    int n = 0;
    for (const Tempo& t : song.tempoMap)
        n += t.tick <= tick;
    return n;
}

} // namespace smfref
