#include "TonveloDlg.h"
#include "AboutDlg.h"
#include "CaptureDevice.h"
#include "DlgTemplate.h"
#include "Hyperlink.h"
#include "Resource.h"
#include "TonveloApp.h"
#include "TonveloVersion.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The window with a song whose state the test sets.
class ScriptedDlg : public CTonveloDlg {
public:
    using CTonveloDlg::CTonveloDlg;
    using CTonveloDlg::OnTimer;

    bool m_bLoaded = false;
    bool m_bPlaying = false;
    uint32_t m_dwPosition = 0;
    uint32_t m_dwLength = 0;

protected:
    bool IsSongLoaded() const override { return m_bLoaded; }
    bool IsSongPlaying() const override { return m_bLoaded && m_bPlaying; }
    uint32_t GetSongPosition() const override { return m_dwPosition; }
    uint32_t GetSongLength() const override { return m_dwLength; }
};

uint32_t Msg(uint32_t status, uint32_t data1, uint32_t data2) {
    return status | (data1 << 8) | (data2 << 16);
}

class TonveloDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dlg.Create();
        m_dlg.show();
        QApplication::processEvents();
    }

    QWidget* Item(int nId) { return GetDlgItem(&m_dlg, nId); }
    QString PanelText(int nId) { return GetDlgItemAs<QLabel>(&m_dlg.m_wndPanel, nId)->text(); }
    QRect TemplateRect(int nId) {
        const DlgBaseUnits units = GetDialogBaseUnits(m_dlg.font());
        for (const DlgItemTemplate& item : FindDlgTemplate(IDD_TONVELO_DIALOG)->items)
            if (item.nId == nId) return MapDialogRect(units, item.x, item.y, item.cx, item.cy);
        ADD_FAILURE() << "no item " << nId;
        return {};
    }

    platform::CaptureMidiOut m_out{2};
    CTonveloApp m_app;
    ScriptedDlg m_dlg{m_app};
};

TEST_F(TonveloDlgTest, StartsWithNoSongAndThePianoReadyToPlay) {
    EXPECT_TRUE(PanelText(IDC_FILE_NAME).isEmpty());
    EXPECT_TRUE(PanelText(IDC_LENGTH).isEmpty());
    EXPECT_TRUE(PanelText(IDC_POSITION_TEXT).isEmpty());
    EXPECT_EQ(m_dlg.m_sliderPosition->minimum(), 0);
    EXPECT_EQ(m_dlg.m_sliderPosition->maximum(), 0);
    for (int id : {IDC_PLAY, IDC_STOP}) {
        EXPECT_TRUE(Item(id)->isVisible()) << id;
        EXPECT_FALSE(Item(id)->isEnabled()) << id;
    }
    EXPECT_FALSE(Item(IDC_PAUSE)->isVisible());
    EXPECT_EQ(Item(IDC_PAUSE)->geometry(), Item(IDC_PLAY)->geometry());
    EXPECT_TRUE(m_dlg.m_checkAll->isChecked());
    EXPECT_FALSE(m_dlg.m_comboChannel->isEnabled());
    EXPECT_TRUE(Item(IDC_OPEN)->isEnabled());
    EXPECT_TRUE(Item(IDC_SETTINGS)->isEnabled());
    EXPECT_TRUE(Item(IDC_OPEN)->hasFocus());

    // The piano plays through the mapper with program 0 and the stored volume.
    EXPECT_EQ(m_dlg.m_wndPiano.m_bPlayable, 1);
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 1);
    std::vector<uint32_t> sent;
    for (const auto& event : m_out.Log().Sent())
        sent.push_back(event.dwMsg);
    EXPECT_EQ(sent, (std::vector<uint32_t>{Msg(0xC0, 0, 0), Msg(0xB0, 7, 101)}));
}

TEST_F(TonveloDlgTest, SlidersValueBoxesAndListsStartAsSet) {
    EXPECT_EQ(m_dlg.m_sliderVolume->value(), 80);
    EXPECT_EQ(m_dlg.m_sliderTempo->value(), 100);
    EXPECT_EQ(m_dlg.m_sliderKeyOffset->value(), 0);
    EXPECT_EQ(m_dlg.m_sliderVolume->orientation(), Qt::Vertical);
    EXPECT_EQ(m_dlg.m_sliderPosition->orientation(), Qt::Horizontal);
    EXPECT_EQ(m_dlg.m_sliderPosition->tickPosition(), QSlider::NoTicks);
    EXPECT_EQ(m_dlg.m_sliderTempo->tickPosition(), QSlider::TicksBothSides);
    EXPECT_EQ(m_dlg.m_sliderKeyOffset->minimum(), -12);
    EXPECT_EQ(m_dlg.m_sliderKeyOffset->pageStep(), 4);
    EXPECT_EQ(m_dlg.m_editVolume->text(), QStringLiteral("80%"));
    EXPECT_EQ(m_dlg.m_editTempo->text(), QStringLiteral("100%"));
    EXPECT_EQ(m_dlg.m_editKeyOffset->text(), QStringLiteral("0"));
    for (QLineEdit* box : {m_dlg.m_editVolume, m_dlg.m_editTempo, m_dlg.m_editKeyOffset}) {
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    }
    ASSERT_EQ(m_dlg.m_comboProgram->count(), 128);
    EXPECT_EQ(m_dlg.m_comboProgram->itemText(0), QStringLiteral("000 Acoustic Grand Piano"));
    EXPECT_EQ(m_dlg.m_comboProgram->itemText(87), QStringLiteral("087 Bass & Lead"));
    EXPECT_EQ(m_dlg.m_comboProgram->itemText(127), QStringLiteral("127 Gun Shot"));
    EXPECT_EQ(m_dlg.m_comboProgram->currentIndex(), 0);
    EXPECT_EQ(m_dlg.m_comboChannel->count(), 0);
    EXPECT_TRUE(Item(IDC_SCROLL_LEFT)->isEnabled());
    EXPECT_TRUE(Item(IDC_SCROLL_RIGHT)->isEnabled());
}

TEST(TonveloDlgVolumeTest, AStoredVolumeOutsideTheRangeLeavesTheSliderAtTheTop) {
    platform::CaptureMidiOut out(1);
    for (int stored : {150, -5, 101}) {
        CTonveloApp app;
        app.m_nMidiVolume = stored;
        CTonveloDlg dlg(app);
        dlg.Create();
        EXPECT_EQ(dlg.m_sliderVolume->value(), 100) << stored;
        EXPECT_EQ(dlg.m_editVolume->text(), QStringLiteral("100%")) << stored;
        EXPECT_EQ(app.m_nMidiVolume, stored);
    }
}

TEST_F(TonveloDlgTest, IsAFixedWindowThatCanBeMinimisedButNotMaximised) {
    EXPECT_EQ(m_dlg.windowTitle(), QStringLiteral("Tonvelo"));
    EXPECT_EQ(m_dlg.minimumSize(), m_dlg.maximumSize());
    EXPECT_EQ(m_dlg.size(), m_dlg.minimumSize());
    const Qt::WindowFlags flags = m_dlg.windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(m_dlg.windowIcon().isNull());
    EXPECT_FALSE(m_dlg.windowIcon().pixmap(32, 32).isNull());
}

TEST_F(TonveloDlgTest, PianoIsAtMost487By40AndTheBottomRowMovesUpByTheSurplus) {
    const QRect placeholder = TemplateRect(IDC_PIANO);
    ASSERT_GT(placeholder.width(), 487);
    ASSERT_GT(placeholder.height(), 40);
    const int surplus = placeholder.height() - 40;
    const QRect piano = m_dlg.m_wndPiano.geometry();
    EXPECT_EQ(piano.size(), QSize(487, 40));
    EXPECT_EQ(piano.left(), placeholder.left() + (placeholder.width() - 487) / 2);
    EXPECT_EQ(piano.top(), placeholder.top());
    EXPECT_EQ(Item(IDC_PIANO)->geometry(), piano);
    for (int id : {IDC_PROGRAM, IDC_PROGRAM_LABEL}) {
        EXPECT_EQ(Item(id)->y(), TemplateRect(id).y() - surplus) << id;
        EXPECT_EQ(Item(id)->x(), TemplateRect(id).x()) << id;
    }
    for (int id : {IDC_SCROLL_LEFT, IDC_SCROLL_RIGHT}) {
        const QRect button = Item(id)->geometry();
        EXPECT_EQ(button.top(), (2 * piano.top() + piano.height() - button.height()) / 2) << id;
        EXPECT_EQ(button.left(), TemplateRect(id).left()) << id;
        EXPECT_EQ(button.size(), TemplateRect(id).size()) << id;
    }
    const QRect window = MapDialogRect(GetDialogBaseUnits(m_dlg.font()), 0, 0, 366, 186);
    EXPECT_EQ(m_dlg.size(), QSize(window.width(), window.height() - surplus));
    EXPECT_EQ(m_dlg.m_wndPanel.geometry(), Item(IDC_PANEL)->geometry());
    EXPECT_EQ(m_dlg.m_wndPanel.geometry(), TemplateRect(IDC_PANEL));
}

TEST_F(TonveloDlgTest, ControlsLieInsideTheWindowWithoutOverlapping) {
    std::vector<QWidget*> shown;
    for (QWidget* child : m_dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible()) shown.push_back(child);
    ASSERT_GE(shown.size(), 25u);
    const QRect client = m_dlg.rect();
    for (QWidget* a : shown) {
        EXPECT_TRUE(client.contains(a->geometry())) << GetDlgCtrlID(a);
        for (QWidget* b : shown) {
            if (a < b) {
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << GetDlgCtrlID(a) << " " << GetDlgCtrlID(b);
            }
        }
    }
}

TEST_F(TonveloDlgTest, TheLinkShowsTheMakersAddressInTheWindowsColours) {
    CHyperlink* link = m_dlg.m_wndLink;
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), QString::fromLatin1(kMakerSiteAddress));
    EXPECT_EQ(link->GetURL(), QString::fromLatin1(kMakerSiteAddress));
    EXPECT_EQ(link->m_clrNormal, QColor(54, 127, 222));
    EXPECT_EQ(link->m_clrHover, QColor(54, 54, 247));
    EXPECT_EQ(link->m_clrVisited, QColor(54, 127, 222));
    link->grab();
    EXPECT_EQ(link->m_font.family(), m_dlg.font().family());
    EXPECT_EQ(link->m_font.pixelSize(), m_dlg.font().pixelSize());
    EXPECT_TRUE(QUrl::fromUserInput(link->GetURL()).host().endsWith(QStringLiteral("example.org")));
}

TEST_F(TonveloDlgTest, WhilePlayingTheRefreshMovesThePositionAndPauseTakesPlaysPlace) {
    m_dlg.m_bLoaded = true;
    m_dlg.m_bPlaying = true;
    m_dlg.m_dwLength = 61234;
    m_dlg.m_dwPosition = 1999;
    m_dlg.UpdateControlStates();
    m_dlg.UpdateTimeDisplay(true);
    EXPECT_FALSE(Item(IDC_PLAY)->isVisible());
    EXPECT_TRUE(Item(IDC_PAUSE)->isVisible());
    EXPECT_TRUE(Item(IDC_PAUSE)->isEnabled());
    EXPECT_TRUE(Item(IDC_STOP)->isEnabled());
    EXPECT_EQ(m_dlg.m_sliderPosition->maximum(), 61234);
    EXPECT_EQ(m_dlg.m_wndPiano.m_bPlayable, 0);
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 0);
    EXPECT_EQ(PanelText(IDC_LENGTH), QStringLiteral("01:01.23"));
    EXPECT_EQ(PanelText(IDC_POSITION_TEXT), QStringLiteral("00:01.99"));

    // The window's own 100 ms timer picks up the next position.
    m_dlg.m_dwPosition = 30500;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return PanelText(IDC_POSITION_TEXT) == QStringLiteral("00:30.50"); }, 1000));
    EXPECT_EQ(m_dlg.m_sliderPosition->value(), 30500);

    m_dlg.m_bPlaying = false;
    m_dlg.UpdateControlStates();
    EXPECT_TRUE(Item(IDC_PLAY)->isVisible());
    EXPECT_TRUE(Item(IDC_PLAY)->isEnabled());
    EXPECT_FALSE(Item(IDC_PAUSE)->isVisible());
    EXPECT_EQ(m_dlg.m_wndPiano.m_bPlayable, 1);
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 1);
}

TEST_F(TonveloDlgTest, TheEndOfTheSongPostsStopOnce) {
    QSignalSpy stops(static_cast<QPushButton*>(Item(IDC_STOP)), &QPushButton::clicked);
    m_dlg.m_bLoaded = true;
    m_dlg.m_bPlaying = true;
    m_dlg.m_dwLength = 5000;
    m_dlg.m_dwPosition = 4990;
    m_dlg.OnTimer(IDT_REFRESH);
    QApplication::processEvents();
    EXPECT_EQ(stops.count(), 0);

    m_dlg.m_dwPosition = 5000;
    m_dlg.OnTimer(IDT_REFRESH);
    // Posted, not run inside the refresh.
    EXPECT_EQ(stops.count(), 0);
    EXPECT_EQ(PanelText(IDC_POSITION_TEXT), QStringLiteral("00:05.00"));
    QApplication::processEvents();
    EXPECT_EQ(stops.count(), 1);

    // Past the end, compared unsigned.
    m_dlg.m_dwPosition = 0xFFFFFFF0u;
    m_dlg.OnTimer(IDT_REFRESH);
    QApplication::processEvents();
    EXPECT_EQ(stops.count(), 2);
}

TEST_F(TonveloDlgTest, WithoutAPlayingSongTheRefreshTouchesNothing) {
    m_dlg.m_wndPanel.SetPosition(1000);
    m_dlg.m_bLoaded = true;
    m_dlg.m_dwLength = 100;
    m_dlg.m_dwPosition = 200;
    QSignalSpy stops(static_cast<QPushButton*>(Item(IDC_STOP)), &QPushButton::clicked);
    m_dlg.OnTimer(IDT_REFRESH);
    QApplication::processEvents();
    EXPECT_EQ(stops.count(), 0);
    EXPECT_EQ(PanelText(IDC_POSITION_TEXT), QStringLiteral("00:01.00"));

    // With no song loaded the time texts are emptied and the slider stays.
    m_dlg.m_bLoaded = false;
    m_dlg.m_sliderPosition->setRange(0, 500);
    m_dlg.m_sliderPosition->setValue(300);
    m_dlg.m_wndPanel.SetLength(9000);
    m_dlg.UpdateTimeDisplay(true);
    EXPECT_TRUE(PanelText(IDC_LENGTH).isEmpty());
    EXPECT_TRUE(PanelText(IDC_POSITION_TEXT).isEmpty());
    EXPECT_EQ(m_dlg.m_sliderPosition->value(), 300);
}

// A point of the window where no control lies.
QPoint EmptyPoint(QWidget& dlg) {
    for (int y = dlg.height() - 2; y > 0; --y)
        for (int x = dlg.width() - 2; x > 0; --x)
            if (!dlg.childAt(x, y)) return {x, y};
    return {};
}

TEST_F(TonveloDlgTest, TheContextMenuOfTheEmptyAreaOpensTheAboutBox) {
    QStringList menuTexts;
    QString aboutTitle;
    QStringList aboutTexts;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions())
            menuTexts << action->text();
        QTimer::singleShot(0, [&] {
            auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(about, nullptr);
            aboutTitle = about->windowTitle();
            for (QLabel* label : about->findChildren<QLabel*>())
                aboutTexts << label->text();
            auto* ok = GetDlgItemAs<QPushButton>(about, IDOK);
            ASSERT_NE(ok, nullptr);
            EXPECT_TRUE(ok->isDefault());
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    const QPoint point = EmptyPoint(m_dlg);
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, m_dlg.mapToGlobal(point));
    QCoreApplication::sendEvent(&m_dlg, &event);
    EXPECT_EQ(menuTexts,
              (QStringList{QStringLiteral("&About..."), QStringLiteral("SoundFont..."),
                           QStringLiteral("Lyrics..."), QStringLiteral("Mixer..."),
                           QStringLiteral("Loop Start"), QStringLiteral("Loop End"),
                           QStringLiteral("Clear Loop"), QStringLiteral("Export Audio...")}));
    EXPECT_EQ(aboutTitle, QStringLiteral("About"));
    // The box has always said 1.0; the text now comes from the build's version, so the two
    // must agree.
    EXPECT_TRUE(aboutTexts.contains(QStringLiteral("Tonvelo, Version 1.0")));
    EXPECT_TRUE(aboutTexts.contains(QStringLiteral("Tonvelo, Version " TONVELO_VERSION)));
    EXPECT_FALSE(QApplication::activeModalWidget());
}

TEST_F(TonveloDlgTest, ControlsHaveNoContextMenuOfTheWindow) {
    bool menuShown = false;
    QTimer::singleShot(200, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menuShown = true;
            popup->close();
        }
    });
    for (int id : {IDC_OPEN, IDC_VOLUME, IDC_LINK}) {
        const QPoint point = Item(id)->geometry().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, m_dlg.mapToGlobal(point));
        QCoreApplication::sendEvent(&m_dlg, &event);
        EXPECT_FALSE(event.isAccepted()) << id;
    }
    QTest::qWait(300);
    EXPECT_FALSE(menuShown);
}

} // namespace
