// Which rows of a song are muted or soloed. A row is one track's channel; a channel can also be
// muted or soloed on every track at once, as the command line does. Works like a mixing desk: a
// row sounds when it is not muted and either nothing is soloed or it is.
#pragma once

#include <cstdint>
#include <vector>

class MuteSoloState {
public:
    static constexpr int kEveryTrack = -1;

    // nTrack is a track index or kEveryTrack; nChannel 0-15. Out-of-range rows are ignored.
    void SetMuted(int nTrack, int nChannel, bool bMuted);
    void SetSoloed(int nTrack, int nChannel, bool bSoloed);
    // Channel masks (bit c for channel c) applied to every track.
    void SetEveryTrackMasks(std::uint16_t wMuted, std::uint16_t wSoloed);
    bool IsMuted(int nTrack, int nChannel) const;
    bool IsSoloed(int nTrack, int nChannel) const;
    bool Sounds(int nTrack, int nChannel) const;
    bool IsEmpty() const { return !m_bAnySolo && !m_bAnyMute; }
    void Clear();

private:
    static bool Test(const std::vector<std::uint16_t>& masks, std::uint16_t wEvery, int nTrack,
                     int nChannel);
    static void Change(std::vector<std::uint16_t>& masks, std::uint16_t& wEvery, int nTrack,
                       int nChannel, bool bOn);
    void Recount();

    std::vector<std::uint16_t> m_Muted; // by track
    std::vector<std::uint16_t> m_Soloed;
    std::uint16_t m_wMutedEvery = 0;
    std::uint16_t m_wSoloedEvery = 0;
    bool m_bAnyMute = false;
    bool m_bAnySolo = false;
};
