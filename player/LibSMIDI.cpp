#include "LibSMIDI.h"

#include <new>

void LibSMIDI::Release() {
    m_pPlay.reset(); // the player reads the file until it has stopped
    m_pFile.reset();
}

int LibSMIDI::Load(const std::filesystem::path& path) {
    Release();
    m_pFile.reset(new (std::nothrow) MidiFile);
    m_pPlay.reset(new (std::nothrow) MidiPlay);
    if (!m_pFile || !m_pPlay) return 1;
    if (m_pFile->Load(path) != 0) return 1;
    m_pPlay->m_pFile = m_pFile.get();
    return 0;
}

void LibSMIDI::Stop() {
    if (HasSong()) m_pPlay->Stop();
}

void LibSMIDI::SetTempo(std::uint16_t wTempo) {
    if (HasSong()) m_pPlay->SetTempo(wTempo);
}

bool LibSMIDI::IsPlaying() const {
    return HasSong() && m_pPlay->m_nState.load() == MidiPlay::kPlaying;
}

std::uint32_t LibSMIDI::GetPosition() const {
    return HasSong() ? m_pPlay->m_dwPosition.load() : 0;
}

std::uint32_t LibSMIDI::GetLength() const {
    return HasSong() ? m_pFile->m_dwSongTime : 0;
}
