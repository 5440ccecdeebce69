/*
 * Turns the lyrics at a play time into one terminal row, with the sung part set off by style
 * codes. Text is measured and cut as UTF-32, one code point at a time, and becomes UTF-8 at the
 * end. The styles are added after the cutting, so they take no columns from the text.
 */
#include "TerminalLyrics.h"

#include <algorithm>
#include <string>

namespace {

int CodePointColumns(char32_t c) {
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
        category == QChar::Other_Format)
        return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                      (c >= 0x3041 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
                      (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The longest start (or end, fromEnd) of the code points that fits in `columns`.
std::u32string Fit(const std::u32string& text, int columns, bool fromEnd) {
    std::size_t n = 0;
    int used = 0;
    while (n < text.size()) {
        const int w = CodePointColumns(text[fromEnd ? text.size() - 1 - n : n]);
        // A combining mark has width 0 and still fits when the columns are used up, so a start
        // keeps the accent of its last letter. A negative width takes nothing.
        if (used + w > columns) break;
        used += w;
        ++n;
    }
    return fromEnd ? text.substr(text.size() - n) : text.substr(0, n);
}

int Columns(const std::u32string& text) {
    int columns = 0;
    for (const char32_t c : text)
        columns += CodePointColumns(c);
    return columns;
}

std::string Utf8(const std::u32string& text) {
    return QString::fromStdU32String(text).toStdString();
}

} // namespace

int TerminalColumns(const QString& text) {
    return Columns(text.toStdU32String());
}

std::string TerminalLyrics::LineAt(std::uint32_t ms, int columns) const {
    const LyricsFrame frame = m_text.FrameAt(ms);
    if (frame.NoLyrics() || columns <= 0) return {};
    std::u32string sung = frame.strSung.toStdU32String();
    std::u32string unsung = frame.strUnsung.toStdU32String();
    // A line too long for the row keeps the place being sung in view: "…" for what is cut.
    const int sungColumns = Columns(sung);
    if (sungColumns + Columns(unsung) > columns) {
        // The sung part gets half the row, or more if the unsung part leaves it. With 20 columns,
        // an unsung part of 100 leaves it 10, one of 4 leaves it 16.
        const int sungRoom =
            unsung.empty() ? columns : std::max(columns / 2, columns - Columns(unsung));
        if (sungColumns > sungRoom) {
            sung = Fit(sung, sungRoom - 1, true);
            sung.insert(sung.begin(), U'\u2026');
        }
        // Measured again, as a wide character that did not fit can leave a column over.
        const int rest = columns - Columns(sung);
        if (Columns(unsung) > rest) {
            unsung = Fit(unsung, rest - 1, false);
            // In a row of one column the sung part's "…" may have taken it already.
            if (rest > 0) unsung.push_back(U'\u2026');
        }
    }
    std::string line;
    if (!sung.empty()) line += kSungStyle + Utf8(sung) + kPlainStyle;
    line += Utf8(unsung);
    return line;
}
