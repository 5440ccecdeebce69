/*
 * Builds complete Standard MIDI Files in memory, giving the same bytes for the same arguments. All
 * the generators but BeatSong collect events at absolute ticks in one TrackBuilder per track, in
 * whatever order their loops produce them; Song then has each track sorted and delta-encoded and
 * appends the chunks behind the header. BeatSong encodes its deltas directly, so it has to add
 * events in time order. Only the first track of a file gets the tempo event.
 */
#include "BenchSongs.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::uint16_t kDivision = 1000;
constexpr std::uint32_t kQuarterUs = 1'000'000; // with kDivision: one tick is one millisecond

// Collects the events of one track at absolute ticks, in any order, and writes them out sorted
// (events at the same tick keep the order they were added in).
class TrackBuilder {
public:
    void Add(std::uint32_t dwTick, std::initializer_list<std::uint8_t> bytes) {
        m_Events.push_back({dwTick, m_Events.size(), Bytes(bytes)});
    }

    Bytes Finish(bool bWithTempo) {
        // std::sort may reorder equal elements, so nOrder breaks the ties: a program change added
        // before a note-on at the same tick stays before it.
        std::sort(m_Events.begin(), m_Events.end(), [](const Timed& a, const Timed& b) {
            return a.dwTick != b.dwTick ? a.dwTick < b.dwTick : a.nOrder < b.nOrder;
        });
        Bytes data = bWithTempo ? TempoEvent(0, kQuarterUs) : Bytes{};
        std::uint32_t dwLast = 0;
        for (const Timed& e : m_Events) {
            // The subtraction is unsigned and would wrap on unsorted ticks. DenseSong at 200 notes
            // a second adds its first notes at ticks 0, 10, 5, 15; sorted, they leave with deltas
            // 0, 5, 5, 5.
            Append(data, VarLen(e.dwTick - dwLast));
            Append(data, e.bytes);
            dwLast = e.dwTick;
        }
        return TrackWithEnd(data);
    }

private:
    struct Timed {
        std::uint32_t dwTick;
        std::size_t nOrder;
        Bytes bytes;
    };

    static void Append(Bytes& out, const Bytes& part) {
        out.insert(out.end(), part.begin(), part.end());
    }

    std::vector<Timed> m_Events;
};

std::uint8_t Status(std::uint8_t kind, int nChannel) {
    // The mask keeps a large channel number out of the kind bits: FarAheadSong passes its track
    // number, and track 17 lands on channel 1.
    return std::uint8_t(kind | (nChannel & 0x0F));
}

// A universal "GM system on" message, as songs often carry.
void AddSysEx(TrackBuilder& track, std::uint32_t dwTick) {
    // 0x05 is the length the file format stores after F0; it counts the five bytes that follow,
    // the closing F7 included.
    track.Add(dwTick, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
}

Bytes Song(std::vector<TrackBuilder>& tracks) {
    Bytes out = Header(1, std::uint16_t(tracks.size()), kDivision);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Bytes chunk = tracks[i].Finish(i == 0);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

} // namespace

Bytes DenseSong(int nSeconds, int nChannels, int nNotesPerSecond) {
    std::vector<TrackBuilder> tracks(static_cast<std::size_t>(nChannels));
    for (int c = 0; c < nChannels; ++c) {
        TrackBuilder& track = tracks[std::size_t(c)];
        for (int s = 0; s < nSeconds * nNotesPerSecond; ++s) {
            // Multiplying before dividing keeps the rounding from adding up: at 64 notes a second,
            // note 1 falls at 15 ms, yet note 64 at exactly 1000, plus c.
            const std::uint32_t dwOn = std::uint32_t(s * 1000 / nNotesPerSecond + c);
            // Stays within 36 to 95; s = 10 on channel 3 gives 36 + 85 % 60 = 61.
            const std::uint8_t note = std::uint8_t(36 + (s * 7 + c * 5) % 60);
            if (s % (5 * nNotesPerSecond) == 0) {
                if (c == 0) AddSysEx(track, dwOn);
                track.Add(dwOn, {Status(0xC0, c), std::uint8_t((s / nNotesPerSecond + c) % 128)});
            }
            track.Add(dwOn, {Status(0x90, c), note, 96});
            track.Add(dwOn + 10, {Status(0x80, c), note, 64});
        }
    }
    return Song(tracks);
}

Bytes FarAheadSong(int nTracks, std::uint32_t dwAtMs) {
    std::vector<TrackBuilder> tracks(static_cast<std::size_t>(nTracks));
    for (int t = 0; t < nTracks; ++t) {
        TrackBuilder& track = tracks[std::size_t(t)];
        AddSysEx(track, dwAtMs);
        track.Add(dwAtMs, {Status(0x90, t), 60, 96});
        track.Add(dwAtMs + 100, {Status(0x80, t), 60, 0});
    }
    return Song(tracks);
}

Bytes DueEveryTickSong(int nTracks, int nSeconds) {
    std::vector<TrackBuilder> tracks(static_cast<std::size_t>(nTracks));
    for (int t = 0; t < nTracks; ++t) {
        TrackBuilder& track = tracks[std::size_t(t)];
        const int c = t % 16;
        // The step is the player's 20 ms tick. With t % 10 added, note-ons fall 0 to 9 ms into
        // each step and note-offs 10 to 19, so both stay inside it: track 13 has them at 3 and 13.
        for (std::uint32_t dwAt = 0; dwAt < std::uint32_t(nSeconds) * 1000; dwAt += 20) {
            const std::uint8_t note = std::uint8_t(40 + (dwAt / 20 + std::uint32_t(t)) % 48);
            track.Add(dwAt + std::uint32_t(t % 10), {Status(0x90, c), note, 96});
            track.Add(dwAt + 10 + std::uint32_t(t % 10), {Status(0x80, c), note, 0});
        }
    }
    return Song(tracks);
}

Bytes LongSong(int nTracks, int nSeconds) {
    std::vector<TrackBuilder> tracks(static_cast<std::size_t>(nTracks));
    for (int t = 0; t < nTracks; ++t) {
        TrackBuilder& track = tracks[std::size_t(t)];
        const int c = t % 16;
        const std::uint32_t dwEnd = std::uint32_t(nSeconds) * 1000;
        for (std::uint32_t dwAt = 0; dwAt < dwEnd; dwAt += 125) {
            // Spreads the tracks over the 125 ms slot: track 41 starts 123 ms in, track 42 wraps
            // to 1. The note-off 100 ms later still comes 25 ms before the track's next note.
            const std::uint32_t dwOn = dwAt + std::uint32_t(t * 3 % 125);
            const std::uint8_t note = std::uint8_t(30 + (dwAt / 125 * 5 + std::uint32_t(t)) % 70);
            // These tests use dwAt, not the shifted dwOn; 10'000, 5000 and 1000 are multiples of
            // the 125 ms step, so the loop hits each of them exactly.
            if (dwAt % 10'000 == 0 && t == 0) AddSysEx(track, dwOn);
            if (dwAt % 5000 == 0)
                track.Add(dwOn,
                          {Status(0xC0, c), std::uint8_t((dwAt / 5000 + std::uint32_t(t)) % 128)});
            if (dwAt % 1000 == 0) track.Add(dwOn, {Status(0xB0, c), 10, std::uint8_t(t * 2 % 128)});
            track.Add(dwOn, {Status(0x90, c), note, 90});
            track.Add(dwOn + 100, {Status(0x80, c), note, 0});
        }
    }
    return Song(tracks);
}

Bytes BeatSong(int nTracks, int nMinutes) {
    constexpr std::uint32_t kBeatMs = 500; // 120 beats a minute
    const std::uint32_t dwEnd = std::uint32_t(nMinutes) * 60'000;
    Bytes out = Header(1, std::uint16_t(nTracks), kDivision);
    for (int t = 0; t < nTracks; ++t) {
        const auto c = std::uint8_t(t % 16);
        Bytes events = t == 0 ? TempoEvent(0, kQuarterUs) : Bytes{};
        std::uint32_t dwLast = 0;
        // Each call must not go back in time, or the unsigned delta wraps. The note-off at half a
        // beat keeps to this: beat 1 gives deltas 250, 0 and 250 for controller, note-on and
        // note-off.
        const auto add = [&](std::uint32_t dwAt, std::initializer_list<std::uint8_t> bytes) {
            const Bytes delta = VarLen(dwAt - dwLast);
            events.insert(events.end(), delta.begin(), delta.end());
            events.insert(events.end(), bytes.begin(), bytes.end());
            dwLast = dwAt;
        };
        for (std::uint32_t dwBeat = 0; dwBeat * kBeatMs < dwEnd; ++dwBeat) {
            const std::uint32_t dwAt = dwBeat * kBeatMs;
            const auto note = std::uint8_t(36 + (dwBeat * 5 + std::uint32_t(t)) % 60);
            // 32 beats are 16 seconds; at beat 64, track 5 selects program 64 / 32 + 5 = 7.
            if (dwBeat % 32 == 0)
                add(dwAt, {Status(0xC0, c), std::uint8_t((dwBeat / 32 + std::uint32_t(t)) % 128)});
            add(dwAt, {Status(0xB0, c), 1, std::uint8_t((dwBeat + std::uint32_t(t)) % 128)});
            add(dwAt, {Status(0x90, c), note, 90});
            add(dwAt + kBeatMs / 2, {Status(0x80, c), note, 0});
        }
        const Bytes track = TrackWithEnd(events);
        out.insert(out.end(), track.begin(), track.end());
    }
    return out;
}
