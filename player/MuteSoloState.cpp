/*
 * Keeps 16-bit channel masks for mute and for solo, one per track plus one that counts for every
 * track. The setters edit them and then call Recount, because Sounds relies on the two cached
 * flags instead of scanning the vectors. The queries go through Test, which joins a track's own
 * mask with the shared one.
 */
#include "MuteSoloState.h"

#include <algorithm>

bool MuteSoloState::Test(const std::vector<std::uint16_t>& masks, std::uint16_t wEvery, int nTrack,
                         int nChannel) {
    // The range check comes before the shift, so the bit fits the mask: channel 9 gives 0x0200.
    if (nChannel < 0 || nChannel > 15) return false;
    const std::uint16_t wBit = std::uint16_t(1u << nChannel);
    if ((wEvery & wBit) != 0) return true;
    // A track past the end of the vector reads as off, and kEveryTrack gets its answer from wEvery
    // alone.
    return nTrack >= 0 && std::size_t(nTrack) < masks.size() &&
           (masks[std::size_t(nTrack)] & wBit) != 0;
}

void MuteSoloState::Change(std::vector<std::uint16_t>& masks, std::uint16_t& wEvery, int nTrack,
                           int nChannel, bool bOn) {
    if (nChannel < 0 || nChannel > 15 || nTrack < kEveryTrack) return;
    const std::uint16_t wBit = std::uint16_t(1u << nChannel);
    std::uint16_t* pMask = &wEvery;
    if (nTrack != kEveryTrack) {
        if (std::size_t(nTrack) >= masks.size()) {
            // Switching off a track without a mask changes nothing, so the vector grows only to
            // set a bit.
            if (!bOn) return;
            masks.resize(std::size_t(nTrack) + 1, 0);
        }
        pMask = &masks[std::size_t(nTrack)];
    }
    *pMask = std::uint16_t(bOn ? (*pMask | wBit) : (*pMask & ~wBit));
}

// One cleared bit does not tell whether others remain, so both flags are worked out afresh.
void MuteSoloState::Recount() {
    const auto any = [](const std::vector<std::uint16_t>& masks, std::uint16_t wEvery) {
        return wEvery != 0 ||
               std::any_of(masks.begin(), masks.end(), [](std::uint16_t w) { return w != 0; });
    };
    m_bAnyMute = any(m_Muted, m_wMutedEvery);
    m_bAnySolo = any(m_Soloed, m_wSoloedEvery);
}

void MuteSoloState::SetMuted(int nTrack, int nChannel, bool bMuted) {
    Change(m_Muted, m_wMutedEvery, nTrack, nChannel, bMuted);
    Recount();
}

void MuteSoloState::SetSoloed(int nTrack, int nChannel, bool bSoloed) {
    Change(m_Soloed, m_wSoloedEvery, nTrack, nChannel, bSoloed);
    Recount();
}

void MuteSoloState::SetEveryTrackMasks(std::uint16_t wMuted, std::uint16_t wSoloed) {
    m_wMutedEvery = wMuted;
    m_wSoloedEvery = wSoloed;
    Recount();
}

bool MuteSoloState::IsMuted(int nTrack, int nChannel) const {
    return Test(m_Muted, m_wMutedEvery, nTrack, nChannel);
}

bool MuteSoloState::IsSoloed(int nTrack, int nChannel) const {
    return Test(m_Soloed, m_wSoloedEvery, nTrack, nChannel);
}

bool MuteSoloState::Sounds(int nTrack, int nChannel) const {
    if (IsEmpty()) return true;
    // Mute is tested first, so a row both muted and soloed stays silent.
    if (IsMuted(nTrack, nChannel)) return false;
    return !m_bAnySolo || IsSoloed(nTrack, nChannel);
}

void MuteSoloState::Clear() {
    *this = MuteSoloState();
}
