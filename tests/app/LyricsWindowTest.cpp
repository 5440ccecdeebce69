// The lyrics window and the text it shows: lines at play positions, titles, decoding, song
// changes, and songs made to choke a display.
#include "LyricsWindow.h"
#include "FileWriteThread.h"

#include "../midi/MidiBytes.h"
#include "MidiFile.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPaintEvent>
#include <QSettings>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

// Checks the lyrics feature at two levels: the text model, asked for a frame at a play position,
// and the window that lays such a frame out. Small MIDI songs are built as bytes, written to a
// temporary file and loaded, so each expected text passes through the real parser. The LyricsText
// tests compare sung, unsung and next parts directly. The window tests give a song first, then a
// position, and read back the resulting placement or frame. Sizes, clipping and elision are
// checked there, and the last test also looks at the drawn pixels.
Bytes TextMeta(std::uint32_t delta, std::uint8_t type, const std::string& text) {
    return Meta(delta, type, Bytes(text.begin(), text.end()));
}
// The delta counts from the event before, not from the song's start: two lyrics with 100 each lie
// at 100 and 200.
Bytes Lyric(std::uint32_t delta, const std::string& text) {
    return TextMeta(delta, 0x05, text);
}
// Type 0x01 is the plain text event. Karaoke files keep their words and their @ tags in it, so the
// same helper makes titles, syllables and text that must not count as lyrics.
Bytes TextEvent(std::uint32_t delta, const std::string& text) {
    return TextMeta(delta, 0x01, text);
}
// encode() only returns a lazy proxy; building the QByteArray runs the conversion.
std::string ShiftJis(const QString& text) {
    QStringEncoder encoder("Shift_JIS");
    return QByteArray(encoder.encode(text)).toStdString();
}

// A loaded song of one track at division 1000 and 60 quarter notes a minute: a tick is a ms.
std::unique_ptr<MidiFile> Load(const Bytes& events) {
    const TempMidiFile tmp(
        Cat({Header(0, 1, 1000), TrackWithEnd(Cat({TempoEvent(0, 1'000'000), events}))}));
    auto file = std::make_unique<MidiFile>();
    // An ASSERT cannot stand here, since it returns without a value and this function returns a
    // pointer. A failed load is reported and the test goes on with the file as it is.
    EXPECT_EQ(file->Load(tmp.Path()), 0);
    return file;
}

// Three lines: "Hello world" from 100 ms, "Second" from 400, "Third" at 600.
Bytes ThreeLines() {
    // The deltas add up to one syllable every 100 ms: "Hel" 100, "lo " 200, "world" 300, "Sec"
    // 400, "ond" 500, "Third" 600. A carriage return closes the line its syllable stands in and is
    // not part of the shown text.
    return Cat({TextEvent(0, "@TMy Song"), Lyric(100, "Hel"), Lyric(100, "lo "),
                Lyric(100, "world\r"), Lyric(100, "Sec"), Lyric(100, "ond\r"),
                Lyric(100, "Third")});
}

struct Shown {
    QString sung, unsung, next;
    friend bool operator==(const Shown&, const Shown&) = default;
    // GoogleTest prints a failed comparison through this operator; the bar marks where the sung
    // part ends.
    friend std::ostream& operator<<(std::ostream& out, const Shown& s) {
        return out << '[' << s.sung.toStdString() << '|' << s.unsung.toStdString() << "] ["
                   << s.next.toStdString() << ']';
    }
};
Shown ShownOf(const LyricsFrame& frame) {
    return {frame.strSung, frame.strUnsung, frame.strNext};
}

// A syllable counts as sung from its own tick on, not from the one after. At 200 "lo " is
// therefore already sung, and at 399 the first line stays up although its last syllable began at
// 300, because "Sec" only starts at 400.
TEST(LyricsText, LinesAtPlayPositions) {
    const LyricsText text(*Load(ThreeLines()));
    ASSERT_FALSE(text.Empty());
    EXPECT_EQ(text.Title(), "My Song");
    const struct {
        std::uint32_t ms;
        Shown shown;
    } cases[] = {
        {0, {"", "Hello world", "Second"}}, // before the first syllable
        {99, {"", "Hello world", "Second"}},
        {150, {"Hel", "lo world", "Second"}}, // mid-line
        {200, {"Hello ", "world", "Second"}}, // exactly at a syllable
        {399, {"Hello world", "", "Second"}}, // the whole line sung
        {400, {"Sec", "ond", "Third"}},       // across the line break
        {600, {"Third", "", ""}},             // the last syllable
        {0xFFFFFFFF, {"Third", "", ""}},      // long after it
        {150, {"Hel", "lo world", "Second"}}, // and back, as a seek goes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        const LyricsFrame frame = text.FrameAt(c.ms);
        EXPECT_FALSE(frame.NoLyrics());
        EXPECT_EQ(frame.strTitle, "My Song");
        EXPECT_EQ(ShownOf(frame), c.shown);
    }
}

// The syllables lie at 0, 10, 20 and 30 ms. A backslash or a slash in front opens a new line and
// is not shown, so at 10 the first line is fully sung, and at 20 "Keys" is sung with " a" to come.
TEST(LyricsText, KaraokeLayoutLeavesItsMarkersOut) {
    const LyricsText text(*Load(
        Cat({TextEvent(0, "@KMIDI KARAOKE FILE"), TextEvent(0, "@TTune"), TextEvent(0, "\\Press"),
             TextEvent(10, " the"), TextEvent(10, "/Keys"), TextEvent(10, " a")})));
    EXPECT_EQ(text.Title(), "Tune");
    EXPECT_EQ(ShownOf(text.FrameAt(10)), (Shown{"Press the", "", "Keys a"}));
    EXPECT_EQ(ShownOf(text.FrameAt(20)), (Shown{"Keys", " a", ""}));
}

// Neither a plain text event without the karaoke tags nor a track name makes lyrics, and the track
// name does not become the title either.
TEST(LyricsText, NoLyricsWithoutASongOrItsWords) {
    EXPECT_TRUE(LyricsText().FrameAt(0).NoLyrics());
    const LyricsText text(*Load(Cat({TextEvent(0, "just a text"), NameEvent(0, "Melody")})));
    EXPECT_TRUE(text.Empty());
    EXPECT_TRUE(text.FrameAt(1000).NoLyrics());
    EXPECT_TRUE(text.Title().isEmpty());
}

TEST(LyricsText, ShiftJisLyricsDecodeWithTheFilesEncoding) {
    const QString words[] = {QStringLiteral(u"さくら"), QStringLiteral(u"さくら"),
                             QStringLiteral(u"やよいのそらは"), QStringLiteral(u"みわたすかぎり")};
    const LyricsText text(
        *Load(Cat({NameEvent(0, ShiftJis(QStringLiteral(u"うた"))),
                   TextEvent(0, "@T" + ShiftJis(QStringLiteral(u"はるのうた"))),
                   Lyric(0, ShiftJis(words[0])), Lyric(100, ShiftJis(words[1])),
                   Lyric(100, ShiftJis(words[2]) + "\r"), Lyric(100, ShiftJis(words[3]))})));
    EXPECT_EQ(text.Title(), QStringLiteral(u"はるのうた"));
    // The syllables start at 0, 100, 200 and 300 ms. At 100 the first two are sung, the third is
    // the rest of the same line, and the break after it makes the fourth the next line.
    EXPECT_EQ(ShownOf(text.FrameAt(100)), (Shown{words[0] + words[1], words[2], words[3]}));
}

TEST(LyricsText, AShiftJisSyllableClippedInsideACharacterStillDecodes) {
    // 1 + 2 × 300 bytes, clipped after 512: in the middle of the 256th character.
    QString kana;
    // The remainder keeps the characters from U+3042 to U+3091, hiragana that take two bytes each
    // in Shift_JIS. The byte count above depends on that.
    for (int i = 0; i < 300; ++i)
        kana += QChar(u'\u3042' + i % 80);
    const LyricsText text(*Load(
        Cat({NameEvent(0, ShiftJis(QStringLiteral(u"うた"))), Lyric(100, "a" + ShiftJis(kana))})));
    // After the "a", 511 of the 512 bytes are left: 255 whole characters and one lone lead byte.
    // That byte has to be dropped without spoiling the decoding of the rest.
    EXPECT_EQ(text.Syllable(0), QStringLiteral("a") + kana.first(255));
}

TEST(LyricsText, BytesInvalidInTheEncodingAndControlsShowAsSomething) {
    // Shift_JIS texts around a syllable that is not Shift_JIS (a lead byte and then a control)
    // and one with a C1 control in UTF-8 that a terminal would take as an escape.
    const std::string sjis = ShiftJis(QStringLiteral(u"はるのうたをうたいましょう"));
    // The literal with the C1 control is split in two because a hex escape takes every hex digit
    // that follows, and "b" is one.
    const LyricsText text(*Load(Cat({NameEvent(0, ShiftJis(QStringLiteral(u"うた"))),
                                     Lyric(0, sjis), Lyric(100, "\x82\x01x"),
                                     Lyric(100, "a\xC2\x9B"
                                                "b"),
                                     Lyric(100, sjis)})));
    // No break stands between the four syllables and the last starts at 300 ms, so at 1000 all of
    // them are in the sung part of one line.
    const QString line = text.FrameAt(1000).strSung;
    // The byte 0x82 is U+201A in Windows-1252, so the syllable is expected to be read that way
    // when Shift_JIS fails, with the control 0x01 turned into a space.
    EXPECT_TRUE(line.contains(QStringLiteral(u"\u201A x"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("a b")));
    // The category covers the C0 and the C1 controls alike.
    for (const QChar c : line)
        EXPECT_NE(c.category(), QChar::Other_Control) << int(c.unicode());
}

class LyricsWindowTest : public ::testing::Test {
protected:
    // Windows made here share one settings file within a test, which lets a second window find
    // what the first one saved.
    std::unique_ptr<LyricsWindow> MakeWindow() {
        return std::make_unique<LyricsWindow>(&m_owner, m_dir.filePath("tonvelo.ini"));
    }
    void SetUp() override {
        m_window = MakeWindow();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Every text as drawn lies inside the window.
    void ExpectInside() {
        const LyricsPlacement& p = m_window->Placement();
        const QRectF client(m_window->rect());
        // A part without text has an empty rectangle, whose place says nothing, so it is left out.
        for (const QRectF& r : {p.rcTitle, p.rcSung, p.rcUnsung, p.rcNext})
            if (!r.isEmpty()) {
                EXPECT_TRUE(client.contains(r)) << r.x() << "," << r.width();
            }
    }

    QTemporaryDir m_dir;
    QWidget m_owner; // stands for the main window
    // Declared last so that it is destroyed first. The window is a child of m_owner, and a QWidget
    // deletes its remaining children; if the owner went first, this pointer would delete the
    // window a second time.
    std::unique_ptr<LyricsWindow> m_window;
};

TEST_F(LyricsWindowTest, IsAResizableWindowOfItsOwnThatIsNotModal) {
    EXPECT_EQ(m_window->parentWidget(), &m_owner);
    EXPECT_TRUE(m_window->isWindow());
    EXPECT_FALSE(m_window->isModal());
    // Equal minimum and maximum sizes would fix the window's size.
    EXPECT_NE(m_window->minimumSize(), m_window->maximumSize());
}

TEST_F(LyricsWindowTest, SaysNoLyricsWithoutASongAndForASongWithout) {
    EXPECT_TRUE(m_window->Placement().bNoLyrics);
    EXPECT_EQ(m_window->Placement().strUnsung, "No lyrics");
    m_window->SetSong(Load(TextEvent(0, "not sung")).get());
    m_window->SetPosition(500);
    EXPECT_TRUE(m_window->Placement().bNoLyrics);
    EXPECT_EQ(m_window->Placement().strUnsung, "No lyrics");
}

TEST_F(LyricsWindowTest, ShowsTheTitleTheLineAndTheNextAsTheSongGoes) {
    m_window->SetSong(Load(ThreeLines()).get()); // the file goes; the window keeps its texts
    m_window->SetPosition(250);
    const LyricsPlacement& p = m_window->Placement();
    EXPECT_FALSE(p.bNoLyrics);
    EXPECT_EQ(p.strTitle, "My Song");
    EXPECT_EQ(p.strSung, "Hello ");
    EXPECT_EQ(p.strUnsung, "world");
    EXPECT_EQ(p.strNext, "Second");
    EXPECT_LT(p.rcTitle.bottom(), p.rcSung.top());
    EXPECT_LT(p.rcSung.bottom(), p.rcNext.top());
    // The two parts are one line drawn in two pieces, so the second has to begin where the first
    // ends.
    EXPECT_DOUBLE_EQ(p.rcSung.right(), p.rcUnsung.left());
    EXPECT_LT(p.fontTitle.pixelSize(), p.fontLine.pixelSize());
    EXPECT_LT(p.fontNext.pixelSize(), p.fontLine.pixelSize());
    ExpectInside();

    m_window->SetPosition(450); // a seek or the song going on
    EXPECT_EQ(m_window->Placement().strSung, "Sec");
    EXPECT_EQ(m_window->Placement().strNext, "Third");
    m_window->SetPosition(0); // back to the start
    EXPECT_EQ(m_window->Placement().strSung, "");
    EXPECT_EQ(m_window->Placement().strUnsung, "Hello world");
}

TEST_F(LyricsWindowTest, ASongChangeReplacesWhatIsShown) {
    m_window->SetSong(Load(ThreeLines()).get());
    m_window->SetPosition(450);
    m_window->SetSong(Load(Cat({Lyric(0, "Other\r"), Lyric(100, "song")})).get());
    EXPECT_TRUE(m_window->Placement().strTitle.isEmpty());
    // Read before any new SetPosition: "Other" at 0 is sung and "song" at 100 is still to come, so
    // the change put the position back to the start instead of keeping 450.
    EXPECT_EQ(m_window->Placement().strSung, "Other");
    EXPECT_EQ(m_window->Placement().strNext, "song");
    // Must not be skipped as unchanged, or the new song would stay on its first line.
    m_window->SetPosition(450); // the same position as before the change
    EXPECT_EQ(m_window->Placement().strSung, "song");
    m_window->SetSong(nullptr);
    EXPECT_TRUE(m_window->Placement().bNoLyrics);
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    int m_nPaints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++m_nPaints;
        // False passes the event on, so the window still paints as usual while it is counted.
        return false;
    }
};

TEST_F(LyricsWindowTest, RepaintsOnlyWhenTheLineOrTheSungPartChanges) {
    m_window->SetSong(Load(ThreeLines()).get());
    m_window->SetPosition(150);
    // Paints still due from the new song and position are done here, before the counter is
    // installed; otherwise they would count as the loop's.
    QApplication::processEvents();
    PaintCounter counter;
    m_window->installEventFilter(&counter);
    for (std::uint32_t ms = 150; ms < 200; ms += 10) { // still "Hel" sung
        m_window->SetPosition(ms);
        QApplication::processEvents();
    }
    EXPECT_EQ(counter.m_nPaints, 0);
    m_window->SetPosition(200);
    QApplication::processEvents();
    EXPECT_EQ(counter.m_nPaints, 1);
    m_window->removeEventFilter(&counter);
}

TEST_F(LyricsWindowTest, TheFontGrowsWithTheWindow) {
    m_window->SetSong(Load(ThreeLines()).get());
    m_window->SetPosition(250);
    m_window->resize(300, 120);
    QApplication::processEvents();
    const int small = m_window->Placement().fontLine.pixelSize();
    ExpectInside();
    m_window->resize(1200, 480);
    QApplication::processEvents();
    const int large = m_window->Placement().fontLine.pixelSize();
    ExpectInside();
    EXPECT_GT(large, small);
    EXPECT_GE(small, LyricsWindow::kMinLinePixels);
    EXPECT_LE(large, LyricsWindow::kMaxLinePixels);
    // A longer line at the same size takes a smaller font that fits it.
    m_window->SetSong(Load(Cat({Lyric(100, "A line much longer than the one before it, "),
                                Lyric(100, "which the window must fit in")}))
                          .get());
    m_window->SetPosition(150);
    // The window is still 1200 by 480, so only the longer line can have made the font smaller. The
    // full text in the next check shows that shrinking was enough and nothing was elided.
    EXPECT_LT(m_window->Placement().fontLine.pixelSize(), large);
    EXPECT_EQ(m_window->Placement().strSung, "A line much longer than the one before it, ");
    ExpectInside();
}

TEST_F(LyricsWindowTest, ThousandsOfSyllablesAtOneTickAreClippedToALine) {
    Bytes events;
    for (int i = 0; i < 3000; ++i)
        events = Cat({events, Lyric(0, "la ")});
    m_window->SetSong(Load(Cat({Lyric(0, "first"), events, Lyric(1000, "\rlast")})).get());
    m_window->SetPosition(500);
    const LyricsFrame& frame = m_window->Frame();
    EXPECT_EQ(frame.strNext, "last");
    // Each "la " has three characters, so a full line of them just meets the bound. A full line
    // that began with "first" would be two longer and fail.
    EXPECT_LE(frame.strSung.size(), qsizetype(3 * kMaxLineSyllables));
    // Elided, since no font fits 64 syllables in the window; still what is being sung ends it.
    const LyricsPlacement& p = m_window->Placement();
    EXPECT_EQ(p.fontLine.pixelSize(), LyricsWindow::kMinLinePixels);
    // The frame keeps the whole line; only the placement's copy is shortened to the width. It
    // loses its beginning, so that the syllable being sung stays in view.
    EXPECT_LT(p.strSung.size(), frame.strSung.size());
    EXPECT_TRUE(p.strSung.endsWith(QStringLiteral("la "))) << p.strSung.toStdString();
    ExpectInside();
    // grab() paints the window into a pixmap, so the drawing code runs on these texts too.
    EXPECT_FALSE(m_window->grab().isNull());
}

TEST_F(LyricsWindowTest, TextsAsLongAsTheReaderKeepsAreClipped) {
    const std::string longest(65535, 'w');
    m_window->SetSong(Load(Cat({TextEvent(0, "@T" + std::string(65533, 't')), Lyric(0, "go "),
                                Lyric(100, longest)}))
                          .get());
    m_window->SetPosition(50);
    const LyricsFrame& frame = m_window->Frame();
    EXPECT_EQ(frame.strTitle.size(), LyricsText::kMaxTitleLength);
    EXPECT_EQ(frame.strSung, "go ");
    // The text is ASCII, so its length in characters equals the limit in bytes. No break follows
    // "go ", yet the huge syllable is expected on a line of its own.
    EXPECT_EQ(frame.strNext.size(), qsizetype(kMaxLineBytes));
    const LyricsPlacement& p = m_window->Placement();
    // U+2026 is the ellipsis. The title and the next line lose their end, unlike the sung part,
    // which loses its beginning.
    EXPECT_TRUE(p.strNext.endsWith(QChar(0x2026))) << "elided";
    EXPECT_TRUE(p.strTitle.endsWith(QChar(0x2026))) << "elided";
    ExpectInside();
    EXPECT_FALSE(m_window->grab().isNull());
}

TEST_F(LyricsWindowTest, KeepsItsPlaceInTheSettingsFile) {
    m_window->setGeometry(QRect(120, 90, 500, 200));
    QApplication::processEvents();
    // Read back from the window rather than taken from the request, since a window manager may
    // adjust what was asked for.
    const QRect before = m_window->geometry();
    m_window->hide();
    // The first window has to be gone before the wait below, so that a write it queues on hiding
    // or on destruction is in the file before it is read.
    m_window.reset();
    FileWriteThread::Shared().WaitIdle(); // written on the file-writing thread
    const QSettings settings(m_dir.filePath("tonvelo.ini"), QSettings::IniFormat);
    EXPECT_TRUE(settings.contains("Lyrics/Geometry"));
    auto next = MakeWindow();
    next->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(next.get()));
    EXPECT_EQ(next->geometry(), before);
}

} // namespace

// The example karaoke song in the middle of its second line, drawn to a picture: the window's
// look for the eye (build/tests/app/lyrics-karaoke.png, or TONVELO_LYRICS_PNG).
TEST_F(LyricsWindowTest, DrawsTheKaraokeExampleMidLine) {
    MidiFile file;
    ASSERT_EQ(file.Load(std::filesystem::path(TONVELO_SOURCE_DIR) / "examples/karaoke.kar"), 0);
    m_window->SetSong(&file);
    m_window->resize(640, 240);
    m_window->SetPosition(6300);
    QApplication::processEvents();
    const LyricsPlacement& p = m_window->Placement();
    EXPECT_EQ(p.strTitle, "The Little Player");
    EXPECT_EQ(p.strSung, "Keys alight");
    EXPECT_EQ(p.strUnsung, " one by one");
    EXPECT_EQ(p.strNext, "Turn the tempo slow or fast");
    ExpectInside();

    const QImage picture = m_window->grab().toImage();
    // The sung part in its colour, the rest in another, on the window's background.
    const auto colourAt = [&](const QRectF& r) {
        QHash<QRgb, int> counts;
        for (int y = int(r.top()); y < int(r.bottom()); ++y)
            for (int x = int(r.left()); x < int(r.right()); ++x)
                ++counts[picture.pixel(x, y)];
        // The corner pixel stands for the background. Without removing it, the background would
        // outnumber the thin strokes of the letters and be taken for the text's colour.
        counts.remove(picture.pixel(0, 0));
        QRgb most = 0;
        // value() gives 0 for a colour not in the table, so the first entry always replaces the
        // starting value. operator[] would insert that missing key while the loop is running over
        // the table.
        for (auto it = counts.begin(); it != counts.end(); ++it)
            if (it.value() > counts.value(most)) most = it.key();
        return most;
    };
    const QRgb sung = colourAt(p.rcSung);
    const QRgb unsung = colourAt(p.rcUnsung);
    // Compares the channels instead of one exact shade: the sung colour must have more than twice
    // as much green as red.
    EXPECT_GT(qGreen(sung), 2 * qRed(sung));
    EXPECT_NE(sung, unsung);
    // Without the variable the picture goes to the working directory under this name.
    const QString out = qEnvironmentVariable("TONVELO_LYRICS_PNG", "lyrics-karaoke.png");
    EXPECT_TRUE(picture.save(out)) << out.toStdString();
}
