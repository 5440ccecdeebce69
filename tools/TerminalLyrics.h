// The lyrics line tonvelo-play shows on a terminal beside the play position: the part already
// sung in bold green, the rest plain, clipped to the columns left on the row. The texts are
// decoded once, as the window decodes them, and written as UTF-8 with no control characters
// of the file's in them.
#pragma once

#include <cstdint>
#include <string>

#include "LyricsText.h"

class MidiFile;

class TerminalLyrics {
public:
    static constexpr char kSungStyle[] = "\033[1;32m";
    static constexpr char kPlainStyle[] = "\033[0m";

    explicit TerminalLyrics(const MidiFile& file) : m_text(file) {}

    bool Empty() const { return m_text.Empty(); }
    // The line at ms in at most `columns` columns of a terminal, styles included; empty for a
    // song without lyrics or no room.
    std::string LineAt(std::uint32_t ms, int columns) const;

private:
    LyricsText m_text;
};

// Columns a text takes on a terminal: two for the wide characters of East Asian scripts, none
// for combining marks, one for the rest.
int TerminalColumns(const QString& text);
