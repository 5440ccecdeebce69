/*
 * Exercises the display panel through its public setters and reads the result back from its
 * labels. File names lose their folder and, when too long for the label, their middle; times are
 * formatted, or emptied for kNoTime. Layout and colours are checked on the resized and the drawn
 * panel. The long-name tests reuse the same fixture with parameters.
 */
#include "PanelDlg.h"
#include "DlgTemplate.h"
#include "Resource.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

// m_panel is declared after m_owner, so it is destroyed first and leaves its parent in time. In
// the other order the owner would delete a child that is not on the heap.
class PanelDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_panel.Create(&m_owner);
        m_panel.resize(300, 60);
        m_owner.resize(400, 100);
        m_owner.show();
    }

    // Expects the id to belong to a label, since the pointer is used unchecked.
    QString Text(int nId) const { return GetDlgItemAs<QLabel>(&m_panel, nId)->text(); }

    QWidget m_owner;
    CPanelDlg m_panel;
};

TEST_F(PanelDlgTest, StartsWithThreeEmptyTextsReachedByTheirIds) {
    for (int id : {IDC_FILE_NAME, IDC_LENGTH, IDC_POSITION_TEXT}) {
        ASSERT_NE(GetDlgItemAs<QLabel>(&m_panel, id), nullptr) << id;
        EXPECT_TRUE(Text(id).isEmpty()) << id;
    }
    // The members and the ids must lead to the same labels, because tests use both ways to reach
    // them.
    EXPECT_EQ(GetDlgItem(&m_panel, IDC_FILE_NAME), m_panel.m_stcFileName);
    EXPECT_EQ(GetDlgItem(&m_panel, IDC_LENGTH), m_panel.m_stcLength);
    EXPECT_EQ(GetDlgItem(&m_panel, IDC_POSITION_TEXT), m_panel.m_stcPosition);
}

TEST_F(PanelDlgTest, ShowsTheFileNameWithoutItsFolder) {
    m_panel.SetFileName(QStringLiteral("/home/ana/midi/song.mid"));
    EXPECT_EQ(Text(IDC_FILE_NAME), QStringLiteral("song.mid"));
    // A backslash is an ordinary character in a file name here, so it stays in the text.
    m_panel.SetFileName(QStringLiteral("/home/ana/midi/AC\\DC_live.mid"));
    EXPECT_EQ(Text(IDC_FILE_NAME), QStringLiteral("AC\\DC_live.mid"));
    m_panel.SetFileName(QStringLiteral("/home/ana/Música/Canción.mid"));
    EXPECT_EQ(Text(IDC_FILE_NAME), QStringLiteral("Canción.mid"));
    m_panel.SetFileName(QString());
    EXPECT_TRUE(Text(IDC_FILE_NAME).isEmpty());
}

// 61234 ms are 1 minute, 1 second and 234 ms, shown as 01:01.23 with the last digit cut. Emptying
// one time leaves the other alone, and 0 is a real time that shows as zeros, unlike kNoTime.
TEST_F(PanelDlgTest, ShowsTimesAndEmptiesThemForMinusOne) {
    m_panel.SetLength(61234);
    m_panel.SetPosition(1999);
    EXPECT_EQ(Text(IDC_LENGTH), QStringLiteral("01:01.23"));
    EXPECT_EQ(Text(IDC_POSITION_TEXT), QStringLiteral("00:01.99"));
    m_panel.SetLength(CPanelDlg::kNoTime);
    EXPECT_TRUE(Text(IDC_LENGTH).isEmpty());
    EXPECT_EQ(Text(IDC_POSITION_TEXT), QStringLiteral("00:01.99"));
    m_panel.SetPosition(CPanelDlg::kNoTime);
    EXPECT_TRUE(Text(IDC_POSITION_TEXT).isEmpty());
    m_panel.SetPosition(0);
    EXPECT_EQ(Text(IDC_POSITION_TEXT), QStringLiteral("00:00.00"));
}

// Long texts fill the labels: 6000000 ms is 100:00.00 and 3599999 ms is 59:59.99.
TEST_F(PanelDlgTest, DrawsGreenTextOnBlack) {
    m_panel.SetFileName(QStringLiteral("/m/WWWWWWWW.mid"));
    m_panel.SetLength(6000000);
    m_panel.SetPosition(3599999);
    const QImage image = m_panel.grab().toImage();
    int green = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only black, the text's green and the blends between them.
            ASSERT_EQ(c.red(), 0) << x << "," << y;
            ASSERT_EQ(c.blue(), 0) << x << "," << y;
            // Counts nearly full green only, so that faint edges of the letters can't stand in for
            // the text.
            if (c.green() >= 200) ++green;
        }
    }
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 0));
    EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), QColor(0, 0, 0));
    EXPECT_GT(green, 50);
}

TEST_F(PanelDlgTest, WideningKeepsEqualMarginsForNameAndPosition) {
    // The widths go up and then below the first one, so a layout that merely grows would fail.
    for (int width : {300, 520, 260}) {
        m_panel.resize(width, 60);
        const QRect name = m_panel.m_stcFileName->geometry();
        const QRect length = m_panel.m_stcLength->geometry();
        const QRect position = m_panel.m_stcPosition->geometry();
        // The left margin is added again on the right: with a margin of 10, a panel of 300 needs a
        // name label of 280. Widths are added to left() because QRect::right() is one less than
        // the true edge.
        EXPECT_EQ(name.left() + name.width() + name.left(), width);
        EXPECT_EQ(position.left() + position.width(), width - length.left());
        EXPECT_EQ(position.top(), length.top());
    }
}

// pszName becomes part of the test's name, so it must be unique and made of letters and digits.
struct LongNameCase {
    const char* pszName;
    const char16_t* pszFileName;
    const char16_t* pszKept; // whole at the end of what shows
};

class LongNameTest : public PanelDlgTest, public ::testing::WithParamInterface<LongNameCase> {};

// What shows of the name without its ellipsis: its start and its end, each as written.
bool IsMiddleCutOf(const QString& strShown, const QString& strName) {
    const qsizetype nCut = strShown.indexOf(QChar(0x2026));
    // Rejects both a missing ellipsis (-1) and one at the very start (0), which would leave no
    // beginning of the name.
    if (nCut < 1 || strShown.count(QChar(0x2026)) != 1) return false;
    const QString strHead = strShown.left(nCut);
    const QString strTail = strShown.mid(nCut + 1);
    // The strict size comparison shows that something was really left out, and that start and end
    // don't overlap in the name.
    return strName.startsWith(strHead) && strName.endsWith(strTail) &&
           strHead.size() + strTail.size() < strName.size();
}

TEST_P(LongNameTest, IsCutInTheMiddleKeepingTheExtensionAndFits) {
    const LongNameCase& c = GetParam();
    const QString strName = QString::fromUtf16(c.pszFileName);
    const QString strKept = QString::fromUtf16(c.pszKept);
    QLabel* pLabel = m_panel.m_stcFileName;
    for (const int nWidth : {300, 200, 140}) {
        m_panel.resize(nWidth, 60);
        m_panel.SetFileName(QStringLiteral("/home/ana/midi/") + strName);
        const QString strShown = pLabel->text();
        // States the precondition: with a font narrow enough for the name to fit, there would be
        // no cut to test.
        ASSERT_LT(pLabel->contentsRect().width(), pLabel->fontMetrics().horizontalAdvance(strName))
            << "the name must be too long for the label";
        EXPECT_TRUE(IsMiddleCutOf(strShown, strName)) << strShown.toStdString();
        EXPECT_TRUE(strShown.endsWith(strKept)) << strShown.toStdString();
        EXPECT_LE(pLabel->fontMetrics().horizontalAdvance(strShown), pLabel->contentsRect().width())
            << strShown.toStdString();
        // While the name is cut, the tip carries all of it.
        EXPECT_EQ(pLabel->toolTip(), strName);
    }
    // Wide enough again, the whole name comes back, with no tip.
    m_panel.resize(pLabel->fontMetrics().horizontalAdvance(strName) + 2 * pLabel->x() + 10, 60);
    EXPECT_EQ(pLabel->text(), strName);
    EXPECT_TRUE(pLabel->toolTip().isEmpty());
}

// Names with an extension must keep at least that, whatever the script. In DotsInWords the last
// dot is followed by a whole sentence rather than an extension, so just its ending has to survive.
INSTANTIATE_TEST_SUITE_P(
    Names, LongNameTest,
    ::testing::Values(
        LongNameCase{"Mid", u"A very long name of a song that goes on and on and on and on.mid",
                     u"on.mid"},
        LongNameCase{"Midi", u"Symphony No. 9 in D minor, Op. 125 - IV. Finale - Presto.midi",
                     u".midi"},
        LongNameCase{"Kar", u"日本の歌のとても長い名前の曲です本当に長いですよ本当に長い.kar",
                     u".kar"},
        LongNameCase{"NoExtension",
                     u"A very long name of a song without any extension at all, none at all",
                     u"at all"},
        LongNameCase{"DotsInWords",
                     u"Take 2. The long version of the song. Played live at the old hall in 1979",
                     u"in 1979"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(PanelDlgTest, ANameThatFitsIsShownWhole) {
    m_panel.SetFileName(QStringLiteral("/m/Short.mid"));
    EXPECT_EQ(m_panel.m_stcFileName->text(), QStringLiteral("Short.mid"));
    EXPECT_TRUE(m_panel.m_stcFileName->toolTip().isEmpty());
}

} // namespace
