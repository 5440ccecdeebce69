/*
 * Checks how dialog templates become Qt widgets: the conversion of dialog units to pixels, the
 * choice of the dialog font, control ids, and the dialogs that CreateFromTemplate builds. The base
 * units of the font drive the rest: tests take them from GetDialogBaseUnits, pass them to
 * MapDialogRect and compare the result with the geometry of the widgets. Since the font comes from
 * the desktop, those positions are computed at run time; fixed pixel rectangles appear just where
 * the base units are given as 6 x 13. The text and icon tests compare rendered pixels instead of
 * positions.
 */
#include "DlgTemplate.h"
#include "Resource.h"

#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The four numbers are dialog units; the rectangle is in pixels for base units of 6 x 13.
struct MapCase {
    int x, y, cx, cy;
    QRect expected;
};

class MapDialogRectTest : public ::testing::TestWithParam<MapCase> {};

// Each value on its own, to the nearest pixel with halves rounded up, as dialog managers do.
TEST_P(MapDialogRectTest, ConvertsEachValueRounded) {
    const MapCase& c = GetParam();
    EXPECT_EQ(MapDialogRect({6, 13}, c.x, c.y, c.cx, c.cy), c.expected);
}

// Horizontal values are multiplied by 6 / 4 and vertical ones by 13 / 8. In the second case 7
// across gives 10.5, so 11, while 7 down gives 11.375, also 11, and a height of 14 gives 22.75, so
// 23. In the fourth, 132 down gives 214.5 and rounds up to 215. Width and height are rounded for
// themselves, not taken from a rounded right or bottom edge.
INSTANTIATE_TEST_SUITE_P(Units, MapDialogRectTest,
                         ::testing::Values(MapCase{0, 0, 366, 186, QRect(0, 0, 549, 302)},
                                           MapCase{7, 7, 50, 14, QRect(11, 11, 75, 23)},
                                           MapCase{1, 1, 1, 1, QRect(2, 2, 2, 2)},
                                           MapCase{18, 132, 330, 30, QRect(27, 215, 495, 49)},
                                           MapCase{198, 19, 1, 89, QRect(297, 31, 2, 145)}));

TEST(DialogFontTest, IsTheDesktopSansFontNearTheClassicDialogUnits) {
    const QFont font = DialogFont();
    EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    const DlgBaseUnits units = GetDialogBaseUnits(font);
    EXPECT_GE(units.cx, 5);
    EXPECT_LE(units.cx, 7);
    EXPECT_GE(units.cy, 11);
    EXPECT_LE(units.cy, 15);
    // No other size of the family comes nearer to 6 x 13.
    const auto distance = [](DlgBaseUnits u) {
        // Relative errors are added so that width and height weigh alike: 7 x 13 is off by 1/6,
        // about 0.17, but 6 x 14 by just 1/13, about 0.08.
        return std::abs(u.cx - 6) / 6.0 + std::abs(u.cy - 13) / 13.0;
    };
    // The chosen size may itself be among these, and other sizes may tie with it, so the check is
    // "not nearer" rather than "farther".
    for (int px = 8; px <= 24; ++px) {
        QFont other(font.family());
        other.setPixelSize(px);
        EXPECT_GE(distance(GetDialogBaseUnits(other)), distance(units)) << px;
    }
}

// Pixels of the image that differ from bg.
int InkPixels(const QImage& image, QRgb bg) {
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != bg) ++ink;
    return ink;
}

struct TextBoxCase {
    int nTemplate;
    const char* pszText; // null: the text the template gives the box
};

class TextBoxTest : public ::testing::TestWithParam<TextBoxCase> {};

// A box of 8 dialog units is as high as the font draws: nothing of its descenders, underscores
// or commas is cut off at the bottom.
TEST_P(TextBoxTest, EveryStaticTextHoldsTheFullHeightOfItsText) {
    // The result is dereferenced at once, so an id listed in the instantiation below must have a
    // template.
    const DlgTemplate& tmpl = *FindDlgTemplate(GetParam().nTemplate);
    QDialog dlg;
    CreateFromTemplate(&dlg, tmpl);
    int checked = 0;
    for (QLabel* label : dlg.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        // A label with a pixmap is an icon and has no text to measure.
        if (!label->pixmap().isNull()) continue;
        if (GetParam().pszText) label->setText(QString::fromUtf8(GetParam().pszText));
        const QString text = label->text();
        const QSize box = label->size();
        // The same label with room to spare below shows what the text needs.
        label->resize(box.width(), box.height() + 20);
        const QImage tall = label->grab().toImage();
        label->resize(box);
        const QImage boxed = label->grab().toImage();
        // The bottom left pixel of the enlarged picture lies in the added 20 pixels, away from the
        // text, and so gives the background colour for both pictures.
        const QRgb bg = tall.pixel(0, tall.height() - 1);
        // Without this check a label that draws nothing would pass, since 0 pixels equal 0 pixels.
        EXPECT_GT(InkPixels(tall, bg), 0) << text.toStdString();
        // Equal counts mean that the extra height brought no further ink to light, so the original
        // box cut nothing off.
        EXPECT_EQ(InkPixels(boxed, bg), InkPixels(tall, bg))
            << "\"" << text.toStdString() << "\" in a box " << box.height() << " pixels high";
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// IDD_PANEL comes with given texts in both cases: the panel's labels start out empty, and an empty
// label would fail the ink check.
INSTANTIATE_TEST_SUITE_P(Texts, TextBoxTest,
                         ::testing::Values(TextBoxCase{IDD_TONVELO_DIALOG, nullptr},
                                           TextBoxCase{IDD_TONVELO_DIALOG, "gjpqy_,;|"},
                                           TextBoxCase{IDD_PANEL, "a_rather_long_file_name.mid"},
                                           TextBoxCase{IDD_PANEL, "gjpqy_,;|"},
                                           TextBoxCase{IDD_ABOUTBOX, nullptr},
                                           TextBoxCase{IDD_ABOUTBOX, "gjpqy_,;|"}));

// Looks up ids through one level of children at a time. The widgets belong to their parents and
// are deleted with dlg, so the test frees nothing.
TEST(DlgCtrlIdTest, FindsDirectChildrenByIdOnly) {
    QWidget dlg;
    auto* child = new QWidget(&dlg);
    SetDlgCtrlID(child, 1014);
    auto* inner = new QWidget(&dlg);
    auto* grandChild = new QWidget(inner);
    SetDlgCtrlID(grandChild, 1015);
    auto* unnamed = new QWidget(&dlg);
    // IDC_STATIC is shared by controls that nobody looks up, so GetDlgItem must answer null for it
    // even though a child carries it.
    SetDlgCtrlID(unnamed, IDC_STATIC);

    EXPECT_EQ(GetDlgItem(&dlg, 1014), child);
    EXPECT_EQ(GetDlgCtrlID(child), 1014);
    EXPECT_EQ(GetDlgItem(&dlg, 1015), nullptr);
    EXPECT_EQ(GetDlgItem(inner, 1015), grandChild);
    EXPECT_EQ(GetDlgItem(&dlg, IDC_STATIC), nullptr);
    // A widget that was never given an id reports 0.
    EXPECT_EQ(GetDlgCtrlID(inner), 0);
    // The id matches, but the child is a plain QWidget, so the typed lookup gives null instead of
    // a wrongly cast pointer.
    EXPECT_EQ(GetDlgItemAs<QLabel>(&dlg, 1014), nullptr);
}

TEST(AboutTemplateTest, TheIconIsDrawnWholeAtTheSizeOfItsBox) {
    QDialog dlg;
    CreateFromTemplate(&dlg, *FindDlgTemplate(IDD_ABOUTBOX));
    QLabel* icon = nullptr;
    for (QLabel* label : dlg.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (!label->pixmap().isNull()) icon = label;
    ASSERT_NE(icon, nullptr);
    // With base units of 6 x 13 this box is 30 wide and 33 high (20 * 13 / 8 = 32.5, rounded up).
    // The square picture then has an extent of 30 and sits at (0, 1) within the box.
    const QRect box = MapDialogRect(GetDialogBaseUnits(dlg.font()), 14, 14, 20, 20);
    EXPECT_EQ(icon->geometry(), box);
    const int extent = std::min(box.width(), box.height());
    EXPECT_EQ(icon->pixmap().deviceIndependentSize().toSize(), QSize(extent, extent));

    // What the box shows is the whole picture: its opaque corners lie inside the box.
    const QImage shown = icon->grab().toImage();
    const QImage whole = LoadIconResource(IDR_MAINFRAME).pixmap(QSize(extent, extent)).toImage();
    const QPoint origin((box.width() - extent) / 2, (box.height() - extent) / 2);
    int compared = 0;
    for (int y = 0; y < extent; ++y) {
        for (int x = 0; x < extent; ++x) {
            // Pixels that are not fully opaque are blended with the label's background and can't
            // be compared with the source picture.
            if (qAlpha(whole.pixel(x, y)) != 255) continue;
            // A fatal check ends the test at the first wrong pixel instead of reporting hundreds
            // of them.
            ASSERT_EQ(shown.pixel(origin.x() + x, origin.y() + y), whole.pixel(x, y))
                << x << "," << y;
            ++compared;
        }
    }
    // Guards against a picture so transparent that the loop proved little: at an extent of 30 more
    // than 450 pixels must have been compared.
    EXPECT_GT(compared, extent * extent / 2);
}

// Builds the main dialog for each test without showing it, and keeps the template beside it so
// that tests can walk its items and compare them with the widgets.
class MainTemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tmpl = FindDlgTemplate(IDD_TONVELO_DIALOG);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use m_tmpl
        // unchecked.
        ASSERT_NE(m_tmpl, nullptr);
        CreateFromTemplate(&m_dlg, *m_tmpl);
        m_units = GetDialogBaseUnits(m_dlg.font());
    }

    QDialog m_dlg;
    const DlgTemplate* m_tmpl = nullptr;
    DlgBaseUnits m_units{};
};

TEST_F(MainTemplateTest, PlacesEveryControlAtItsDialogUnits) {
    EXPECT_EQ(m_dlg.windowTitle(), QStringLiteral("Tonvelo"));
    EXPECT_EQ(m_dlg.minimumSize(), MapDialogRect(m_units, 0, 0, 366, 186).size());
    // Equal minimum and maximum sizes are what make the dialog impossible to resize.
    EXPECT_EQ(m_dlg.maximumSize(), m_dlg.minimumSize());
    int withId = 0;
    for (const DlgItemTemplate& item : m_tmpl->items) {
        // Items with the shared id can't be found through GetDlgItem, so they are left out of the
        // count as well.
        if (item.nId == IDC_STATIC) continue;
        ++withId;
        QWidget* ctrl = GetDlgItem(&m_dlg, item.nId);
        ASSERT_NE(ctrl, nullptr) << item.nId;
        const QRect expected = MapDialogRect(m_units, item.x, item.y, item.cx, item.cy);
        // A combo box's template height also covers its dropped-down list, as in Windows dialogs.
        // The closed control keeps the position and width but must be lower than that.
        if (item.kind == DlgItemKind::ComboBox) {
            EXPECT_EQ(ctrl->geometry().topLeft(), expected.topLeft()) << item.nId;
            EXPECT_EQ(ctrl->width(), expected.width()) << item.nId;
            EXPECT_LT(ctrl->height(), expected.height()) << item.nId;
        } else {
            EXPECT_EQ(ctrl->geometry(), expected) << item.nId;
        }
        // isHidden reports an explicit hide. isVisible would be false for every control here,
        // because the dialog itself is not shown.
        EXPECT_EQ(ctrl->isHidden(), (item.dwStyle & kHidden) != 0) << item.nId;
    }
    EXPECT_EQ(withId, 21);
    EXPECT_EQ(GetDlgItemAs<QPushButton>(&m_dlg, IDC_OPEN)->text(), QStringLiteral("Open..."));
    EXPECT_EQ(GetDlgItemAs<QLabel>(&m_dlg, IDC_PROGRAM_LABEL)->text(), QStringLiteral("Program:"));
}

TEST_F(MainTemplateTest, TabOrderIsTheTemplateOrderOfItsTabStops) {
    std::vector<int> expected;
    for (const DlgItemTemplate& item : m_tmpl->items)
        if (item.dwStyle & kTabStop) expected.push_back(item.nId);
    std::vector<int> chain;
    QWidget* w = &m_dlg;
    // The focus chain is a ring, so the walk ends when it comes back to the dialog.
    do {
        w = w->nextInFocusChain();
        // The chain also holds widgets that take no Tab and those nested inside controls; neither
        // is a tab stop of the template.
        if (w != &m_dlg && (w->focusPolicy() & Qt::TabFocus) && w->parentWidget() == &m_dlg)
            chain.push_back(GetDlgCtrlID(w));
    } while (w != &m_dlg);
    EXPECT_EQ(chain, expected);
    // Static texts, lines and placeholders take no focus.
    for (QWidget* child : m_dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QLabel*>(child) || GetDlgCtrlID(child) == IDC_PANEL ||
            GetDlgCtrlID(child) == IDC_PIANO) {
            EXPECT_EQ(child->focusPolicy(), Qt::NoFocus);
        }
    }
}

} // namespace
