// The A-B loop from the main window: its keys, its menu items and the marks over the position
// slider, on the real window and player with the virtual clock and the capture devices.
#include "SliderMarks.h"
#include "WindowRig.h"

#include <QMenu>
#include <QSlider>

#include <algorithm>
#include <optional>

namespace {

// Notes of 100 ms at 0, 1000, 2000 and 3000 ms on channel 1; the song lasts 3100 ms.
Bytes FourNotes() {
    return Song(
        {Cat({Event(0, {0x90, 60, 100}), Event(100, {0x80, 60, 0}), Event(900, {0x90, 62, 100}),
              Event(100, {0x80, 62, 0}), Event(900, {0x90, 64, 100}), Event(100, {0x80, 64, 0}),
              Event(900, {0x90, 65, 100}), Event(100, {0x80, 65, 0})})});
}

class LoopRig : public WindowRig {
protected:
    // As the keyboard gives it, to whatever control has the focus. A window's shortcuts are
    // for its active window, which the file dialog was until it closed.
    void PressKey(QWidget* pWidget, Qt::Key key) {
        m_dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
        QTest::sendKeyEvent(QTest::Press, pWidget, key, QString(), Qt::ControlModifier);
        QTest::sendKeyEvent(QTest::Release, pWidget, key, QString(), Qt::ControlModifier);
    }
    QAction* MenuItem(QMenu& menu, const QString& strText) {
        for (QAction* action : menu.actions())
            if (action->text() == strText) return action;
        ADD_FAILURE() << "no item " << strText.toStdString();
        return nullptr;
    }
    void Choose(const QString& strText) {
        std::unique_ptr<QMenu> menu = m_dlg.CreateContextMenu();
        QAction* action = MenuItem(*menu, strText);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled()) << strText.toStdString();
        action->trigger();
    }
    // How many note-ons of each key went out.
    int NoteOns(int nKey) const {
        const std::vector<uint32_t> sent = SentNotes();
        return static_cast<int>(std::count(sent.begin(), sent.end(), Short(0x90, nKey, 100)));
    }
    std::pair<std::optional<int>, std::optional<int>> Marks() const {
        return {m_dlg.m_pLoopMarks->Start(), m_dlg.m_pLoopMarks->End()};
    }
    std::pair<uint32_t, uint32_t> PlayersLoop() {
        return {Player().m_dwLoopStart.load(), Player().m_dwLoopEnd.load()};
    }
};

// Set with the keys while the song plays, the loop plays A to B over and over and never reaches
// the song's end, also when a focused slider would take the keys; Pause and Play keep it.
TEST_F(LoopRig, TheKeysLoopThePassageWhilePlayingAndPauseKeepsIt) {
    OpenSong(FourNotes());
    Click(IDC_PLAY);
    QSlider* slider = m_dlg.m_sliderPosition;
    slider->setFocus();
    m_time.Advance(900);
    PressKey(slider, Qt::Key_BracketLeft);
    EXPECT_EQ(Marks(), std::make_pair(std::optional<int>(900), std::optional<int>()));
    EXPECT_FALSE(Player().HasLoop()); // a start alone is no loop yet
    m_time.Advance(1600);
    PressKey(slider, Qt::Key_BracketRight);
    EXPECT_EQ(PlayersLoop(), std::make_pair(900u, 2500u));
    EXPECT_EQ(Marks(), std::make_pair(std::optional<int>(900), std::optional<int>(2500)));
    EXPECT_TRUE(m_dlg.m_pLoopMarks->isVisible());

    // Five rounds of 1.6 s and 300 ms into the sixth: the notes at 1000 and 2000 each time,
    // never the one at 3000.
    m_out.Log().Clear();
    m_time.Advance(5 * 1600 + 300);
    QTest::qWait(250); // the window's refresh runs: it must not stop a song that loops
    EXPECT_TRUE(Playing());
    EXPECT_EQ(NoteOns(62), 6);
    EXPECT_EQ(NoteOns(64), 5);
    EXPECT_EQ(NoteOns(65), 0);
    // The focused slider did not take the keys: it still follows the song.
    EXPECT_GE(slider->value(), 900);
    EXPECT_LT(slider->value(), 2500);

    Click(IDC_PAUSE);
    Click(IDC_PLAY);
    m_out.Log().Clear();
    m_time.Advance(3200);
    QTest::qWait(250);
    EXPECT_TRUE(Playing());
    EXPECT_EQ(NoteOns(65), 0);
    EXPECT_EQ(PlayersLoop(), std::make_pair(900u, 2500u));
}

// The menu's items do what the keys do; an end at or before A does nothing; Clear Loop lets the
// song run out and stop by itself; Stop keeps the loop for the next Play.
TEST_F(LoopRig, TheMenuSetsAndClearsTheLoopAtTheSlidersPlaceWhileStopped) {
    OpenSong(FourNotes());
    m_dlg.m_sliderPosition->setValue(1500); // where Play would start
    Choose(QStringLiteral("Loop Start"));
    m_dlg.m_sliderPosition->setValue(1500);
    Choose(QStringLiteral("Loop End")); // at A: nothing
    m_dlg.m_sliderPosition->setValue(1000);
    Choose(QStringLiteral("Loop End")); // before A: nothing
    EXPECT_EQ(Marks(), std::make_pair(std::optional<int>(1500), std::optional<int>()));
    EXPECT_FALSE(Player().HasLoop());
    m_dlg.m_sliderPosition->setValue(2600);
    Choose(QStringLiteral("Loop End"));
    EXPECT_EQ(PlayersLoop(), std::make_pair(1500u, 2600u));

    m_dlg.m_sliderPosition->setValue(1000);
    Click(IDC_PLAY);
    m_time.Advance(3 * 1100 + 600);
    EXPECT_EQ(NoteOns(65), 0);
    Click(IDC_STOP);
    EXPECT_EQ(PlayersLoop(), std::make_pair(1500u, 2600u));

    Choose(QStringLiteral("Clear Loop"));
    EXPECT_FALSE(Player().HasLoop());
    EXPECT_EQ(Marks(), std::make_pair(std::optional<int>(), std::optional<int>()));
    EXPECT_FALSE(m_dlg.m_pLoopMarks->isVisible());
    m_out.Log().Clear();
    Click(IDC_PLAY);
    m_time.Advance(3200);
    EXPECT_EQ(NoteOns(65), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Playing(); }, 2000));
}

// An end alone loops from the song's beginning; an end past the song is cut to its length; a
// new song has no loop, and the items wait for a song.
TEST_F(LoopRig, AnEndAloneLoopsFromTheStartAndANewSongHasNoLoop) {
    {
        std::unique_ptr<QMenu> menu = m_dlg.CreateContextMenu();
        EXPECT_FALSE(MenuItem(*menu, QStringLiteral("Loop Start"))->isEnabled());
        EXPECT_FALSE(MenuItem(*menu, QStringLiteral("Loop End"))->isEnabled());
        EXPECT_FALSE(MenuItem(*menu, QStringLiteral("Clear Loop"))->isEnabled());
    }
    OpenSong(FourNotes());
    m_dlg.m_sliderPosition->setValue(3100);
    Choose(QStringLiteral("Loop End"));
    EXPECT_EQ(PlayersLoop(), std::make_pair(0u, 3100u));
    EXPECT_EQ(Marks(), std::make_pair(std::optional<int>(), std::optional<int>(3100)));
    m_dlg.m_sliderPosition->setValue(0);
    Click(IDC_PLAY);
    m_time.Advance(2 * 3100 + 50);
    QTest::qWait(250);
    EXPECT_TRUE(Playing());
    EXPECT_EQ(NoteOns(60), 3);

    OpenSong(FourNotes());
    EXPECT_FALSE(Player().HasLoop());
    EXPECT_EQ(Marks(), std::make_pair(std::optional<int>(), std::optional<int>()));
    std::unique_ptr<QMenu> menu = m_dlg.CreateContextMenu();
    EXPECT_FALSE(MenuItem(*menu, QStringLiteral("Clear Loop"))->isEnabled());
}

} // namespace
