// The rows of a song's mixer: one per track and channel that the track uses, in the order of
// the window's channel list, each with its instrument and its mute and solo toggles. Lives on
// the window's thread; Apply hands the toggles to the player.
#pragma once

#include <string>
#include <vector>

#include "MuteSoloState.h"

class MidiFile;
class MidiPlay;

class MixerRows {
public:
    struct Row {
        int nTrack;
        int nChannel; // 0-15
        // The General MIDI name of the row's first program change, the piano's without one,
        // or "Drums" on a rhythm channel.
        std::string strInstrument;
        bool bMuted = false;
        bool bSoloed = false;
    };

    MixerRows() = default;
    explicit MixerRows(const MidiFile& file);

    const std::vector<Row>& Rows() const { return m_Rows; }
    // The row of a track and channel, -1 when the song has none.
    int IndexOf(int nTrack, int nChannel) const;
    // Out-of-range rows are ignored.
    void SetMuted(int nRow, bool bMuted);
    void SetSoloed(int nRow, bool bSoloed);
    bool Sounds(int nRow) const;
    MuteSoloState State() const;
    // Gives the toggles to the player; while it plays, the rows that fall silent end at once.
    void Apply(MidiPlay& play) const;

private:
    std::vector<Row> m_Rows;
};
