// Which rows of the mixer have notes sounding, fed from the player's note callback. That runs on
// the player's timer thread with the player's lock held and must never wait for the window, so
// every light is a few atomics set without a lock; the window reads them on its own timer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class MixerLights {
public:
    // Tracks beyond this stay dark; songs with more tracks than this are not seen in practice.
    static constexpr int kMaxTracks = 256;

    MixerLights();

    // Any thread, never blocks: a note-on (velocity > 0) or note-off of the track's channel.
    void Note(int nTrack, int nChannel, int nNote, int nVelocity);
    // The window's thread: whether a note sounds now or has been struck since the last call
    // (so that a short drum hit between two looks still lights up once).
    bool TakeLit(int nTrack, int nChannel);
    // Without taking the struck mark.
    bool IsSounding(int nTrack, int nChannel) const;
    // All dark, as after a stop or for a new song.
    void Clear();

private:
    struct Light {
        std::array<std::atomic<std::uint64_t>, 2> notes{}; // a bit per note 0-127
        std::atomic<bool> bStruck{false};
    };
    Light* Find(int nTrack, int nChannel) const;

    std::unique_ptr<Light[]> m_pLights; // kMaxTracks * 16
};
