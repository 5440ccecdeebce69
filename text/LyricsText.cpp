#include "LyricsText.h"

#include <algorithm>

#include "MidiFile.h"
#include "SongLyrics.h"
#include "TrackNameText.h"

namespace {

// A control character (a C1 one from Windows-1252's undefined bytes or from UTF-8) would move a
// terminal's cursor or start an escape sequence there; in a window it shows as a box.
QString WithoutControls(QString text) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    return text;
}

// A syllable clipped by the display model may end inside a character of a legacy multi-byte
// encoding, which makes the whole of it undecodable there: without its last byte it may decode.
QString DecodeClipped(const TrackNameDecoder& decoder, std::string_view shown, bool bClipped) {
    QString text = decoder.Decode(shown);
    if (!bClipped || shown.empty() || IsValidUtf8(shown) || text != DecodeWindows1252(shown))
        return text;
    const std::string_view shorter = shown.substr(0, shown.size() - 1);
    QString cut = decoder.Decode(shorter);
    return cut != DecodeWindows1252(shorter) ? cut : text;
}

} // namespace

LyricsText::LyricsText(const MidiFile& file) : m_display(std::in_place, ExtractLyrics(file)) {
    const TrackNameDecoder decoder(FileTextSamples(file));
    const auto count = static_cast<std::uint32_t>(m_display->Lyrics().syllables.size());
    m_syllables.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const bool bClipped = m_display->Lyrics().syllables[i].text.size() > kMaxLineBytes;
        m_syllables.push_back(
            WithoutControls(DecodeClipped(decoder, m_display->ShownText(i), bClipped)));
    }
    if (const auto& title = m_display->Lyrics().title) {
        QString text = WithoutControls(decoder.Decode(*title));
        if (text.size() > kMaxTitleLength) {
            // Never half of a surrogate pair at the end.
            qsizetype cut = kMaxTitleLength;
            if (text.at(cut - 1).isHighSurrogate()) --cut;
            text.truncate(cut);
        }
        m_strTitle = text.trimmed();
    }
}

const QString& LyricsText::Syllable(std::uint32_t index) const {
    static const QString kNone;
    return index < m_syllables.size() ? m_syllables[index] : kNone;
}

LyricsPosition LyricsText::At(std::uint32_t ms) const {
    return m_display ? m_display->At(ms) : LyricsPosition{};
}

QString LyricsText::Join(int line, std::uint32_t from, std::uint32_t to) const {
    const LyricLine& l = m_display->Lines()[static_cast<std::size_t>(line)];
    QString text;
    for (std::uint32_t i = from; i < to && i < l.nCount; ++i)
        text += m_syllables[l.nFirst + i];
    return text;
}

LyricsFrame LyricsText::Frame(const LyricsPosition& position) const {
    LyricsFrame frame;
    frame.strTitle = m_strTitle;
    if (Empty() || position.nLine < 0 ||
        static_cast<std::size_t>(position.nLine) >= m_display->Lines().size())
        return frame;
    frame.position = position;
    const std::uint32_t count = m_display->Lines()[static_cast<std::size_t>(position.nLine)].nCount;
    const std::uint32_t sung = std::min(position.nSung, count);
    frame.strSung = Join(position.nLine, 0, sung);
    frame.strUnsung = Join(position.nLine, sung, count);
    if (position.nNextLine >= 0 &&
        static_cast<std::size_t>(position.nNextLine) < m_display->Lines().size())
        frame.strNext = Join(position.nNextLine, 0, kMaxLineSyllables);
    return frame;
}
