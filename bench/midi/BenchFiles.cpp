/*
 * Generates the two benchmark songs in memory and hands them to WriteSmf, which also fills the
 * summary. Both functions append one writer per instrument track and keep the largest end tick.
 * Slot 0 is reserved for the conductor track, which is built last because its tempo changes must
 * reach the end of the longest track. One Random feeds the whole file, so adding, removing or
 * reordering a draw changes everything generated after it.
 */
#include "BenchFiles.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {
// Ticks per quarter note; a sixteenth is 240 ticks and an eighth 480.
constexpr std::uint16_t kDivision = 960;

// Small, fast and the same on every machine, so every run loads the very same bytes.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint32_t Next() {
        // A SplitMix64 step: the state itself only advances by a constant and the mixing works on
        // a copy, so the sequence depends on the seed alone.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return std::uint32_t((z ^ (z >> 31)) >> 32);
    }
    // Gives 0 to n - 1, so n must not be zero.
    std::uint32_t Below(std::uint32_t n) { return Next() % n; }

private:
    std::uint64_t m_state;
};

// A tempo change every eight bars of 4/4 up to `endTick`, between 60 and 200 bpm.
SmfTrackWriter ConductorTrack(const char* name, std::uint32_t endTick, Random& random) {
    SmfTrackWriter track;
    track.Text(0, 0x03, name);
    track.TimeSignature(0, 4, 2);
    const std::uint8_t key[2] = {0, 0};
    track.Meta(0, 0x59, key, 2);
    track.Tempo(0, 500000);
    // Eight bars of four quarters are 30720 ticks. With endTick 70000 the changes fall at 30720
    // and 61440, and the end-of-track event takes the remaining 8560 ticks, so this track ends
    // exactly at endTick.
    const std::uint32_t step = 8 * 4 * kDivision;
    std::uint32_t tick = 0;
    while (tick + step <= endTick) {
        tick += step;
        // 300000 microseconds per quarter is 200 bpm; the largest draw, 999999, is just over 60
        // bpm.
        track.Tempo(step, 300000 + random.Below(700000));
    }
    track.EndOfTrack(endTick - tick);
    return track;
}
} // namespace

bool WriteTypicalSong(const std::filesystem::path& path, SmfSummary& summary) {
    static const char* const kNames[15] = {"Piano", "Bass",      "Strings", "Guitar", "Organ",
                                           "Brass", "Flute",     "Choir",   "Drums",  "Melody",
                                           "Pad",   "Strings 2", "Harp",    "Sax",    "Bells"};
    static const std::uint8_t kPrograms[15] = {0, 33, 48, 25, 16, 61, 73, 52,
                                               0, 80, 88, 49, 46, 65, 14};
    Random random(20240611);
    std::vector<SmfTrackWriter> tracks(1);
    std::uint32_t endTick = 0;
    for (int i = 0; i < 15; ++i) {
        SmfTrackWriter track;
        // Channels 1-8 and 11-16 for the instruments, channel 10 for "Drums".
        const std::uint8_t ch = std::uint8_t(i < 8 ? i : i == 8 ? 9 : i + 1);
        track.Text(0, 0x03, kNames[i]);
        // The reset affects the whole device, so a single track carries it, ahead of that track's
        // own program and controllers.
        if (i == 0) {
            static const std::uint8_t kGsReset[10] = {0x41, 0x10, 0x42, 0x12, 0x40,
                                                      0x00, 0x7F, 0x00, 0x41, 0xF7};
            track.SysEx(0, kGsReset, 10);
        }
        track.Channel(0, std::uint8_t(0xC0 | ch), kPrograms[i]);
        track.Channel(0, std::uint8_t(0xB0 | ch), 7, std::uint8_t(90 + random.Below(30)));
        track.Channel(0, std::uint8_t(0xB0 | ch), 10, std::uint8_t(random.Below(128)));
        track.Channel(0, std::uint8_t(0xB0 | ch), 91, 40);
        const bool noteOffAsZeroVelocity = i % 2 == 1;
        int pitch = 48 + int(random.Below(24));
        for (int n = 0; n < 420; ++n) {
            // The pitch wanders by -3 to +3 per note; the clamp keeps it inside the 7-bit data
            // range.
            pitch = std::clamp(pitch + int(random.Below(7)) - 3, 28, 100);
            // About one note in four follows a rest of an eighth; the others start where the
            // previous one ended.
            const std::uint32_t gap = random.Below(4) == 0 ? kDivision / 2 : 0;
            const std::uint32_t length = kDivision / 4 * (1 + random.Below(3));
            track.Channel(gap, std::uint8_t(0x90 | ch), std::uint8_t(pitch),
                          std::uint8_t(60 + random.Below(60)));
            if (i == 9 && n % 16 == 0) // the melody bends now and then
                track.Channel(length / 2, std::uint8_t(0xE0 | ch), 0, std::uint8_t(64 + n % 8));
            // The bend event has already used up length / 2, so the note-off waits only for what
            // is left: 720 ticks become 360 + 360 and the note keeps its length.
            const std::uint32_t rest = (i == 9 && n % 16 == 0) ? length - length / 2 : length;
            if (noteOffAsZeroVelocity)
                track.Channel(rest, std::uint8_t(0x90 | ch), std::uint8_t(pitch), 0);
            else
                track.Channel(rest, std::uint8_t(0x80 | ch), std::uint8_t(pitch), 64);
        }
        track.EndOfTrack(0);
        endTick = std::max(endTick, track.EndTick());
        tracks.push_back(std::move(track));
    }
    tracks[0] = ConductorTrack("Typical Song", endTick, random);
    return WriteSmf(path, kDivision, tracks, summary);
}

bool WriteBlackMidi(const std::filesystem::path& path, std::uint64_t channelEvents, int noteTracks,
                    SmfSummary& summary) {
    // The event count is part of the seed, so each size gets its own content yet repeats exactly
    // from run to run.
    Random random(0xB1AC4D1D1ull + channelEvents);
    std::vector<SmfTrackWriter> tracks(1);
    std::uint32_t endTick = 0;
    for (int t = 0; t < noteTracks; ++t) {
        SmfTrackWriter track;
        const std::uint8_t ch = std::uint8_t(t % 16);
        // The remainder goes to the first tracks, one event each: 10 events over 4 tracks give 3,
        // 3, 2 and 2.
        const std::uint64_t target = channelEvents / std::uint64_t(noteTracks) +
                                     (std::uint64_t(t) < channelEvents % std::uint64_t(noteTracks));
        track.Text(0, 0x03, "Black " + std::to_string(t + 1));
        // This event and the volume below count towards the target, so a track holds at least two
        // channel events even when its target is smaller.
        track.Channel(0, std::uint8_t(0xC0 | ch), std::uint8_t(random.Below(128)));
        track.Channel(0, std::uint8_t(0xB0 | ch), 7, 100);
        std::uint64_t chords = 0;
        while (track.ChannelEvents() < target) {
            const std::uint64_t left = target - track.ChannelEvents();
            // A chord uses an even number of events, so a single one left over cannot be a note
            // without leaving it sounding.
            if (left < 2) { // an odd remainder: one controller
                track.Channel(0, std::uint8_t(0xB0 | ch), 11, 127);
                break;
            }
            // Requiring three leaves room for at least one more note-on and note-off pair after
            // the bend.
            if (++chords % 1024 == 0 && left >= 3) { // an occasional bend breaks running status
                track.Channel(0, std::uint8_t(0xE0 | ch), 0, std::uint8_t(random.Below(128)));
                continue;
            }
            // Each note costs two events, so the chord is capped at left / 2, which is at least 1
            // here. With 5 left the cap is 2 notes, and the fifth event becomes the controller
            // above.
            const std::uint32_t size =
                std::min<std::uint32_t>(1 + random.Below(4), std::uint32_t(left / 2));
            const std::uint32_t gap = random.Below(200);
            const std::uint32_t length = 1 + random.Below(120);
            // The root is at most 103 and a fourth note adds 9, so the pitch stays at or below
            // 112.
            const std::uint8_t root = std::uint8_t(24 + random.Below(80));
            // Only the first note carries the gap; the others have delta 0 and start on the same
            // tick. The velocity starts at 1 because 0 would mean note-off.
            for (std::uint32_t k = 0; k < size; ++k)
                track.Channel(k == 0 ? gap : 0, std::uint8_t(0x90 | ch), std::uint8_t(root + 3 * k),
                              std::uint8_t(1 + random.Below(127)));
            for (std::uint32_t k = 0; k < size; ++k)
                track.Channel(k == 0 ? length : 0, std::uint8_t(0x90 | ch),
                              std::uint8_t(root + 3 * k), 0);
        }
        track.EndOfTrack(0);
        endTick = std::max(endTick, track.EndTick());
        tracks.push_back(std::move(track));
    }
    tracks[0] = ConductorTrack("Black MIDI", endTick, random);
    return WriteSmf(path, kDivision, tracks, summary);
}
