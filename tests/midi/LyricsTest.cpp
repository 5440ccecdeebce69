/*
 * Follows lyrics from the bytes of a song to the lines of a karaoke display. LyricsOf builds and
 * loads a file, and ExtractLyrics turns its lyric or text events into syllables with times and
 * breaks, plus a layout, a source track and a title. LyricsDisplay groups those syllables into
 * lines and tells for a given millisecond which line is current and how much of it has been sung.
 * Syllables keep their raw text, markers included; only the display strips and clips it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LyricsDisplay.h"
#include "MidiBytes.h"
#include "MidiFile.h"
#include "SongLyrics.h"

namespace {

Bytes Text(std::uint32_t delta, std::uint8_t type, const std::string& text) {
    return Meta(delta, type, Bytes(text.begin(), text.end()));
}
Bytes Lyric(std::uint32_t delta, const std::string& text) {
    return Text(delta, 0x05, text);
}
Bytes TextEvent(std::uint32_t delta, const std::string& text) {
    return Text(delta, 0x01, text);
}

// Loads a format 1 file at division 480 and the default tempo: 480 ticks are 500 ms.
SongLyrics LyricsOf(const std::vector<Bytes>& tracks) {
    // The header must declare exactly the tracks that follow, as a load fails when tracks are
    // missing.
    Bytes bytes = Header(1, std::uint16_t(tracks.size()), 480);
    for (const Bytes& t : tracks)
        bytes = Cat({bytes, TrackWithEnd(t)});
    TempMidiFile tmp(bytes);
    MidiFile file;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(file.Load(tmp.Path()), 0);
    // file is destroyed on return, so the extracted lyrics must own their text and not point into
    // the model.
    return ExtractLyrics(file);
}

std::vector<std::string> Texts(const SongLyrics& lyrics) {
    std::vector<std::string> out;
    for (const LyricSyllable& s : lyrics.syllables)
        out.push_back(s.text);
    return out;
}

std::vector<LyricBreak> Breaks(const SongLyrics& lyrics) {
    std::vector<LyricBreak> out;
    for (const LyricSyllable& s : lyrics.syllables)
        out.push_back(s.breakBefore);
    return out;
}

constexpr LyricBreak N = LyricBreak::None, L = LyricBreak::Line, P = LyricBreak::Paragraph;

TEST(SongLyrics, LayoutChoice) {
    struct Case {
        const char* what;
        std::vector<Bytes> tracks;
        LyricsLayout layout;
        int track;
        std::vector<std::string> texts;
    };
    // Lyric events are merged from all tracks, so no single track is named and -1 is expected. In
    // the karaoke layout one track supplies the text, and events starting with @ are left out even
    // between syllables, as "@Ilate" is. Without a Words track the order inside a track matters:
    // "plain" comes before the header in track 0, so track 1 is chosen.
    const Case cases[] = {
        {"lyric events of every track, in time order, track order at one tick",
         {Cat({Lyric(0, "a"), Lyric(480, "c")}), Cat({Lyric(0, "b"), Lyric(960, "d")}),
          Cat({TextEvent(0, "@Tx"), TextEvent(0, "text")})},
         LyricsLayout::LyricEvents,
         -1,
         {"a", "b", "c", "d"}},
        {"lyric events win over a Words track",
         {Cat({NameEvent(0, "Words"), TextEvent(0, "no")}), Lyric(10, "yes")},
         LyricsLayout::LyricEvents,
         -1,
         {"yes"}},
        {"the track named Words, headers left out",
         {Cat({TextEvent(0, "@KMIDI KARAOKE FILE"), TextEvent(0, "@Q"), TextEvent(0, "not this")}),
          Cat({NameEvent(0, "Words"), TextEvent(0, "@LENGL"), TextEvent(0, "@TSong"),
               TextEvent(10, "\\Hel"), TextEvent(10, "lo"), TextEvent(10, "@Ilate"),
               TextEvent(10, "/world")})},
         LyricsLayout::Karaoke,
         1,
         {"\\Hel", "lo", "/world"}},
        {"without Words: the first track where a syllable follows a header",
         {Cat({TextEvent(0, "plain"), TextEvent(0, "@Kheader")}),
          Cat({TextEvent(0, "@Tx"), TextEvent(0, "@Iy"), TextEvent(240, "sing")}),
          Cat({TextEvent(0, "@Tz"), TextEvent(0, "other")})},
         LyricsLayout::Karaoke,
         1,
         {"sing"}},
        {"text without headers is no karaoke",
         {Cat({TextEvent(0, "Copyright"), TextEvent(0, "More")})},
         LyricsLayout::None,
         -1,
         {}},
        {"a Words track with headers only",
         {Cat({NameEvent(0, "Words"), TextEvent(0, "@Tx")})},
         LyricsLayout::None,
         -1,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SongLyrics lyrics = LyricsOf(c.tracks);
        EXPECT_EQ(lyrics.layout, c.layout);
        EXPECT_EQ(lyrics.nTrack, c.track);
        EXPECT_EQ(Texts(lyrics), c.texts);
    }
}

TEST(SongLyrics, TimesFollowTheTempoMap) {
    // Half the default tempo from tick 960: 1000 ms there, and 240 ticks later 125 ms more.
    const SongLyrics lyrics =
        LyricsOf({Cat({TempoEvent(960, 250000)}), Cat({Lyric(480, "a"), Lyric(720, "b")})});
    ASSERT_EQ(lyrics.syllables.size(), 2u);
    EXPECT_EQ(lyrics.syllables[0].dwTime, 500u);
    EXPECT_EQ(lyrics.syllables[1].dwTick, 1200u);
    EXPECT_EQ(lyrics.syllables[1].dwTime, 1125u);
}

TEST(SongLyrics, TitleIsTheFirstAtT) {
    EXPECT_EQ(LyricsOf({Cat({TextEvent(0, "@TFirst"), TextEvent(0, "@TSecond")})}).title, "First");
    // An empty "@T" still counts as the first title, so "Second" is not taken. The next check
    // expects no title at all, which is a different state from an empty one; an @T inside a lyric
    // event does not count.
    EXPECT_EQ(LyricsOf({Lyric(0, "la"), Cat({TextEvent(0, "@T"), TextEvent(0, "@TSecond")})}).title,
              "");
    EXPECT_FALSE(LyricsOf({Cat({TextEvent(0, "@KMIDI"), Lyric(0, "@TNot text")})}).title);
}

TEST(SongLyrics, LineAndParagraphBreaks) {
    struct Case {
        const char* what;
        Bytes track;
        std::vector<LyricBreak> breaks;
    };
    // Each layout has its own markers: CR and LF inside karaoke text break nothing, and a slash in
    // a lyric event is plain text. Where CR and LF come together, the paragraph wins, so "five"
    // gets P. A lone CR is a syllable of its own that takes the line break, which leaves none for
    // the "d" after it.
    const Case cases[] = {
        {"karaoke slash and backslash",
         Cat({NameEvent(0, "Words"), TextEvent(0, "\\One"), TextEvent(1, "two"),
              TextEvent(1, "/three"), TextEvent(1, "\\four"), TextEvent(1, "fi\r\nve")}),
         {P, N, L, P, N}},
        {"lyric events: CR ends a line, LF a paragraph, before the next syllable",
         Cat({Lyric(0, "One "), Lyric(1, "two\r"), Lyric(1, "three\n"), Lyric(1, "four\r\n"),
              Lyric(1, "five"), Lyric(1, "/six")}),
         {N, N, L, P, P, N}},
        {"lyric events: a leading CR or LF breaks before its own syllable, a lone one too",
         Cat({Lyric(0, "a"), Lyric(1, "\rb"), Lyric(1, "\nc"), Lyric(1, "\r"), Lyric(1, "d")}),
         {N, L, P, L, N}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Breaks(LyricsOf({c.track})), c.breaks);
    }
}

// Lines of the display as their shown texts joined.
std::vector<std::string> LineTexts(const LyricsDisplay& display) {
    std::vector<std::string> out;
    for (const LyricLine& line : display.Lines()) {
        std::string text;
        // The bar after each syllable makes the division visible: "Ka|ra|" is two syllables, and a
        // lone "|" is one whose shown text is empty.
        for (std::uint32_t i = line.nFirst; i < line.nFirst + line.nCount; ++i)
            text += std::string(display.ShownText(i)) + "|";
        out.push_back((line.bParagraph ? "P:" : "") + text);
    }
    return out;
}

TEST(LyricsDisplay, LinesShowTextWithoutMarkers) {
    const LyricsDisplay karaoke(
        LyricsOf({Cat({NameEvent(0, "Words"), TextEvent(0, "@TT"), TextEvent(0, "\\Ka"),
                       TextEvent(1, "ra"), TextEvent(1, "/o\tke")})}));
    EXPECT_EQ(LineTexts(karaoke), (std::vector<std::string>{"P:Ka|ra|", "o ke|"}));
    // The backslash stays visible here, since it marks a break only in karaoke text. The lone CR
    // follows an LF, so the paragraph break outranks its own line break, and it shares its line
    // with "end".
    const LyricsDisplay events(
        LyricsOf({Cat({Lyric(0, "Hel"), Lyric(1, "lo\r"), Lyric(1, "\\you\n"), Lyric(1, "\r"),
                       Lyric(1, "end")})}));
    EXPECT_EQ(LineTexts(events), (std::vector<std::string>{"Hel|lo|", "\\you|", "P:|end|"}));
}

TEST(LyricsDisplay, CurrentSyllableAtBoundaries) {
    // Syllables at 500, 1000 | 1500, 2000 ms, the second line after a slash.
    const LyricsDisplay display(
        LyricsOf({Cat({NameEvent(0, "Words"), TextEvent(480, "a"), TextEvent(480, "b"),
                       TextEvent(480, "/c"), TextEvent(480, "d")})}));
    ASSERT_EQ(display.Lines().size(), 2u);
    struct Case {
        std::uint32_t ms;
        int line;
        std::uint32_t sung;
        int next;
    };
    const Case cases[] = {
        {0, 0, 0, 1},     {499, 0, 0, 1},         {500, 0, 1, 1},   {999, 0, 1, 1},
        {1000, 0, 2, 1},  {1499, 0, 2, 1},        {1500, 1, 1, -1}, {2000, 1, 2, -1},
        {2001, 1, 2, -1}, {0xFFFFFFFF, 1, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        const LyricsPosition at = display.At(c.ms);
        EXPECT_EQ(at.nLine, c.line);
        EXPECT_EQ(at.nSung, c.sung);
        EXPECT_EQ(at.nNextLine, c.next);
    }
}

TEST(LyricsDisplay, NoLyrics) {
    const LyricsDisplay display(LyricsOf({Cat({TextEvent(0, "just text")})}));
    EXPECT_TRUE(display.Empty());
    const LyricsPosition at = display.At(1000);
    EXPECT_EQ(at.nLine, -1);
    EXPECT_EQ(at.nNextLine, -1);
    // An index without a syllable yields empty text.
    EXPECT_EQ(display.ShownText(0), "");
}

TEST(LyricsDisplay, ThousandsOfSyllablesAtOneTickMakeBoundedLines) {
    Bytes track = Lyric(480, "x");
    for (int i = 0; i < 3000; ++i)
        track = Cat({track, Lyric(0, "la ")});
    track = Cat({track, Lyric(480, "end")});
    const LyricsDisplay display(LyricsOf({track}));
    ASSERT_EQ(display.Lyrics().syllables.size(), 3002u);
    for (const LyricLine& line : display.Lines()) {
        EXPECT_LE(line.nCount, kMaxLineSyllables);
        EXPECT_FALSE(line.bParagraph);
    }
    // No break anywhere: full lines of kMaxLineSyllables, "end" on the last one.
    const std::size_t lines = (3002 + kMaxLineSyllables - 1) / kMaxLineSyllables;
    // The count is 3002 divided by the line limit, rounded up; a limit of 100 would give 31 lines.
    // It holds only while a full line of "la " also fits within kMaxLineBytes.
    ASSERT_EQ(display.Lines().size(), lines);
    // Every syllable at 500 ms has begun there: the line of the last of them is current.
    const LyricsPosition at = display.At(500);
    EXPECT_EQ(at.nLine, int(lines) - 1);
    // Only "end", at 1000 ms, is still unsung. This relies on "end" sharing its line with an
    // earlier syllable: if kMaxLineSyllables left a remainder of 1 from 3002, it would stand alone
    // and the line before would be current.
    EXPECT_EQ(at.nSung, display.Lines().back().nCount - 1);
    EXPECT_EQ(at.nNextLine, -1);
    EXPECT_EQ(display.At(499).nLine, 0);
    EXPECT_EQ(display.At(1000).nSung, display.Lines().back().nCount);
}

TEST(LyricsDisplay, VeryLongTextIsClipped) {
    const std::string longText(70000, 'a'); // kept as 70000 mod 65536 bytes by the reader
    const LyricsDisplay display(
        LyricsOf({Cat({Lyric(0, "short"), Lyric(10, longText), Lyric(10, "tail")})}));
    ASSERT_EQ(display.Lyrics().syllables.size(), 3u);
    // The syllable keeps its 4464 bytes, as clipping applies only to the shown text. For the next
    // check to hold, kMaxLineBytes must not exceed that number.
    EXPECT_EQ(display.Lyrics().syllables[1].text.size(), 70000u % 65536u);
    EXPECT_EQ(display.ShownText(1).size(), kMaxLineBytes);
    // UTF-8 is cut before a character, never inside one.
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "\u65e5"; // three bytes
    const LyricsDisplay utf8(LyricsOf({Lyric(0, wide)}));
    // Dividing and multiplying by 3 rounds the limit down to whole characters: a limit of 100
    // bytes would show 33 characters in 99 bytes.
    EXPECT_EQ(utf8.ShownText(0), wide.substr(0, kMaxLineBytes / 3 * 3));
    // It does not fit beside "short", nor "tail" beside it.
    ASSERT_EQ(display.Lines().size(), 3u);
    EXPECT_EQ(display.Lines()[1].nFirst, 1u);
    EXPECT_EQ(display.Lines()[2].nFirst, 2u);
}

} // namespace
