// The lyrics of a song as text to show: the display model with every syllable decoded once, when
// the song is set, so that showing a position costs a search and the joining of one or two
// lines, however long the song and whatever its bytes.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "LyricsDisplay.h"

class MidiFile;

// What a lyrics display shows at one play position.
struct LyricsFrame {
    LyricsPosition position; // what it was made from; nLine -1 for a song without lyrics
    QString strTitle;        // the "@T" title; empty when there is none
    QString strSung;         // the current line up to the syllable being sung, included
    QString strUnsung;       // the rest of the current line
    QString strNext;         // the line after it; empty after the last
    bool NoLyrics() const { return position.nLine < 0; }
};

class LyricsText {
public:
    // The longest title shown, in UTF-16 units; the lines are clipped by the display model.
    static constexpr qsizetype kMaxTitleLength = 512;

    LyricsText() = default; // no song: no lyrics
    // Decodes the texts with one decoder for the whole file, as its track names are.
    explicit LyricsText(const MidiFile& file);

    bool Empty() const { return !m_display || m_display->Empty(); }
    const QString& Title() const { return m_strTitle; }
    // The syllable as shown, decoded; control characters are spaces.
    const QString& Syllable(std::uint32_t index) const;

    LyricsPosition At(std::uint32_t ms) const;
    LyricsFrame Frame(const LyricsPosition& position) const;
    LyricsFrame FrameAt(std::uint32_t ms) const { return Frame(At(ms)); }

private:
    QString Join(int line, std::uint32_t from, std::uint32_t to) const;

    std::optional<LyricsDisplay> m_display;
    std::vector<QString> m_syllables;
    QString m_strTitle;
};
