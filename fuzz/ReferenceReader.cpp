#include "ReferenceReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace reference {
namespace {

// The bytes of the file with the reading rules of the player's buffered file: a read delivers
// what is there and leaves the rest of the destination alone; a variable-length quantity runs
// on for as many bytes as have bit 7 set.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::size_t pos = 0;

    std::size_t Read(std::uint8_t* dst, std::size_t n) {
        std::size_t k = 0;
        while (k < n && pos < m_size)
            dst[k++] = m_data[pos++];
        return k;
    }
    bool Byte(std::uint8_t& b) { return Read(&b, 1) == 1; }
    std::uint32_t VarLen(int& count) {
        count = 0;
        std::uint32_t value = 0;
        std::uint8_t b = 0;
        do {
            if (!Byte(b)) return value;
            ++count;
            value = (value << 7) | (b & 0x7Fu);
        } while (b & 0x80);
        return value;
    }
    std::size_t Remaining() const { return pos < m_size ? m_size - pos : 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

std::uint32_t Big(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

void SetName(Track& track, const std::vector<std::uint8_t>& data) {
    const std::size_t length = data.size() & 0xFFFF; // the meta record keeps 16 bits of it
    track.name.reset();
    if (length == 0) return;
    std::string name;
    for (std::size_t i = 0; i < length && data[i] != 0; ++i)
        name.push_back(char(data[i]));
    track.name = name;
    if (length < 4) return;
    char head[5] = {};
    std::memcpy(head, data.data(), 4);
    unsigned int number = 0;
    if (std::sscanf(head, "%x", &number) == 1 && (number & 0xFF) >= 16) track.port = 1;
}

void UpdateChannelUse(Track& track) {
    track.mainChannel = -1;
    int counter[16] = {};
    int best = 0;
    for (const ShortEvent& e : track.shorts) {
        if ((e.msg & 0xF0) != 0x90) continue;
        const int c = e.msg & 0x0F;
        if (++counter[c] > best) {
            best = counter[c];
            track.mainChannel = c;
        }
        track.channelUsed[c] = 1;
    }
}

// 0 when the chunk was read, 1 when the track fails.
int ReadTrack(Bytes& in, Track& track) {
    std::uint8_t tag[4] = {}, length[4] = {};
    in.Read(tag, 4);
    in.Read(length, 4);
    if (std::memcmp(tag, "MTrk", 4) != 0) return 1;
    track.chunkLength = Big(length, 4);

    int result = 0;
    std::uint8_t running = 0;
    std::uint32_t consumed = 0, tick = 0;
    while (track.chunkLength != 0) {
        int deltaBytes = 0;
        tick += in.VarLen(deltaBytes);
        consumed += std::uint32_t(deltaBytes);
        track.endTick = tick;
        const std::size_t mark = in.pos;

        std::uint8_t status = 0;
        if (!in.Byte(status)) {
            result = 1;
            break;
        }
        if (status < 0x80) {
            status = running;
            --in.pos;
        }
        running = status;
        if (status < 0x80) {
            result = 1;
            break;
        }
        if (status < 0xF0) {
            std::uint8_t d1 = 0, d2 = 0;
            in.Byte(d1);
            if ((status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0) in.Byte(d2);
            track.shorts.push_back({tick, 0, std::uint32_t(status | d1 << 8 | d2 << 16)});
        } else if (status == 0xF0 || status == 0xF7) {
            int n = 0;
            const std::uint32_t declared = in.VarLen(n);
            // A declared length beyond the end of the file is a truncated file.
            if (declared > in.Remaining()) {
                result = 1;
                break;
            }
            SysEx s{tick, 0, std::vector<std::uint8_t>(declared + 1, 0)};
            s.bytes[0] = 0xF0;
            in.Read(s.bytes.data() + 1, declared);
            if (status == 0xF7) s.bytes.push_back(0xF7);
            track.sysex.push_back(std::move(s));
        } else if (status == 0xFF) {
            std::uint8_t type = 0;
            in.Byte(type);
            int n = 0;
            const std::uint32_t declared = in.VarLen(n);
            if (type != 0x2F && declared != 0) {
                if (declared > in.Remaining()) {
                    result = 1;
                    break;
                }
                Meta m{tick, type, std::vector<std::uint8_t>(declared)};
                in.Read(m.data.data(), declared);
                track.meta.push_back(std::move(m));
            }
        } else {
            result = 1;
            break;
        }
        consumed += std::uint32_t(in.pos - mark);
        if (consumed >= track.chunkLength) break;
    }
    UpdateChannelUse(track);
    return result;
}

// Milliseconds `ticks` after a point at `earlier` ms, evaluated in doubles as the time base is
// defined; without a division time stands still. In SMPTE time (the division's high bit set)
// a tick is 1/(frames per second x ticks per frame) of a second whatever the tempo, the rate
// byte -29 meaning 29.97 frames per second.
std::uint32_t TimeAfter(std::uint32_t ticks, std::uint32_t tempo, std::uint16_t division,
                        std::uint32_t earlier) {
    double perTick = double(tempo), divisor = double(std::uint32_t(division) * 1000u);
    if (division & 0x8000) {
        const int fps = -int(std::int8_t(division >> 8));
        perTick = 1e6;
        divisor = double(fps == 29 ? 29970u : std::uint32_t(fps) * 1000u) * double(division & 0xFF);
    }
    if (divisor == 0) return earlier;
    const double q = double(ticks) * perTick / divisor;
    return std::uint32_t(std::int64_t(q + (double(earlier) + 0.5)));
}

std::uint32_t TickToTime(const Song& song, std::uint32_t tick) {
    if (song.tempos.empty()) return 0;
    std::size_t i = song.tempos.size() - 1;
    while (i > 0 && song.tempos[i].tick > tick)
        --i;
    const Tempo& t = song.tempos[i];
    return TimeAfter(tick - t.tick, t.tempo, song.division, t.time);
}

bool IsMelodyName(const std::string& name) {
    if (name.empty()) return false;
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (const char* keyword : {"VOCAL", "MELO"}) {
        const std::size_t at = upper.find(keyword);
        if (at == std::string::npos) continue;
        if (std::none_of(upper.begin(), upper.begin() + std::ptrdiff_t(at),
                         [](char c) { return c >= 'A' && c <= 'Z'; }))
            return true;
    }
    return false;
}

std::uint32_t Little32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// A RIFF file of form "RMID": the bytes of its top-level "data" chunk are the whole MIDI file.
// False for any other RIFF file, one without a data chunk, or one whose sizes run past the
// container or the file. Chunks before the data chunk are stepped over with their pad byte.
bool RiffMidiData(const std::uint8_t*& data, std::size_t& size) {
    if (size < 12 || std::memcmp(data + 8, "RMID", 4) != 0) return false;
    const std::uint64_t container = Little32(data + 4);
    if (container < 4 || 8 + container > size) return false;
    const std::uint64_t end = 8 + container;
    std::uint64_t at = 12;
    while (at + 8 <= end) {
        const std::uint64_t length = Little32(data + at + 4);
        if (at + 8 + length > end) return false;
        if (std::memcmp(data + at, "data", 4) == 0) {
            data += at + 8;
            size = std::size_t(length);
            return true;
        }
        at += 8 + length + (length % 2);
    }
    return false;
}

} // namespace

Song Read(const std::uint8_t* data, std::size_t size) {
    Song song;
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0 && !RiffMidiData(data, size)) {
        song.result = 1;
        return song;
    }
    Bytes in(data, size);

    // Header: fourteen bytes at offset 0, else at 128 (a MacBinary prefix). Bytes the file
    // does not have keep what the first attempt left in the fields.
    std::uint8_t header[14] = {};
    in.Read(header, sizeof header);
    if (std::memcmp(header, "MThd", 4) != 0) {
        in.pos = 128;
        in.Read(header, sizeof header);
        if (std::memcmp(header, "MThd", 4) != 0) {
            song.result = 1;
            return song;
        }
    }
    song.headerLength = Big(header + 4, 4);
    song.format = std::uint16_t(Big(header + 8, 2));
    song.tracksDeclared = std::uint16_t(Big(header + 10, 2));
    song.division = std::uint16_t(Big(header + 12, 2));

    for (unsigned i = 0; i < song.tracksDeclared; ++i) {
        // Chunks of other kinds (four printable ASCII characters, not "MTrk") are passed over;
        // one that claims more than the rest of the file fails the song.
        while (in.Remaining() >= 8 && std::memcmp(data + in.pos, "MTrk", 4) != 0 &&
               std::all_of(data + in.pos, data + in.pos + 4,
                           [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; })) {
            const std::uint32_t length = Big(data + in.pos + 4, 4);
            in.pos += 8;
            if (length > in.Remaining()) {
                song.result = 1;
                return song;
            }
            in.pos += length;
        }
        Track track;
        if (ReadTrack(in, track) != 0) {
            song.result = 1;
            return song;
        }
        song.tracks.push_back(std::move(track));
    }

    for (Track& track : song.tracks) {
        for (const Meta& m : track.meta) {
            const std::size_t length = m.data.size() & 0xFFFF;
            if (m.type == 0x03) {
                SetName(track, m.data);
            } else if (m.type == 0x51) {
                std::uint32_t value = 0;
                for (std::size_t i = 0; i < length; ++i)
                    value = (value << 8) | m.data[i];
                // Later ticks extend the map; the same tick replaces; earlier ones are dropped.
                if (song.tempos.empty() || m.tick > song.tempos.back().tick)
                    song.tempos.push_back({m.tick, 0, value});
                else if (m.tick == song.tempos.back().tick)
                    song.tempos.back().tempo = value;
            } else if (m.type == 0x58 && length >= 2) {
                const std::uint16_t numerator = m.data[0];
                const std::uint16_t denominator =
                    m.data[1] < 8 ? std::uint16_t(1u << m.data[1]) : std::uint16_t(0);
                // SMPTE ticks are frames, not quarter notes: no measure.
                const std::uint32_t perMeasure =
                    denominator && !(song.division & 0x8000)
                        ? std::uint32_t(int(song.division) * numerator * 4 / denominator)
                        : 0;
                song.timeSigs.push_back({m.tick, numerator, denominator, perMeasure});
            }
        }
    }

    if (song.tempos.empty() || song.tempos.front().tick != 0)
        song.tempos.insert(song.tempos.begin(), Tempo{0, 0, 500000});
    for (std::size_t i = 1; i < song.tempos.size(); ++i) {
        const Tempo& prev = song.tempos[i - 1];
        song.tempos[i].time =
            TimeAfter(song.tempos[i].tick - prev.tick, prev.tempo, song.division, prev.time);
    }
    for (Track& track : song.tracks) {
        for (ShortEvent& e : track.shorts)
            e.time = TickToTime(song, e.tick);
        for (SysEx& e : track.sysex)
            e.time = TickToTime(song, e.tick);
    }

    for (const Track& track : song.tracks)
        song.songTicks = std::max(song.songTicks, track.endTick);
    for (std::size_t i = song.timeSigs.size(); i-- > 0;) {
        const TimeSig& sig = song.timeSigs[i];
        if (sig.tick > song.songTicks) continue;
        // A signature with no whole measure leaves the length at the last event.
        const std::uint32_t m = sig.ticksPerMeasure;
        if (m != 0) song.songTicks = sig.tick + m * ((m + song.songTicks - sig.tick - 1) / m + 1);
        break;
    }
    song.songTime = TickToTime(song, song.songTicks);

    for (const Track& track : song.tracks)
        if (track.name && track.mainChannel >= 0 && IsMelodyName(*track.name))
            song.channelFlags[track.mainChannel] |= 1;
    song.channelFlags[9] |= 2;
    for (const Track& track : song.tracks) {
        for (const SysEx& s : track.sysex) {
            const auto& d = s.bytes;
            if (d.size() < 10) continue;
            static constexpr std::uint8_t kGs[5] = {0x41, 0x10, 0x42, 0x12, 0x40};
            if (std::memcmp(d.data() + 1, kGs, 5) != 0 || d[7] != 0x15 || d[8] != 0x02 ||
                d[6] < 0x11 || d[6] > 0x1F)
                continue;
            song.channelFlags[d[6] < 0x1A ? d[6] - 0x11 : d[6] - 0x10] |= 2;
        }
    }
    return song;
}

} // namespace reference
