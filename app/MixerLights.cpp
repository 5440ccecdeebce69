/*
 * Keeps a set of sounding notes and a struck mark for each track and channel. Note writes them,
 * TakeLit reads both and resets the mark, and IsSounding only looks; atomics let these run on
 * different threads.
 */
#include "MixerLights.h"

MixerLights::MixerLights() : m_pLights(std::make_unique<Light[]>(kMaxTracks * 16)) {}

MixerLights::Light* MixerLights::Find(int nTrack, int nChannel) const {
    if (nTrack < 0 || nTrack >= kMaxTracks || nChannel < 0 || nChannel > 15) return nullptr;
    // Track 2, channel 9 is light 41.
    return &m_pLights[nTrack * 16 + nChannel];
}

void MixerLights::Note(int nTrack, int nChannel, int nNote, int nVelocity) {
    Light* pLight = Find(nTrack, nChannel);
    if (!pLight || nNote < 0 || nNote > 127) return;
    // Note 60 is bit 60 of word 0, note 64 bit 0 of word 1.
    const std::uint64_t bit = std::uint64_t{1} << (nNote % 64);
    std::atomic<std::uint64_t>& word = pLight->notes[std::size_t(nNote / 64)];
    if (nVelocity > 0) {
        word.fetch_or(bit);
        pLight->bStruck.store(true);
    } else {
        word.fetch_and(~bit);
    }
}

bool MixerLights::IsSounding(int nTrack, int nChannel) const {
    const Light* pLight = Find(nTrack, nChannel);
    return pLight && (pLight->notes[0].load() | pLight->notes[1].load()) != 0;
}

bool MixerLights::TakeLit(int nTrack, int nChannel) {
    Light* pLight = Find(nTrack, nChannel);
    if (!pLight) return false;
    // Reading and resetting in one step keeps a strike that arrives in between for the next call.
    const bool bStruck = pLight->bStruck.exchange(false);
    return bStruck || IsSounding(nTrack, nChannel);
}

void MixerLights::Clear() {
    for (int i = 0; i < kMaxTracks * 16; ++i) {
        m_pLights[i].notes[0].store(0);
        m_pLights[i].notes[1].store(0);
        m_pLights[i].bStruck.store(false);
    }
}
