// Volume, tempo and key offset, the "All" box, the program list and the piano's range, on the
// real window and player.
#include "WindowRig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

namespace {

using platform::CaptureKind;

// Two notes a second apart on channel 1, 4 s in all.
Bytes TwoNotes() {
    // The first number of an event is the time since the one before: note 60 sounds from 0 to 1000
    // ms, note 62 from 3000 to 4000 ms.
    return Song({Cat({Event(0, {0x90, 60, 100}), Event(1000, {0x80, 60, 0}),
                      Event(2000, {0x90, 62, 100}), Event(1000, {0x80, 62, 0})})});
}

// Where the slider draws its thumb, in its own coordinates.
QRect HandleRect(QSlider* slider) {
    // The option is filled in by hand from the public getters, because QSlider's own
    // initStyleOption is protected. A value left out here could move the computed thumb away from
    // the drawn one, and the mouse tests would then press beside it.
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.sliderPosition = slider->sliderPosition();
    opt.sliderValue = slider->value();
    opt.singleStep = slider->singleStep();
    opt.pageStep = slider->pageStep();
    opt.tickPosition = slider->tickPosition();
    opt.tickInterval = slider->tickInterval();
    // For a vertical slider that is not inverted this gives true, which puts the maximum at the
    // top. Horizontal ones are turned by a right-to-left layout as well.
    opt.upsideDown = slider->orientation() == Qt::Horizontal
                         ? slider->invertedAppearance() != (opt.direction == Qt::RightToLeft)
                         : !slider->invertedAppearance();
    if (slider->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle,
                                           slider);
}

class ControlsTest : public WindowRig {
protected:
    // The rig's window has to exist before a song can be opened in it. With a song open, each test
    // starts with a player whose values it can check.
    void SetUp() override {
        WindowRig::SetUp();
        OpenSong(TwoNotes());
    }

    QSlider* Slider(int nId) { return GetDlgItemAs<QSlider>(&m_dlg, nId); }
    QString Box(int nId) { return GetDlgItemAs<QLineEdit>(&m_dlg, nId)->text(); }
};

// One key press on one slider. Equal nStart and nExpected mark a key that cannot move the slider
// and select the branch that expects no effect.
struct SliderKeyCase {
    const char* pszName;
    int nSlider;
    int nBox;
    int nStart;
    Qt::Key key;
    int nExpected;
    const char* pszBox;
};

// ControlsTest already derives from the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring that base in a second time.
class SliderKeyTest : public ControlsTest, public ::testing::WithParamInterface<SliderKeyCase> {};

TEST_P(SliderKeyTest, AKeyStepIsAppliedAtOnce) {
    const SliderKeyCase& c = GetParam();
    QSlider* slider = Slider(c.nSlider);
    slider->setValue(c.nStart);
    // Moving the slider from code is not the user's step under test, so the stored volume and the
    // boxes are brought into line by hand. In the tempo and key offset cases the volume slider has
    // not moved, and this stores its present value.
    m_app.m_nMidiVolume = m_dlg.m_sliderVolume->value();
    m_dlg.UpdateValueBoxes();
    // Taken after the preparation, so that only messages caused by the key count as new.
    const size_t nSent = m_out.Log().Sent().size();

    slider->setFocus();
    QTest::keyClick(slider, c.key);
    EXPECT_EQ(slider->value(), c.nExpected);
    EXPECT_EQ(Box(c.nBox), QString::fromUtf8(c.pszBox));

    MidiPlay& play = Player();
    // VolumeUpAtTheTop comes here. Had the volume been applied, the player would hold 100 * 127 /
    // 100 = 127 and not its initial 100, so the check can tell the two apart.
    if (c.nExpected == c.nStart) {
        // Nothing to apply: the player keeps its own values, the piano hears nothing.
        EXPECT_EQ(play.m_wMelodyVolume.load(), 100);
        EXPECT_EQ(play.m_wTempo, 100);
        EXPECT_EQ(play.m_nKeyOffset.load(), 0);
        EXPECT_EQ(m_out.Log().Sent().size(), nSent);
    } else if (c.nSlider == IDC_VOLUME) {
        // Percent to the MIDI range 0 to 127, rounded down: 90 gives 114, 81 gives 102, 100 gives
        // 127.
        const uint32_t midi = static_cast<uint32_t>(c.nExpected * 127 / 100);
        EXPECT_EQ(m_app.m_nMidiVolume, c.nExpected);
        EXPECT_EQ(play.m_wMelodyVolume.load(), midi);
        EXPECT_EQ(play.m_wAccompVolume.load(), midi);
        // The piano plays at the new volume too.
        EXPECT_EQ(m_out.Log().Sent().back().dwMsg, Short(0xB0, 7, midi));
    } else if (c.nSlider == IDC_TEMPO) {
        EXPECT_EQ(play.m_wTempo, c.nExpected);
    } else {
        EXPECT_EQ(play.m_nKeyOffset.load(), c.nExpected);
    }
}

// The rows cover steps, pages and the limits. Home goes to the top of a slider and End to the
// bottom, so Home is the maximum. A page that would pass a limit stops there: a key offset page is
// 4, yet 10 goes to 12 and -10 to -12.
INSTANTIATE_TEST_SUITE_P(
    Keys, SliderKeyTest,
    ::testing::Values(
        SliderKeyCase{"VolumeUpAtTheTop", IDC_VOLUME, IDC_VOLUME_VALUE, 100, Qt::Key_Up, 100,
                      "100%"},
        SliderKeyCase{"VolumePageDown", IDC_VOLUME, IDC_VOLUME_VALUE, 100, Qt::Key_PageDown, 90,
                      "90%"},
        SliderKeyCase{"VolumeUp", IDC_VOLUME, IDC_VOLUME_VALUE, 80, Qt::Key_Up, 81, "81%"},
        SliderKeyCase{"VolumeHome", IDC_VOLUME, IDC_VOLUME_VALUE, 80, Qt::Key_Home, 100, "100%"},
        SliderKeyCase{"VolumeEnd", IDC_VOLUME, IDC_VOLUME_VALUE, 80, Qt::Key_End, 0, "0%"},
        SliderKeyCase{"TempoDown", IDC_TEMPO, IDC_TEMPO_VALUE, 100, Qt::Key_Down, 99, "99%"},
        SliderKeyCase{"TempoPageUp", IDC_TEMPO, IDC_TEMPO_VALUE, 195, Qt::Key_PageUp, 200, "200%"},
        SliderKeyCase{"TempoHome", IDC_TEMPO, IDC_TEMPO_VALUE, 100, Qt::Key_Home, 200, "200%"},
        SliderKeyCase{"TempoEnd", IDC_TEMPO, IDC_TEMPO_VALUE, 100, Qt::Key_End, 50, "50%"},
        SliderKeyCase{"KeyOffsetPageUpFromZero", IDC_KEY_OFFSET, IDC_KEY_OFFSET_VALUE, 0,
                      Qt::Key_PageUp, 4, "4"},
        SliderKeyCase{"KeyOffsetPageUpFromTen", IDC_KEY_OFFSET, IDC_KEY_OFFSET_VALUE, 10,
                      Qt::Key_PageUp, 12, "12"},
        SliderKeyCase{"KeyOffsetPageDownToTheBottom", IDC_KEY_OFFSET, IDC_KEY_OFFSET_VALUE, -10,
                      Qt::Key_PageDown, -12, "-12"},
        SliderKeyCase{"KeyOffsetUpIsUnsigned", IDC_KEY_OFFSET, IDC_KEY_OFFSET_VALUE, 4, Qt::Key_Up,
                      5, "5"},
        SliderKeyCase{"KeyOffsetEnd", IDC_KEY_OFFSET, IDC_KEY_OFFSET_VALUE, 5, Qt::Key_End, -12,
                      "-12"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ControlsTest, VolumeWhilePlayingGoesToEveryChannelOfTheSong) {
    Click(IDC_PLAY);
    // Drops what starting the song sent, so that the volumes below come from the key alone.
    m_out.Log().Clear();
    m_dlg.m_sliderVolume->setFocus();
    QTest::keyClick(m_dlg.m_sliderVolume, Qt::Key_PageDown); // 80 to 70, which is 88
    const auto volumes = SentVolumes();
    ASSERT_EQ(volumes.size(), 16u);
    // One controller 7 message for each of the 16 channels, in channel order, with 70 * 127 / 100
    // = 88.
    for (uint32_t c = 0; c < 16; ++c)
        EXPECT_EQ(volumes[c], Short(0xB0 + c, 7, 88)) << c;
    EXPECT_EQ(m_app.m_nMidiVolume, 70);
}

TEST_F(ControlsTest, ADragIsAppliedWhenTheMouseLetsGoAndAPageClickAtOnce) {
    QSlider* slider = m_dlg.m_sliderVolume;
    const QRect handle = HandleRect(slider);
    // If the computed thumb lay outside the widget, the press below would miss it and the drag
    // would test nothing.
    ASSERT_TRUE(slider->rect().contains(handle));
    QTest::mousePress(slider, Qt::LeftButton, {}, handle.center());
    // Downwards is towards the minimum. The distance in value depends on the style's geometry, so
    // the test reads the value reached instead of assuming one.
    QTest::mouseMove(slider, handle.center() + QPoint(0, 25));
    const int dragged = slider->value();
    EXPECT_LT(dragged, 80);
    // During the drag the slider's value moves on, but the stored volume and the box keep 80 until
    // the release.
    EXPECT_EQ(m_app.m_nMidiVolume, 80);
    EXPECT_EQ(Box(IDC_VOLUME_VALUE), QStringLiteral("80%"));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle.center() + QPoint(0, 25));
    EXPECT_EQ(m_app.m_nMidiVolume, dragged);
    EXPECT_EQ(Box(IDC_VOLUME_VALUE), QString::asprintf("%d%%", dragged));
    EXPECT_EQ(Player().m_wMelodyVolume.load(), dragged * 127 / 100);

    // Above the thumb: one page up, applied with the press.
    const QRect moved = HandleRect(slider);
    // Three pixels above the thumb is in the groove, so the press pages. The thumb's place is
    // computed afresh because the drag moved it. The value was below 80, so a page of 10 cannot
    // run into the maximum.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(moved.center().x(), moved.top() - 3));
    EXPECT_EQ(slider->value(), dragged + 10);
    EXPECT_EQ(m_app.m_nMidiVolume, dragged + 10);
    EXPECT_EQ(Box(IDC_VOLUME_VALUE), QString::asprintf("%d%%", dragged + 10));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(moved.center().x(), moved.top() - 3));
    // The release must not apply a second page.
    EXPECT_EQ(m_app.m_nMidiVolume, dragged + 10);
}

TEST_F(ControlsTest, TheWheelStepsLikeTheKeys) {
    QSlider* slider = m_dlg.m_sliderKeyOffset;
    const QPointF at = slider->rect().center();
    // An angle delta of 120 is one notch of an ordinary wheel, turned away from the user. The test
    // asks for a value above 0 and no exact step, since Qt scales a notch by the system's
    // scroll-lines setting.
    QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(slider, &wheel);
    ASSERT_GT(slider->value(), 0);
    EXPECT_EQ(Player().m_nKeyOffset.load(), slider->value());
    EXPECT_EQ(Box(IDC_KEY_OFFSET_VALUE), QString::number(slider->value()));
}

TEST_F(ControlsTest, ATempoChangeWhilePlayingKeepsThePosition) {
    Click(IDC_PLAY);
    m_time.Advance(1000);
    ASSERT_EQ(m_dlg.m_player.GetPosition(), 1000u);
    m_dlg.m_sliderTempo->setFocus();
    // At 200 % the clock's 20 ms are 40 ms of song, so 1000 becomes 1040, and 500 ms more add 1000
    // to give 2040. Scaling the whole time since the start would give 2040 at the first check
    // already.
    QTest::keyClick(m_dlg.m_sliderTempo, Qt::Key_Home); // 200 %
    EXPECT_EQ(Box(IDC_TEMPO_VALUE), QStringLiteral("200%"));
    m_time.Advance(20);
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 1040u);
    m_time.Advance(500);
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 2040u);
}

// Sets up the window without a song. The output is declared before the application and the dialog,
// so it is destroyed after both.
TEST(ControlsWithoutASongTest, TempoAndKeyOffsetOnlyChangeTheirBoxes) {
    platform::CaptureMidiOut out(1);
    CTonveloApp app;
    CTonveloDlg dlg(app);
    dlg.Create();
    dlg.show();
    // Counted once the window is shown, so messages sent while it opens do not matter.
    const size_t nSent = out.Log().Sent().size();
    dlg.m_sliderTempo->setFocus();
    QTest::keyClick(dlg.m_sliderTempo, Qt::Key_Up);
    dlg.m_sliderKeyOffset->setFocus();
    QTest::keyClick(dlg.m_sliderKeyOffset, Qt::Key_Down);
    EXPECT_EQ(dlg.m_editTempo->text(), QStringLiteral("101%"));
    EXPECT_EQ(dlg.m_editKeyOffset->text(), QStringLiteral("-1"));
    EXPECT_EQ(out.Log().Sent().size(), nSent);
}

TEST_F(ControlsTest, TheAllBoxLocksTheChannelListAndClearsThePiano) {
    EXPECT_FALSE(m_dlg.m_comboChannel->isEnabled());
    // Marks a key as sounding by hand, so that its return to 0 shows the click cleared the piano.
    // A second key does the same for the way back.
    m_dlg.m_wndPiano.SetKeyState(60, 1);
    Click(IDC_ALL);
    EXPECT_FALSE(m_dlg.m_checkAll->isChecked());
    EXPECT_TRUE(m_dlg.m_comboChannel->isEnabled());
    EXPECT_FALSE(m_dlg.m_bShowAll.load());
    EXPECT_EQ(m_dlg.m_wndPiano.GetKeyState(60), 0);
    m_dlg.m_wndPiano.SetKeyState(61, 1);
    Click(IDC_ALL);
    EXPECT_TRUE(m_dlg.m_checkAll->isChecked());
    EXPECT_FALSE(m_dlg.m_comboChannel->isEnabled());
    EXPECT_TRUE(m_dlg.m_bShowAll.load());
    EXPECT_EQ(m_dlg.m_wndPiano.GetKeyState(61), 0);
}

TEST_F(ControlsTest, TheProgramListSetsOnlyThePianosInstrument) {
    m_out.Log().Clear();
    m_dlg.m_comboProgram->setFocus();
    // Each key press selects the next program and sends its change at once, so five presses from
    // program 0 must give 1 to 5 in order.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(m_dlg.m_comboProgram, Qt::Key_Down);
    EXPECT_EQ(m_dlg.m_comboProgram->currentText(), QStringLiteral("005 Chorused Electric Piano"));
    std::vector<uint32_t> programs;
    for (uint32_t msg : SentNotes())
        programs.push_back(msg);
    EXPECT_EQ(programs, (std::vector<uint32_t>{Short(0xC0, 1), Short(0xC0, 2), Short(0xC0, 3),
                                               Short(0xC0, 4), Short(0xC0, 5)}));

    // While the song plays the piano has no output: nothing is sent, the choice is kept.
    Click(IDC_PLAY);
    m_out.Log().Clear();
    QTest::keyClick(m_dlg.m_comboProgram, Qt::Key_Down);
    EXPECT_EQ(m_dlg.m_wndPiano.m_nProgram, 6);
    // The mask drops the channel, so a program change on any of the 16 channels would be caught:
    // 0xC3 & 0xF0 is 0xC0.
    for (uint32_t msg : SentNotes())
        EXPECT_NE(msg & 0xF0, 0xC0u);
    Click(IDC_STOP);
    // Stopping gives the piano its output back, and the program chosen meanwhile, 6, is sent then.
    EXPECT_EQ(SentNotes().back(), Short(0xC0, 6));
}

TEST_F(ControlsTest, TheScrollButtonsStopAtEitherEnd) {
    QWidget* left = Item(IDC_SCROLL_LEFT);
    QWidget* right = Item(IDC_SCROLL_RIGHT);
    // One click is enough to reach the left end from the starting position; the button is then
    // disabled.
    Click(IDC_SCROLL_LEFT);
    EXPECT_FALSE(left->isEnabled());
    EXPECT_TRUE(right->isEnabled());
    EXPECT_EQ(m_dlg.m_wndPiano.m_nFirstWhiteKey, 0);
    Click(IDC_SCROLL_RIGHT);
    Click(IDC_SCROLL_RIGHT);
    // Two clicks from the left end still leave room on the right. The third ends at white key 21,
    // where the right button is disabled and the left one is available again.
    EXPECT_TRUE(right->isEnabled());
    Click(IDC_SCROLL_RIGHT);
    EXPECT_FALSE(right->isEnabled());
    EXPECT_TRUE(left->isEnabled());
    EXPECT_EQ(m_dlg.m_wndPiano.m_nFirstWhiteKey, 21);
}

} // namespace
