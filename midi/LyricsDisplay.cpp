#include "LyricsDisplay.h"

#include <algorithm>
#include <utility>

namespace {

// The text a syllable shows, before clipping: without its break marker and the CR/LF around
// it. Control bytes never occur inside a multi-byte character of the encodings these files use,
// so they can be replaced before decoding.
std::string ShownBytes(const LyricSyllable& syllable, LyricsLayout layout) {
    std::string_view text = syllable.text;
    if (layout == LyricsLayout::Karaoke && (text.starts_with('/') || text.starts_with('\\')))
        text.remove_prefix(1);
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    if (text.size() > kMaxLineBytes) {
        // Cut before a character of UTF-8, so that a clipped text of it still decodes as UTF-8.
        // The legacy multi-byte encodings cannot be told apart here; the detector sees the
        // whole texts, not the clipped ones.
        std::size_t cut = kMaxLineBytes;
        while (cut > kMaxLineBytes - 4 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = kMaxLineBytes;
        text = text.substr(0, cut);
    }
    std::string shown(text);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return shown;
}

} // namespace

LyricsDisplay::LyricsDisplay(SongLyrics lyrics) : m_lyrics(std::move(lyrics)) {
    const std::vector<LyricSyllable>& syllables = m_lyrics.syllables;
    m_shown.reserve(syllables.size());
    m_times.reserve(syllables.size());
    m_lineOf.reserve(syllables.size());
    std::uint32_t lineBytes = 0;
    for (std::uint32_t i = 0; i < syllables.size(); ++i) {
        const LyricSyllable& s = syllables[i];
        m_shown.push_back(ShownBytes(s, m_lyrics.layout));
        m_times.push_back(s.dwTime);
        const auto bytes = static_cast<std::uint32_t>(m_shown.back().size());
        const bool bFull = !m_lines.empty() && (m_lines.back().nCount >= kMaxLineSyllables ||
                                                lineBytes + bytes > kMaxLineBytes);
        if (m_lines.empty() || s.breakBefore != LyricBreak::None || bFull) {
            m_lines.push_back({i, 0, s.breakBefore == LyricBreak::Paragraph});
            lineBytes = 0;
        }
        ++m_lines.back().nCount;
        lineBytes += bytes;
        m_lineOf.push_back(static_cast<std::uint32_t>(m_lines.size() - 1));
    }
}

std::string_view LyricsDisplay::ShownText(std::uint32_t syllable) const {
    return syllable < m_shown.size() ? std::string_view(m_shown[syllable]) : std::string_view();
}

LyricsPosition LyricsDisplay::At(std::uint32_t ms) const {
    LyricsPosition position;
    if (m_lines.empty()) return position;
    // Syllables [0, sung) have begun.
    const auto sung = static_cast<std::uint32_t>(
        std::upper_bound(m_times.begin(), m_times.end(), ms) - m_times.begin());
    const std::uint32_t line = sung == 0 ? 0 : m_lineOf[sung - 1];
    position.nLine = static_cast<int>(line);
    position.nSung = sung - m_lines[line].nFirst;
    if (line + 1 < m_lines.size()) position.nNextLine = static_cast<int>(line + 1);
    return position;
}
