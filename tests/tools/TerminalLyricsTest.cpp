// The lyrics line of tonvelo-play's terminal display: what is sung and what is not, clipped to
// the row, and nothing of the file's that a terminal would obey.
#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <string>

#include "../midi/MidiBytes.h"
#include "MidiFile.h"
#include "TerminalLyrics.h"

namespace {

// Builds a lyric event (meta type 0x05). The delta counts from the event before it, so four
// Lyric(100, ...) in a row fall at 100, 200, 300 and 400 ms.
Bytes Lyric(std::uint32_t delta, const std::string& text) {
    return Meta(delta, 0x05, Bytes(text.begin(), text.end()));
}

// One track at division 1000 and 60 quarter notes a minute: a tick is a ms.
std::unique_ptr<TerminalLyrics> LyricsOf(const Bytes& events) {
    const TempMidiFile tmp(
        Cat({Header(0, 1, 1000), TrackWithEnd(Cat({TempoEvent(0, 1'000'000), events}))}));
    // The MidiFile ends with this function, so the returned lyrics must not refer to it.
    MidiFile file;
    EXPECT_EQ(file.Load(tmp.Path()), 0);
    return std::make_unique<TerminalLyrics>(file);
}

const std::string kSung = TerminalLyrics::kSungStyle;
const std::string kPlain = TerminalLyrics::kPlainStyle;

// Each search starts again from the front after an erase. It ends because both styles are
// non-empty: an empty one would match at 0 forever.
std::string WithoutStyles(std::string line) {
    for (const std::string& style : {kSung, kPlain})
        for (auto at = line.find(style); at != std::string::npos; at = line.find(style))
            line.erase(at, style.size());
    return line;
}

TEST(TerminalLyrics, TheSungPartStandsOut) {
    const auto lyrics = LyricsOf(
        Cat({Lyric(100, "Hel"), Lyric(100, "lo "), Lyric(100, "world\r"), Lyric(100, "next")}));
    // Before the first syllable at 100 ms the line is already shown, with no style codes since
    // nothing is sung.
    EXPECT_EQ(lyrics->LineAt(0, 80), "Hello world");
    EXPECT_EQ(lyrics->LineAt(150, 80), kSung + "Hel" + kPlain + "lo world");
    // At 300 ms the last syllable counts as sung, and the plain style still closes the row.
    EXPECT_EQ(lyrics->LineAt(300, 80), kSung + "Hello world" + kPlain);
    // The "\r" after "world" ended the first line, so "next" stands alone.
    EXPECT_EQ(lyrics->LineAt(400, 80), kSung + "next" + kPlain);
    EXPECT_EQ(lyrics->LineAt(150, 0), "");
    EXPECT_TRUE(LyricsOf(Meta(0, 0x01, {'n', 'o'}))->Empty());
    EXPECT_EQ(LyricsOf(Meta(0, 0x01, {'n', 'o'}))->LineAt(0, 80), "");
}

TEST(TerminalLyrics, ALongLineKeepsThePlaceBeingSungInTheRow) {
    Bytes events;
    // sy0 falls at 10 ms, sy19 at 200 and sy20 at 210, so 205 ms lies between the last two.
    for (int i = 0; i < 40; ++i)
        events = Cat({events, Lyric(10, "sy" + std::to_string(i) + " ")});
    const auto lyrics = LyricsOf(events);
    for (const int columns : {1, 2, 5, 20, 33}) {
        SCOPED_TRACE(columns);
        const std::string line = lyrics->LineAt(205, columns); // 20 syllables sung
        const QString shown = QString::fromStdString(WithoutStyles(line));
        EXPECT_LE(TerminalColumns(shown), columns);
        // Narrower rows may have no room for a whole syllable: at 5 columns the sung part gets 2,
        // one of them the "…".
        if (columns >= 20) {
            EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << line;
            EXPECT_NE(line.find("sy19 " + kPlain + "sy"), std::string::npos) << line;
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << line;
        }
    }
}

TEST(TerminalLyrics, WideCharactersTakeTwoColumns) {
    const QString kana = QStringLiteral(u"さくらさくらやよいのそら");
    EXPECT_EQ(TerminalColumns(kana), 24);
    EXPECT_EQ(TerminalColumns(QStringLiteral(u"e\u0301")), 1);
    const auto lyrics = LyricsOf(Lyric(100, kana.toStdString()));
    // The cut leaves 10 columns for text, five kana of two columns each, and the "…" takes the
    // eleventh.
    const std::string line = lyrics->LineAt(0, 11);
    const QString shown = QString::fromStdString(WithoutStyles(line));
    EXPECT_LE(TerminalColumns(shown), 11);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << line;
    EXPECT_EQ(WithoutStyles(lyrics->LineAt(0, 24)), kana.toStdString());
}

// The literals are split after \x9B and \x9D because a hex escape would otherwise take in the "1"
// or "f" that follows.
TEST(TerminalLyrics, NoControlOfTheFileReachesTheTerminal) {
    // ESC and CSI as bytes, CSI and OSC in UTF-8, and Windows-1252's undefined 0x9D (a C1 OSC
    // when taken for a control).
    const auto lyrics = LyricsOf(Cat({Lyric(0, "a\x1b[2Jb"),
                                      Lyric(10, "c\xC2\x9B"
                                                "1md"),
                                      Lyric(10, "e\xC2\x9D"
                                                "f"),
                                      Lyric(10, "g\x9Dh\xE9")}));
    // By 100 ms all four syllables have come, and 200 columns leave room for them, so clipping
    // hides no control from the checks.
    const std::string line = WithoutStyles(lyrics->LineAt(100, 200));
    for (const unsigned char c : line)
        EXPECT_TRUE(c >= 0x20 && c != 0x7F) << int(c);
    // A C1 control is two bytes of 0x80 or more in UTF-8, which the byte loop lets pass; it shows
    // up once decoded.
    const QString text = QString::fromStdString(line);
    for (const QChar c : text)
        EXPECT_NE(c.category(), QChar::Other_Control) << int(c.unicode());
    EXPECT_EQ(line.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(line.find("\xC2\x9D"), std::string::npos);
}

} // namespace
