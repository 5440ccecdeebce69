#include "TrackNameText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "../midi/MidiBytes.h"
#include "MidiFile.h"

namespace {

struct NameCase {
    std::string bytes;
    bool bUtf8;
    QString text;
};

class TrackNameTextTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(TrackNameTextTest, ReadsUtf8ElseWindows1252) {
    EXPECT_EQ(IsValidUtf8(GetParam().bytes), GetParam().bUtf8);
    EXPECT_EQ(TrackNameText(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Names, TrackNameTextTest,
    ::testing::Values(
        NameCase{"Piano", true, QStringLiteral("Piano")}, NameCase{"", true, QString()},
        NameCase{"Caf\xC3\xA9", true, QStringLiteral(u"Café")},
        NameCase{"\xE2\x82\xAC 5", true, QStringLiteral(u"€ 5")},
        NameCase{"\xF0\x9F\x8E\xB9", true, QStringLiteral(u"🎹")},
        // Not UTF-8: Windows-1252, with its own letters in 0x80..0x9F.
        NameCase{"Caf\xE9", false, QStringLiteral(u"Café")},
        NameCase{"\x80uro \x93q\x94", false, QStringLiteral(u"€uro “q”")},
        NameCase{"\x8A\x9E\x9F", false, QStringLiteral(u"ŠžŸ")},
        // Its five unassigned bytes stand for the control characters of the same number.
        NameCase{"\x81\x9D", false, QString(QChar(0x81)) + QChar(0x9D)},
        // Overlong forms, UTF-16 surrogates, code points past U+10FFFF and cut sequences are
        // no UTF-8.
        NameCase{"\xC0\xAF", false, QStringLiteral(u"À¯")},
        NameCase{"\xE0\x80\xAF", false, QStringLiteral(u"à\u20AC¯")},
        NameCase{"\xED\xA0\x80", false, QStringLiteral(u"í\u00A0\u20AC")},
        NameCase{"\xF4\x90\x80\x80", false, QStringLiteral(u"ô\u0090\u20AC\u20AC")},
        NameCase{"ab\xC3", false, QStringLiteral(u"abÃ")},
        NameCase{"\xA9 \xBF", false, QStringLiteral(u"© ¿")}));

// The names of one file, as its bytes stand, and how the channel list shows them.
struct FileNamesCase {
    const char* what;
    std::vector<std::string> names;
    QByteArray encoding;
    std::vector<const char16_t*> texts;
};

class FileNamesTest : public ::testing::TestWithParam<FileNamesCase> {};

TEST_P(FileNamesTest, DetectsTheEncodingOnceForAllNamesOfAFile) {
    const FileNamesCase& c = GetParam();
    const std::vector<std::string_view> samples(c.names.begin(), c.names.end());
    const TrackNameDecoder decoder(samples);
    EXPECT_EQ(decoder.Encoding(), c.encoding);
    ASSERT_EQ(c.names.size(), c.texts.size());
    for (std::size_t i = 0; i < c.names.size(); ++i)
        EXPECT_EQ(decoder.Decode(c.names[i]), QString::fromUtf16(c.texts[i])) << i;
}

const FileNamesCase kFileNamesCases[] = {
    {"Shift_JIS",
     {"\x83\x81\x83\x8D\x83\x66\x83\x42\x81\x5B", "\x83x\x81[\x83X", "\x83h\x83\x89\x83\x80",
      "\x83\x73\x83\x41\x83\x6D"},
     "Shift_JIS",
     {u"メロディー", u"ベース", u"ドラム", u"ピアノ"}},
    {"EUC-KR",
     {"\xB8\xE1\xB7\xCE\xB5\xF0", "\xBA\xA3\xC0\xCC\xBD\xBA", "\xB5\xE5\xB7\xB3",
      "\xC7\xC7\xBE\xC6\xB3\xEB", "\xB1\xE2\xC5\xB8", "\xC7\xF6\xBE\xC7\xB1\xE2"},
     "windows-949",
     {u"멜로디", u"베이스", u"드럼", u"피아노", u"기타", u"현악기"}},
    {"GBK",
     {"\xB4\xF3\xB8\xD6\xC7\xD9", "\xB5\xE7\xB1\xB4\xCB\xBE", "\xD0\xA1\xCC\xE1\xC7\xD9",
      "\xB3\xA4\xB5\xD1", "\xB5\xA5\xBB\xC9\xB9\xDC", "\xBA\xCF\xB3\xC9\xCF\xD2\xC0\xD6",
      "\xB4\xF2\xBB\xF7\xC0\xD6\xC6\xF7", "\xD6\xF7\xD0\xFD\xC2\xC9"},
     "GB18030",
     {u"大钢琴", u"电贝司", u"小提琴", u"长笛", u"单簧管", u"合成弦乐", u"打击乐器", u"主旋律"}},
    {"Big5",
     {"\xA4j\xBF\xFB\xB5^", "\xB9q\xA8\xA9\xA5q", "\xA4p\xB4\xA3\xB5^", "\xAA\xF8\xB2\xC3",
      "\xB3\xE6\xC2\xAE\xBA\xDE", "\xA6X\xA6\xA8\xA9\xB6\xBC\xD6",
      "\xA5\xB4\xC0\xBB\xBC\xD6\xBE\xB9", "\xA5\x44\xB1\xDB\xAB\xDF"},
     "Big5",
     {u"大鋼琴", u"電貝司", u"小提琴", u"長笛", u"單簧管", u"合成弦樂", u"打擊樂器", u"主旋律"}},
    {"Windows-1252",
     {"Caf\xE9 cr\xE8me", "Viol\xF3n", "Guitare acoustique", "Basse \xE9lectrique"},
     "windows-1252",
     {u"Café crème", u"Violón", u"Guitare acoustique", u"Basse électrique"}},
    // Valid UTF-8 is UTF-8, and gives the detector nothing to go on.
    {"UTF-8",
     {"\xE3\x83\x94\xE3\x82\xA2\xE3\x83\x8E", "Caf\xC3\xA9", "Piano"},
     "windows-1252",
     {u"ピアノ", u"Café", u"Piano"}},
    // A file of mixed encodings: UTF-8 stays UTF-8, the Shift_JIS names decide the
    // encoding, and a name that is not Shift_JIS is read as Windows-1252.
    {"mixed",
     {"\x83\x81\x83\x8D\x83\x66\x83\x42\x81\x5B", "\x83x\x81[\x83X", "\x83h\x83\x89\x83\x80",
      "\x83\x73\x83\x41\x83\x6D", "\xCE\xA9mega", "Caf\xE9 \x80"},
     "Shift_JIS",
     {u"メロディー", u"ベース", u"ドラム", u"ピアノ", u"Ωmega", u"Caf\u00E9 \u20AC"}},
    // One short name is too little for the detector: Windows-1252, as before.
    {"undecidable", {"\x83\x73\x83\x41\x83\x6D"}, "windows-1252", {u"\u0192s\u0192A\u0192m"}},
};

INSTANTIATE_TEST_SUITE_P(Encodings, FileNamesTest, ::testing::ValuesIn(kFileNamesCases),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A short name alone says too little, but the file's lyrics in the same encoding say enough.
TEST(FileTextSamples, TheLyricsHelpToReadAShortName) {
    const Bytes piano = {0x83, 0x73, 0x83, 0x41, 0x83, 0x6D}; // "ピアノ" in Shift_JIS
    // "さくら さくら やよいの空は 見わたすかぎり" in Shift_JIS, a line at a time.
    const std::vector<Bytes> lyrics = {
        {0x82, 0xB3, 0x82, 0xAD, 0x82, 0xE7, 0x20, 0x82, 0xB3, 0x82, 0xAD, 0x82, 0xE7},
        {0x82, 0xE2, 0x82, 0xE6, 0x82, 0xA2, 0x82, 0xCC, 0x8B, 0xF3, 0x82, 0xCD},
        {0x8C, 0xA9, 0x82, 0xED, 0x82, 0xBD, 0x82, 0xB7, 0x82, 0xA9, 0x82, 0xAC, 0x82, 0xE8}};
    Bytes events = Cat({Meta(0, 0x03, piano), Event(0, {0x90, 60, 100})});
    for (const Bytes& line : lyrics)
        events = Cat({events, Meta(10, 0x05, line)});
    TempMidiFile tmp(Cat({Header(0, 1, 96), TrackWithEnd(events)}));
    MidiFile file;
    ASSERT_EQ(file.Load(tmp.Path()), 0);

    const std::vector<std::string_view> samples = FileTextSamples(file);
    EXPECT_EQ(samples.size(), 1 + lyrics.size());
    const std::string_view name(file.TrackAt(0)->m_pszName);
    EXPECT_EQ(TrackNameDecoder({name}).Encoding(), QByteArray("windows-1252"));
    const TrackNameDecoder decoder(samples);
    EXPECT_EQ(decoder.Encoding(), QByteArray("Shift_JIS"));
    EXPECT_EQ(decoder.Decode(name), QStringLiteral(u"ピアノ"));
}

} // namespace
