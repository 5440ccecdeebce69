// Where the keyboard focus goes when Play and Pause take each other's place, and which push
// button the window shows as its default.
#include "WindowRig.h"

#include <QLineEdit>
#include <QSlider>

#include <set>

namespace {

// Notes of 100 ms at 0 and 1000 ms on channel 1; the song lasts 1100 ms.
Bytes TwoNotes() {
    return Song({Cat({Event(0, {0x90, 60, 100}), Event(100, {0x80, 60, 0}),
                      Event(900, {0x90, 62, 100}), Event(100, {0x80, 62, 0})})});
}

class FocusTest : public WindowRig {
protected:
    void SetUp() override {
        WindowRig::SetUp();
        OpenSong(TwoNotes());
        ASSERT_TRUE(m_dlg.m_player.HasSong());
        // Back from the file dialog, as the window manager would bring it.
        m_dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
    }

    // The key goes where the user's key would: to the focused control.
    void Key(Qt::Key key) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key);
    }
    static int Focused() {
        const QWidget* focus = QApplication::focusWidget();
        return focus ? GetDlgCtrlID(focus) : 0;
    }
};

struct KeyCase {
    const char* pszName;
    Qt::Key key;
};

class PressKeyTest : public FocusTest, public ::testing::WithParamInterface<KeyCase> {};

// Hiding the focused button would hand the focus to the next control, the tempo slider.
TEST_P(PressKeyTest, TheFocusGoesToTheButtonThatTakesTheHiddenOnesPlace) {
    Item(IDC_PLAY)->setFocus();
    ASSERT_EQ(Focused(), IDC_PLAY);

    Key(GetParam().key);
    ASSERT_TRUE(Playing());
    EXPECT_EQ(Focused(), IDC_PAUSE);

    Key(GetParam().key);
    ASSERT_FALSE(Playing());
    EXPECT_EQ(Focused(), IDC_PLAY);

    Key(GetParam().key);
    ASSERT_TRUE(Playing());
    EXPECT_EQ(Focused(), IDC_PAUSE);
    EXPECT_TRUE(m_dlg.isVisible()); // Enter pressed a button and did not end the window
    EXPECT_EQ(m_dlg.result(), 0);

    // Arrow keys stay with the button: the tempo does not move.
    Key(Qt::Key_Up);
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    EXPECT_EQ(m_dlg.m_sliderTempo->value(), 100);
    EXPECT_EQ(m_dlg.m_editTempo->text(), QStringLiteral("100%"));
    EXPECT_TRUE(Playing());
}

INSTANTIATE_TEST_SUITE_P(Keys, PressKeyTest,
                         ::testing::Values(KeyCase{"Space", Qt::Key_Space},
                                           KeyCase{"Enter", Qt::Key_Return}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(FocusTest, AtTheEndOfTheSongTheFocusGoesFromPauseToPlay) {
    Item(IDC_PLAY)->setFocus();
    Key(Qt::Key_Space);
    ASSERT_EQ(Focused(), IDC_PAUSE);
    m_time.Advance(1200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Playing(); }, 2000));
    EXPECT_EQ(Focused(), IDC_PLAY);
    Key(Qt::Key_Space);
    EXPECT_TRUE(Playing());
}

TEST_F(FocusTest, AClickMovesTheFocusOnAsAKeyDoes) {
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing());
    EXPECT_EQ(Focused(), IDC_PAUSE);
    Click(IDC_PAUSE);
    ASSERT_FALSE(Playing());
    EXPECT_EQ(Focused(), IDC_PLAY);
}

TEST_F(FocusTest, AFocusOnAnotherControlStaysThere) {
    m_dlg.m_sliderVolume->setFocus();
    m_dlg.OnBnClickedPlay();
    ASSERT_TRUE(Playing());
    EXPECT_EQ(Focused(), IDC_VOLUME);
    m_dlg.OnBnClickedPause();
    EXPECT_EQ(Focused(), IDC_VOLUME);
}

// The push buttons the window shows with the default frame.
std::set<int> DefaultButtons(const QWidget& dlg) {
    std::set<int> ids;
    for (QPushButton* button : dlg.findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        if (button->isDefault()) ids.insert(GetDlgCtrlID(button));
    return ids;
}

// The window has no default button of its own: the focused push button is the default, which
// Enter presses, and with the focus on any other control none is.
TEST_F(FocusTest, OnlyTheFocusedPushButtonWearsTheDefaultFrame) {
    const struct {
        int nFocus;
        std::set<int> defaults;
    } kCases[] = {
        {IDC_OPEN, {IDC_OPEN}},
        {IDC_POSITION, {}},
        {IDC_SETTINGS, {IDC_SETTINGS}},
        {IDC_VOLUME, {}},
        {IDC_STOP, {IDC_STOP}},
        {IDC_CHANNEL, {}},
        {IDC_PLAY, {IDC_PLAY}},
        {IDC_SCROLL_RIGHT, {IDC_SCROLL_RIGHT}},
        {IDC_LINK, {}}, // a button too, but one that takes Enter itself
    };
    for (const auto& c : kCases) {
        QWidget* target = Item(c.nFocus);
        target->setEnabled(true);
        target->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(Focused(), c.nFocus);
        EXPECT_EQ(DefaultButtons(m_dlg), c.defaults) << "focus on " << c.nFocus;
    }
}

} // namespace
