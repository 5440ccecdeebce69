// What a lyrics display shows at a play position: the current line, how much of it is sung, and
// the next line. Lines are built once from the syllables; a position is found by binary search
// over the syllable times, so a query costs O(log n) however the song is made.
//
// A displayed line holds at most kMaxLineSyllables syllables and kMaxLineBytes bytes of shown
// text: a longer line goes on as a new line (without a paragraph), and a single syllable longer
// than kMaxLineBytes shows only its first kMaxLineBytes bytes. Thousands of syllables at one tick
// thus make many full lines, never one line nobody could draw.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "SongLyrics.h"

inline constexpr std::uint32_t kMaxLineSyllables = 64;
inline constexpr std::uint32_t kMaxLineBytes = 512;

struct LyricLine {
    std::uint32_t nFirst; // index of its first syllable
    std::uint32_t nCount; // its syllables, at least one
    bool bParagraph;      // it starts a new paragraph
};

struct LyricsPosition {
    int nLine = -1;          // the current line; -1 for a song without lyrics
    std::uint32_t nSung = 0; // syllables of the current line whose time has come
    int nNextLine = -1;      // the line after it; -1 after the last
};

class LyricsDisplay {
public:
    explicit LyricsDisplay(SongLyrics lyrics);

    const SongLyrics& Lyrics() const { return m_lyrics; }
    const std::vector<LyricLine>& Lines() const { return m_lines; }
    bool Empty() const { return m_lines.empty(); }

    // The bytes a syllable shows: its text without the break markers and CR/LF around it, other
    // control bytes as spaces, clipped to the line's budget. Still undecoded.
    std::string_view ShownText(std::uint32_t syllable) const;

    // The line sung at `ms`: the line of the last syllable whose time is at or before it; before
    // the first syllable, the first line with nothing sung.
    LyricsPosition At(std::uint32_t ms) const;

private:
    SongLyrics m_lyrics;
    std::vector<std::string> m_shown;   // per syllable
    std::vector<std::uint32_t> m_times; // per syllable, for the search
    std::vector<std::uint32_t> m_lineOf;
    std::vector<LyricLine> m_lines;
};
