// Paths in message boxes stay on one line: nowhere inside them may a wrapping label break.
#include "WholePath.h"

#include <QApplication>
#include <QFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <gtest/gtest.h>

namespace {

// The text as a user would type it again: no word joiners, plain spaces.
QString AsTyped(QString strText) {
    strText.remove(QChar(0x2060));
    strText.replace(QChar(0x00A0), QLatin1Char(' '));
    return strText;
}

// Where a line may break inside [nFrom, nTo) of strText, by the rules labels wrap by.
QList<qsizetype> BreaksInside(const QString& strText, qsizetype nFrom, qsizetype nTo) {
    QList<qsizetype> breaks;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, strText);
    for (qsizetype nAt = finder.toNextBoundary(); nAt >= 0; nAt = finder.toNextBoundary())
        if (nAt > nFrom && nAt < nTo) breaks << nAt;
    return breaks;
}

// The lines a word-wrapping label of nWidth pixels makes of strText, as [start, end) pairs.
QList<std::pair<qsizetype, qsizetype>> Lines(const QString& strText, int nWidth) {
    QTextLayout layout(strText, QApplication::font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QList<std::pair<qsizetype, qsizetype>> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(nWidth);
        lines << std::pair<qsizetype, qsizetype>(line.textStart(),
                                                 line.textStart() + line.textLength());
    }
    layout.endLayout();
    return lines;
}

class WholePathTest : public ::testing::TestWithParam<const char16_t*> {};

TEST_P(WholePathTest, NoLineBreaksInsideThePathWhateverTheWidth) {
    const QString strPath = QString::fromUtf16(GetParam());
    // Without the care, every one of these paths has places to break.
    ASSERT_FALSE(BreaksInside(strPath, 0, strPath.size()).isEmpty());
    const QString strShown = UnbreakablePath(strPath);
    EXPECT_EQ(AsTyped(strShown), strPath);

    const QString strBefore = QStringLiteral("Can't open file: ");
    const QString strText = strBefore + strShown + QStringLiteral(" (no such file)");
    const qsizetype nStart = strBefore.size();
    const qsizetype nEnd = nStart + strShown.size();
    EXPECT_EQ(BreaksInside(strText, nStart, nEnd), QList<qsizetype>{});
    for (const int nWidth : {30, 120, 400}) {
        const auto lines = Lines(strText, nWidth);
        const auto holding = std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.first <= nStart && nEnd <= line.second;
        });
        EXPECT_EQ(holding, 1) << "width " << nWidth;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WholePathTest,
    ::testing::Values(u"/home/ana/Lieder für Ölaf/Mein Lied №1.mid",
                      u"/srv/midi/rock-n-roll/AC-DC – live (1979)/track 01.mid",
                      u"/music/2024/12/01/a-b-c.mid", u"/music/日本の歌/さくら さくら.mid",
                      u"/nowhere/Missing GM.sf2"));

TEST(KeepPathsWholeTest, OnlyThePathsAreHeldTogether) {
    const QString strPath = QStringLiteral("/sf/My Font.sf2");
    const QString strText = KeepPathsWhole(
        QStringLiteral("the SoundFont /sf/My Font.sf2 is not there; /sf/My Font.sf2 again"),
        {strPath, QString()});
    EXPECT_EQ(strText, QStringLiteral("the SoundFont ") + UnbreakablePath(strPath) +
                           QStringLiteral(" is not there; ") + UnbreakablePath(strPath) +
                           QStringLiteral(" again"));
    EXPECT_NE(UnbreakablePath(strPath), strPath);
    EXPECT_EQ(KeepPathsWhole(QStringLiteral("a b/c"), {QStringLiteral("/elsewhere")}),
              QStringLiteral("a b/c"));
}

} // namespace
