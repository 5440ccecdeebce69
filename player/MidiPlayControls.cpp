// The live controls: tempo, key offset and volumes, and the shaping of every channel event on
// its way to the port.
#include "ChannelMessages.h"
#include "Clock.h"
#include "MidiFile.h"
#include "MidiPlay.h"

namespace {
std::uint32_t VolumeMessage(int nChannel, std::uint16_t wVolume) {
    return 0xB0u + std::uint32_t(nChannel) + (7u << 8) + (std::uint32_t(wVolume) << 16);
}
} // namespace

void MidiPlay::SetTempo(std::uint16_t wTempo) {
    if (wTempo < 50) wTempo = 50;
    if (wTempo > 200) wTempo = 200;
    LockGuard lock(m_hLock);
    if (m_nState.load() != kPlaying) {
        m_wTempo = wTempo;
        return;
    }
    // The position goes on from where the clock has it now, at the new speed; the last tick's
    // position is up to a timer period behind.
    const std::uint32_t dwNow = platform::GetTickCount();
    const std::uint64_t qwPosition100 = Position100At(dwNow);
    m_dwPosition.store(std::uint32_t((qwPosition100 + 50) / 100));
    m_wTempo = wTempo;
    AnchorSongClock(dwNow, qwPosition100);
}

void MidiPlay::SetKeyOffset(std::int16_t nKeyOffset) {
    m_nKeyOffset.store(nKeyOffset);
}

void MidiPlay::SetMelodyVolume(std::uint16_t wVolume) {
    SetVolume(m_wMelodyVolume, wVolume, true);
}

void MidiPlay::SetAccompVolume(std::uint16_t wVolume) {
    SetVolume(m_wAccompVolume, wVolume, false);
}

void MidiPlay::SetVolume(std::atomic<std::uint16_t>& wTarget, std::uint16_t wVolume, bool bMelody) {
    const std::uint16_t wValue = wVolume < 127 ? wVolume : 127;
    wTarget.store(wValue);
    if (m_nState.load() != kPlaying || !m_pFile) return;
    for (int c = 0; c < 16; ++c) {
        const bool bIsMelody = (m_pFile->m_dwChannelFlags[c] & kChannelMelody) != 0;
        if (bIsMelody == bMelody) SendShort(-1, VolumeMessage(c, VolumeOf(c)));
    }
}

std::uint16_t MidiPlay::VolumeOf(int nChannel) const {
    const bool bIsMelody = (m_pFile->m_dwChannelFlags[nChannel] & kChannelMelody) != 0;
    const std::uint16_t wPlayer = bIsMelody ? m_wMelodyVolume.load() : m_wAccompVolume.load();
    if (!m_bSongVolumes.load()) return wPlayer;
    return std::uint16_t(m_aSongVolume[std::size_t(nChannel)].load() * wPlayer / 127);
}

void MidiPlay::SetSongVolumes(bool bOn) {
    if (m_bSongVolumes.exchange(bOn) == bOn) return;
    if (m_nState.load() == kPlaying && m_pFile) SendVolumes();
}

void MidiPlay::SetPitchBend(bool bOn) {
    if (m_bPitchBend.exchange(bOn) == bOn || bOn) return;
    // Bends no longer follow the song: the channels it bent go back to the centre.
    LockGuard lock(m_hLock);
    const std::uint16_t wBent = m_wBentChannels.exchange(0);
    if (m_nState.load() != kPlaying) return;
    for (int c = 0; c < 16; ++c)
        if ((wBent & (1u << c)) != 0) SendShort(-1, 0xE0u | std::uint32_t(c) | 0x40u << 16);
}

void MidiPlay::SetNoteCallback(NoteCallback pfnCallback, void* pData) {
    // The data first: a tick that sees the new callback must see its data too.
    m_pCallbackData.store(pData);
    m_pfnNoteCallback.store(pfnCallback);
}

void MidiPlay::SendVolumes(int nPort, DueTime dwDueMs) {
    for (int c = 0; c < 16; ++c)
        SendShort(nPort, VolumeMessage(c, VolumeOf(c)), dwDueMs);
}

int MidiPlay::SendChannelEvent(const _MIDI_ShortEvent& event, int nPort, DueTime dwDueMs) {
    std::uint32_t dwMsg = event.dwMsg;
    const std::uint32_t dwKind = dwMsg & 0xF0;
    const int c = int(dwMsg & 0x0F);
    const int d1 = int((dwMsg >> 8) & 0xFF);
    // A receiver would take a data byte of 0x80 or more for a new status (0xFF is System
    // Reset), so such a message is dropped whole, before it can mark a note as sounding.
    if (!HasValidDataBytes(dwMsg)) return 1;
    // The player's own volumes stand in for the file's channel volume (and its fine part),
    // unless the song's own volumes are asked for: then they are scaled by the player's.
    if (dwKind == 0xB0 && d1 == 7) {
        m_aSongVolume[std::size_t(c)].store(std::uint8_t((dwMsg >> 16) & 0x7F));
        if (!m_bSongVolumes.load()) return 0;
        dwMsg = VolumeMessage(c, VolumeOf(c));
    }
    if (dwKind == 0xB0 && d1 == 39 && !m_bSongVolumes.load()) return 0;
    if (dwKind == 0x90 || dwKind == 0x80) {
        std::int16_t& nSounding = m_aSoundingNote[c][d1];
        int nNote = d1;
        const bool bNoteOff = dwKind == 0x80 || ((dwMsg >> 16) & 0xFF) == 0;
        if (!bNoteOff) {
            if ((m_pFile->m_dwChannelFlags[c] & kChannelRhythm) == 0) {
                nNote = d1 + m_nKeyOffset.load();
                nNote = nNote < 0 ? 0 : (nNote > 127 ? 127 : nNote);
            }
            nSounding = std::int16_t(nNote);
        } else {
            // A note-off, or a note-on of velocity 0, ends the pitch its note-on was sent with,
            // whatever the key offset is now.
            if (nSounding != -1) nNote = nSounding;
            nSounding = -1;
        }
        dwMsg = (dwMsg & ~0xFF00u) | (std::uint32_t(nNote) << 8);
    }
    return SendShort(nPort, dwMsg, dwDueMs);
}
