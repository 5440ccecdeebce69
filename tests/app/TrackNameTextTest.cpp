#include "TrackNameText.h"

#include <gtest/gtest.h>

#include <string>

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

} // namespace
