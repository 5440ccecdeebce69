/*
 * Tests CHyperlink by drawing it into an image and by sending it mouse and keyboard events.
 * Colours are told apart by counting exact pixel colours in the picture, mostly in the underline.
 * Opened addresses never reach a browser: the fixture registers a UrlCatcher with QDesktopServices
 * for http and https, and the tests read the addresses it collected. That registration holds for
 * the whole process, so TearDown has to undo it.
 */
#include "Hyperlink.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QFontInfo>
#include <QImage>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// QDesktopServices calls the handler by the name of its slot, which needs Q_OBJECT and a real
// slot. That is also why the generated moc file is included at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> m_urls;
public slots:
    void openUrl(const QUrl& url) { m_urls.append(url); }
};

// The two colours must differ, or SolidRows could not tell a hovered link from an idle one.
const QColor kNormal(54, 127, 222);
const QColor kHover(54, 54, 247);

// Rows of the picture in which at least half the text's width is drawn in exactly that colour:
// the underline.
int SolidRows(const QImage& image, const QColor& colour) {
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) ++run;
        // Matching pixels count wherever they stand in the row, even with gaps. In the fixture's
        // label, 200 pixels wide, a row needs 66 of them, more than the strokes of letters are
        // expected to give.
        if (run >= image.width() / 3) ++rows;
    }
    return rows;
}

class HyperlinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setPixelSize(15);
        m_owner.setFont(font);
        m_link = new CHyperlink(&m_owner);
        m_link->setText(QStringLiteral("www.example.org"));
        m_link->SetURL(QStringLiteral("www.example.org"));
        m_link->m_clrNormal = kNormal;
        m_link->m_clrHover = kHover;
        // The visited colour equals the normal one, so the visited state shows in m_bVisited and
        // not in the picture.
        m_link->m_clrVisited = kNormal;
        m_link->setGeometry(4, 4, 200, 28);
        m_owner.resize(260, 40);
        m_owner.show();
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_catcher, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_catcher, "openUrl");
    }

    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    QImage Picture() { return m_link->grab().toImage(); }

    // Sends the events straight to the link, so the result doesn't depend on where the real
    // pointer is. The link sits at (4, 4) in its owner, hence (5, 5) inside it is (9, 9) outside.
    void Hover(bool bInside) {
        if (bInside) {
            QEnterEvent enter(QPointF(5, 5), QPointF(9, 9), QPointF(9, 9));
            QCoreApplication::sendEvent(m_link, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(m_link, &leave);
        }
    }

    QWidget m_owner;
    CHyperlink* m_link = nullptr;
    UrlCatcher m_catcher;
};

TEST_F(HyperlinkTest, DrawsInTheParentsFontAlwaysUnderlined) {
    // Drawing comes first, because the font fields are looked at once m_bFontReady is set.
    Picture();
    EXPECT_TRUE(m_link->m_bFontReady);
    EXPECT_EQ(QFontInfo(m_link->m_font).family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(QFontInfo(m_link->m_font).pixelSize(), 15);
    EXPECT_FALSE(m_link->m_font.bold());
    EXPECT_TRUE(m_link->m_fontUnderline.underline());
    EXPECT_EQ(m_link->m_fontUnderline.family(), m_link->m_font.family());
}

TEST_F(HyperlinkTest, HoverChangesOnlyTheColour) {
    const QImage normal = Picture();
    EXPECT_GE(SolidRows(normal, kNormal), 1);
    EXPECT_EQ(SolidRows(normal, kHover), 0);

    Hover(true);
    const QImage hovered = Picture();
    EXPECT_GE(SolidRows(hovered, kHover), 1);
    EXPECT_EQ(SolidRows(hovered, kNormal), 0);
    // Same shape: the pixels that are not background are the same ones.
    int differentShape = 0;
    // The top right corner is beyond the end of the text, so it shows the background.
    const QColor background = normal.pixelColor(normal.width() - 1, 0);
    for (int y = 0; y < normal.height(); ++y)
        for (int x = 0; x < normal.width(); ++x)
            if ((normal.pixelColor(x, y) == background) != (hovered.pixelColor(x, y) == background))
                ++differentShape;
    EXPECT_EQ(differentShape, 0);

    Hover(false);
    EXPECT_GE(SolidRows(Picture(), kNormal), 1);
}

TEST_F(HyperlinkTest, SpaceAndEnterOpenTheAddressAndOtherKeysDoNot) {
    m_link->setFocus();
    QTest::keyClick(m_link, Qt::Key_A);
    EXPECT_TRUE(m_catcher.m_urls.isEmpty());
    QTest::keyPress(m_link, Qt::Key_Space);
    ASSERT_EQ(m_catcher.m_urls.size(), 1);
    EXPECT_EQ(m_catcher.m_urls[0], QUrl(QStringLiteral("http://www.example.org")));
    QTest::keyRelease(m_link, Qt::Key_Space);
    EXPECT_EQ(m_catcher.m_urls.size(), 1);
    QTest::keyClick(m_link, Qt::Key_Return);
    EXPECT_EQ(m_catcher.m_urls.size(), 2);
}

TEST_F(HyperlinkTest, AClickOpensItAndTheVisitedLinkLooksTheSame) {
    QTest::mouseClick(m_link, Qt::LeftButton, {}, QPoint(20, 14));
    ASSERT_EQ(m_catcher.m_urls.size(), 1);
    EXPECT_TRUE(m_link->m_bVisited);
    // The click may have left the link in its hover state, which would hide the colour of a
    // visited link.
    Hover(false);
    const QImage visited = Picture();
    EXPECT_GE(SolidRows(visited, kNormal), 1);
}

// The 12 added to width and height are 6 pixels on either side. The first argument of
// SizeToContent centres vertically and the second horizontally within the old geometry; without
// them the top left corner stays. If the content were 112 wide, centring in 300 pixels from 10
// would put its left edge at 10 + 94 = 104. The geometry is set anew before each call because the
// call before it shrank the link.
TEST_F(HyperlinkTest, SizeToContentFitsTheTextWithSixPixelsAround) {
    Picture();
    const QFontMetrics metrics(m_link->m_font);
    const QSize expected(metrics.horizontalAdvance(m_link->text()) + 12, metrics.height() + 12);
    m_link->setGeometry(10, 10, 300, 60);
    EXPECT_EQ(m_link->SizeToContent(), expected);
    EXPECT_EQ(m_link->geometry(), QRect(QPoint(10, 10), expected));

    m_link->setGeometry(10, 10, 300, 60);
    m_link->SizeToContent(true, true);
    EXPECT_EQ(m_link->geometry().left(), 10 + (300 - expected.width()) / 2);
    EXPECT_EQ(m_link->geometry().top(), 10 + (60 - expected.height()) / 2);

    m_link->setGeometry(10, 10, 300, 60);
    m_link->SizeToContent(true, false);
    EXPECT_EQ(m_link->geometry().left(), 10);
    EXPECT_EQ(m_link->geometry().top(), 10 + (60 - expected.height()) / 2);
}

} // namespace

#include "HyperlinkTest.moc"
