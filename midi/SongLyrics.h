// The sung words of a song, as the file holds them: lyric events (meta 0x05) from every track,
// or, in a song that has none, the karaoke layout of text events (meta 0x01) in one track.
//
// Syllables come in time order. Events at one tick keep the order of their tracks, and within a
// track their file order, so a karaoke line split over events at one tick reads as written.
//
// Breaks. In the karaoke layout a syllable that begins with "/" starts a new line and one that
// begins with "\" a new paragraph. In lyric events a carriage return ends a line and a line feed
// a paragraph: a run of CR/LF bytes at the end of a syllable breaks before the next syllable, a
// run at its start breaks before the syllable itself (so a syllable of CR/LF alone starts a line
// that the following syllables go on), and a run holding a line feed counts as a paragraph. The
// bytes are kept as the file has them; only the display model leaves the markers out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class MidiFile;

inline constexpr std::uint8_t kMetaText = 0x01;
inline constexpr std::uint8_t kMetaLyric = 0x05;

enum class LyricsLayout {
    None,        // no lyrics at all
    LyricEvents, // the lyric events of every track
    Karaoke,     // the text events of one track, "@" headers left out
};

enum class LyricBreak : std::uint8_t { None, Line, Paragraph };

struct LyricSyllable {
    std::uint32_t dwTick;
    std::uint32_t dwTime;   // ms, through the tempo map like every other event
    std::string text;       // the event's bytes, undecoded, markers and CR/LF included
    LyricBreak breakBefore; // what comes between this syllable and the one before
};

struct SongLyrics {
    LyricsLayout layout = LyricsLayout::None;
    int nTrack = -1;                  // the karaoke layout's track; -1 for lyric events
    std::optional<std::string> title; // the bytes after the file's first "@T", undecoded
    std::vector<LyricSyllable> syllables;
};

// The lyrics of a loaded song. Each text is as long as the reader kept it (the event's length
// modulo 65536).
SongLyrics ExtractLyrics(const MidiFile& file);
