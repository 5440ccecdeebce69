/*
 * Builds a row for each channel a track uses, keeps the mute and solo toggles there and turns them
 * into a MuteSoloState on demand; toggling changes the rows alone, and the player follows only
 * once Apply passes it a fresh state.
 */
#include "MixerRows.h"

#include "InstrumentNames.h"
#include "MidiFile.h"
#include "MidiPlay.h"

namespace {
// The first program change of the track on the channel, -1 without one.
int FirstProgram(const MidiTrack& track, int nChannel) {
    // Matches the whole status byte and skips an event whose first data byte has its top bit set:
    // on channel 3, 0x05C3 gives program 5, while 0x85C3 is passed over.
    for (int i = 0; const _MIDI_ShortEvent* event = track.m_ShortEvents.ItemAt(i); ++i)
        if ((event->dwMsg & 0xFF) == 0xC0u + std::uint32_t(nChannel) &&
            (event->dwMsg & 0x8000) == 0)
            return int((event->dwMsg >> 8) & 0x7F);
    return -1;
}
} // namespace

MixerRows::MixerRows(const MidiFile& file) {
    for (int nTrack = 0; nTrack < file.m_Tracks.Count(); ++nTrack) {
        const MidiTrack& track = *file.TrackAt(nTrack);
        for (int c = 0; c < 16; ++c) {
            if (!track.m_bChannelUsed[c]) continue;
            const bool bRhythm = c == 9 || (file.m_dwChannelFlags[c] & kChannelRhythm) != 0;
            const int nProgram = FirstProgram(track, c);
            m_Rows.push_back(
                Row{nTrack, c, bRhythm ? "Drums" : kInstrumentNames[nProgram < 0 ? 0 : nProgram]});
        }
    }
}

int MixerRows::IndexOf(int nTrack, int nChannel) const {
    for (std::size_t i = 0; i < m_Rows.size(); ++i)
        if (m_Rows[i].nTrack == nTrack && m_Rows[i].nChannel == nChannel) return int(i);
    return -1;
}

// The -1 that IndexOf returns for an unknown pair changes nothing here.
void MixerRows::SetMuted(int nRow, bool bMuted) {
    if (nRow >= 0 && std::size_t(nRow) < m_Rows.size()) m_Rows[std::size_t(nRow)].bMuted = bMuted;
}

void MixerRows::SetSoloed(int nRow, bool bSoloed) {
    if (nRow >= 0 && std::size_t(nRow) < m_Rows.size()) m_Rows[std::size_t(nRow)].bSoloed = bSoloed;
}

MuteSoloState MixerRows::State() const {
    MuteSoloState state;
    for (const Row& row : m_Rows) {
        if (row.bMuted) state.SetMuted(row.nTrack, row.nChannel, true);
        if (row.bSoloed) state.SetSoloed(row.nTrack, row.nChannel, true);
    }
    return state;
}

// Decides by the same MuteSoloState test the player applies to notes, but from the current
// toggles, even before Apply.
bool MixerRows::Sounds(int nRow) const {
    if (nRow < 0 || std::size_t(nRow) >= m_Rows.size()) return false;
    const Row& row = m_Rows[std::size_t(nRow)];
    return State().Sounds(row.nTrack, row.nChannel);
}

void MixerRows::Apply(MidiPlay& play) const {
    play.SetMuteSolo(State());
}
