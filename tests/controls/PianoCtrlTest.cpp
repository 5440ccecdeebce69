/*
 * Tests the on-screen piano: where its keys lie, how they are painted and scrolled, and which MIDI
 * messages the mouse produces. Mouse events are sent straight to the control, while CaptureMidiOut
 * stands in for the devices and logs what was opened, sent, reset and closed. Most tests compare
 * that log with an exact list, so the order of messages matters. Output may also fail or become
 * ready late, and later tests follow the warnings and the waiting notes. One test plays through
 * the built-in synthesizer and measures the sound.
 */
#include "PianoCtrl.h"
#include "BuiltinSynth.h"
#include "CaptureDevice.h"
#include "MidiOutDevice.h"
#include "MidiPlay.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

using platform::CaptureKind;

// The number under which the log records what went to the mapper instead of a numbered device.
constexpr int kMapper = platform::CaptureMidiOut::kMapper;

// Packs a short message with the status in the lowest byte: Msg(0x90, 60, 127) is 0x7F3C90. The
// statuses used here are for the first channel: 0x90 note on, 0x80 note off, 0xC0 program, 0xB0
// controller, where controller 7 is the volume.
uint32_t Msg(uint32_t status, uint32_t data1, uint32_t data2) {
    return status | (data1 << 8) | (data2 << 16);
}

// Counts what reaches the piano: posted calls and the rectangles it is asked to paint.
class EventSpy : public QObject {
public:
    int m_nMetaCalls = 0;
    std::vector<QRect> m_paints;

    bool eventFilter(QObject*, QEvent* event) override {
        // A queued call to an object arrives as a MetaCall event, so this counts how often other
        // code posted work to the piano.
        if (event->type() == QEvent::MetaCall) ++m_nMetaCalls;
        if (event->type() == QEvent::Paint)
            m_paints.push_back(static_cast<QPaintEvent*>(event)->rect());
        // False lets the event go on to the piano, which still has to handle it.
        return false;
    }
};

class PianoCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_piano.Create(&m_owner);
        // 487 pixels hold exactly 54 white keys: they are 10 wide but start 9 apart, so 53 * 9 +
        // 10.
        m_piano.setGeometry(0, 0, 487, 40);
        m_owner.resize(500, 60);
        m_owner.show();
        // Gets the first painting over with, so that tests counting paints start from a quiet
        // control.
        QApplication::processEvents();
    }

    // Delivers the event before returning. The button is the one that changed, while buttons are
    // those held afterwards, which is why a drag has no button but a held left one, and a release
    // the reverse.
    void SendMouse(QEvent::Type type, QPoint point, Qt::MouseButton button,
                   Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(point), m_piano.mapToGlobal(QPointF(point)), button,
                          buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&m_piano, &event);
    }
    void Press(QPoint p) { SendMouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    void Drag(QPoint p) { SendMouse(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
    void Release(QPoint p) {
        SendMouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    }

    // Note 60 is the white key at x 252, so its point is (257, 35). The point is meant for visible
    // keys, and the check reports a note that is scrolled out of view.
    QPoint KeyCentre(int nNote) {
        QRect rect;
        EXPECT_TRUE(m_piano.GetKeyRect(nNote, rect)) << nNote;
        // Low on a white key, below the black keys; halfway down a black key.
        return {rect.left() + rect.width() / 2,
                rect.height() > CPianoCtrl::kBlackKeyHeight ? 35 : 10};
    }

    // The short messages sent, as (device, message) pairs.
    std::vector<std::pair<int, uint32_t>> Shorts() {
        std::vector<std::pair<int, uint32_t>> shorts;
        for (const platform::CapturedEvent& event : m_out.Log().Sent())
            if (event.kind == CaptureKind::Short) shorts.emplace_back(event.nDevice, event.dwMsg);
        return shorts;
    }

    // The log is cleared after opening, so the program and volume sent by the open don't turn up
    // in a test's expected list.
    void OpenWithMouse() {
        m_piano.EnablePlaying(1);
        ASSERT_TRUE(m_piano.OpenOutput());
        m_out.Log().Clear();
    }

    // Goes through the notes upwards, so front and back of the result are the lowest and highest
    // visible keys.
    std::vector<int> VisibleNotes() {
        std::vector<int> notes;
        QRect rect;
        for (int n = 0; n < 128; ++n)
            if (m_piano.GetKeyRect(n, rect)) notes.push_back(n);
        return notes;
    }

    // The order of these members matters: the capture and the settings are made before the piano
    // and destroyed after it, so they are still there when the piano goes. Tests change m_settings
    // after the piano was built and expect it to see the new values.
    platform::CaptureMidiOut m_out{3};
    TonveloSettings m_settings;
    QWidget m_owner;
    CPianoCtrl m_piano{m_settings};
};

TEST_F(PianoCtrlTest, KeyRectanglesFollowTheTables) {
    // White keys share their border column with the neighbour: note 12 covers columns 0 to 9 and
    // note 14 starts at 9. Black keys are 7 wide and sit at slightly different offsets over the
    // gaps.
    struct Case {
        int nNote;
        bool bVisible;
        QRect rect;
    };
    // Initial scroll position 7: white key 7 (note 12) at the left edge.
    const Case cases[] = {
        {12, true, QRect(0, 0, 10, 40)},    {13, true, QRect(5, 0, 7, 23)},
        {14, true, QRect(9, 0, 10, 40)},    {15, true, QRect(16, 0, 7, 23)},
        {16, true, QRect(18, 0, 10, 40)},   {17, true, QRect(27, 0, 10, 40)},
        {18, true, QRect(32, 0, 7, 23)},    {20, true, QRect(42, 0, 7, 23)},
        {22, true, QRect(52, 0, 7, 23)},    {103, true, QRect(477, 0, 10, 40)},
        {104, false, QRect(483, 0, 7, 23)}, {11, false, QRect(-9, 0, 10, 40)},
        {10, false, QRect(-11, 0, 7, 23)},
    };
    for (const Case& c : cases) {
        QRect rect;
        EXPECT_EQ(m_piano.GetKeyRect(c.nNote, rect), c.bVisible) << c.nNote;
        // The rectangle is filled in for keys out of view too: note 104 would span 483 to 489 and
        // so stick out of a control 487 wide.
        EXPECT_EQ(rect, c.rect) << c.nNote;
    }
}

TEST_F(PianoCtrlTest, ScrollingShowsWholeOctavesWithinItsLimits) {
    struct Step {
        int nDirection;
        int nFirstWhiteKey, nLowest, nHighest, nScrollState;
    };
    EXPECT_EQ(VisibleNotes().front(), 12);
    EXPECT_EQ(VisibleNotes().back(), 103);
    EXPECT_EQ(m_piano.GetScrollState(), 0);
    // A step moves by 7 white keys. The 128 notes have 75 white keys, and with 54 in view the
    // first can be at most 75 - 54 = 21. Repeating a step at either end must change nothing, and
    // the scroll state tells the ends apart as -1 and 1.
    const Step steps[] = {{-1, 0, 0, 91, -1},   {-1, 0, 0, 91, -1},   {+1, 7, 12, 103, 0},
                          {+1, 14, 24, 115, 0}, {+1, 21, 36, 127, 1}, {+1, 21, 36, 127, 1},
                          {-1, 14, 24, 115, 0}};
    for (const Step& s : steps) {
        m_piano.ScrollOctave(s.nDirection);
        EXPECT_EQ(m_piano.m_nFirstWhiteKey, s.nFirstWhiteKey);
        const std::vector<int> notes = VisibleNotes();
        EXPECT_EQ(notes.front(), s.nLowest);
        EXPECT_EQ(notes.back(), s.nHighest);
        EXPECT_EQ(notes.size(), 92u);
        EXPECT_EQ(m_piano.GetScrollState(), s.nScrollState);
    }
}

// Rows from 40 on and columns outside the control give -1. Where two white keys share a column,
// the lower note wins.
TEST_F(PianoCtrlTest, HitTestingPrefersBlackKeysAndTheLowerWhiteKey) {
    struct Case {
        QPoint point;
        int nNote;
    };
    const Case cases[] = {
        {{8, 10}, 13},                     // the black key over C and D
        {{8, 30}, 12},                     // below that black key
        {{9, 35}, 12},                     // the column that C and D share
        {{27, 10}, 16},                    // the column that E and F share, no black key there
        {{0, 0}, 12},    {{486, 10}, 103}, // a black key cut by the edge is not hit
        {{487, 10}, -1}, {{-1, 10}, -1},   {{100, 40}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_piano.KeyFromPoint(c.point), c.nNote) << c.point.x();
}

TEST_F(PianoCtrlTest, PaintsKeysInTheirColoursAndLeavesCutKeysOut) {
    m_piano.SetKeyState(60, 1);
    m_piano.SetKeyState(61, 1);
    // State changes reach the window through a posted call, so events have to run before the
    // picture is taken.
    QApplication::processEvents();
    const QImage image = m_piano.grab().toImage();
    EXPECT_EQ(image.pixelColor(KeyCentre(12)), CPianoCtrl::kWhiteColour);
    EXPECT_EQ(image.pixelColor(KeyCentre(13)), CPianoCtrl::kBlackColour);
    EXPECT_EQ(image.pixelColor(KeyCentre(60)), CPianoCtrl::kSoundingColour);
    EXPECT_EQ(image.pixelColor(KeyCentre(61)), CPianoCtrl::kSoundingColour);
    EXPECT_EQ(image.pixelColor(KeyCentre(62)), CPianoCtrl::kWhiteColour);
    EXPECT_EQ(image.pixelColor(0, 20), CPianoCtrl::kBorderColour);
    EXPECT_EQ(image.pixelColor(9, 35), CPianoCtrl::kBorderColour);
    // G sharp above the last G sticks out of the control: the last G shows no black key on it.
    EXPECT_EQ(image.pixelColor(485, 10), CPianoCtrl::kWhiteColour);
    EXPECT_EQ(image.pixelColor(486, 10), CPianoCtrl::kBorderColour);
}

TEST_F(PianoCtrlTest, AChangedKeyRepaintsOnlyThatKeyOncePerBurst) {
    EventSpy spy;
    m_piano.installEventFilter(&spy);
    m_piano.SetKeyState(60, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !spy.m_paints.empty(); }, 1000));
    // Leaves time for a surplus second paint to arrive, which the count below would then catch.
    QTest::qWait(20);
    QRect key;
    m_piano.GetKeyRect(60, key);
    ASSERT_EQ(spy.m_paints.size(), 1u);
    EXPECT_EQ(spy.m_paints[0], key);
    EXPECT_EQ(m_piano.GetKeyState(60), 1);

    // The same state again, and an off for an idle key, change nothing and paint nothing.
    spy.m_nMetaCalls = 0;
    spy.m_paints.clear();
    // Any value other than 0 means sounding, so 7 is no change for a key that is already on. Notes
    // outside 0 to 127 are ignored.
    m_piano.SetKeyState(60, 7);
    m_piano.SetKeyState(62, 0);
    m_piano.SetKeyState(128, 1);
    m_piano.SetKeyState(-1, 1);
    QTest::qWait(50);
    EXPECT_EQ(spy.m_nMetaCalls, 0);
    EXPECT_TRUE(spy.m_paints.empty());

    // A burst of changes is handed to the window's thread as one call.
    for (int n = 0; n < 128; ++n)
        m_piano.SetKeyState(n, n % 2);
    QApplication::processEvents();
    EXPECT_EQ(spy.m_nMetaCalls, 1);
    m_piano.removeEventFilter(&spy);
}

TEST_F(PianoCtrlTest, KeysSetFromAnotherThreadEndRightOnScreen) {
    constexpr int kChanges = 10000;
    std::vector<std::pair<int, int>> changes;
    // The fixed seed gives the same changes on every run.
    std::mt19937 random(5);
    for (int i = 0; i < kChanges; ++i)
        changes.emplace_back(static_cast<int>(random() % 140) - 6, static_cast<int>(random() % 2));
    int expected[128] = {};
    // For each note the last change counts, whatever the painting saw in between.
    for (auto [note, on] : changes)
        if (note >= 0 && note < 128) expected[note] = on;

    std::atomic<bool> done{false};
    std::thread playback([&] {
        for (auto [note, on] : changes)
            m_piano.SetKeyState(note, on);
        done = true;
    });
    // Handles events while the other thread is still setting keys, so that painting and changes
    // really overlap.
    while (!done)
        QApplication::processEvents();
    playback.join();
    // The last changes may have been posted after the loop's final pass, so events run once more
    // before looking.
    QApplication::processEvents();

    const QImage image = m_piano.grab().toImage();
    for (int n = 0; n < 128; ++n) {
        EXPECT_EQ(m_piano.GetKeyState(n), expected[n]) << n;
        QRect rect;
        if (!m_piano.GetKeyRect(n, rect)) continue;
        const QColor idle = rect.height() == CPianoCtrl::kWhiteKeyHeight ? CPianoCtrl::kWhiteColour
                                                                         : CPianoCtrl::kBlackColour;
        EXPECT_EQ(image.pixelColor(KeyCentre(n)), expected[n] ? CPianoCtrl::kSoundingColour : idle)
            << n;
    }
}

TEST_F(PianoCtrlTest, ClearKeysMakesEveryKeyIdle) {
    // Takes in keys at both edges, a black key and one in the middle.
    for (int n : {12, 13, 60, 103})
        m_piano.SetKeyState(n, 1);
    m_piano.ClearKeys();
    QApplication::processEvents();
    const QImage image = m_piano.grab().toImage();
    for (int n : {12, 13, 60, 103}) {
        EXPECT_EQ(m_piano.GetKeyState(n), 0);
        EXPECT_NE(image.pixelColor(KeyCentre(n)), CPianoCtrl::kSoundingColour);
    }
}

TEST_F(PianoCtrlTest, OpeningSendsProgramAndVolumeOnTheMapper) {
    m_piano.SetProgram(5);
    EXPECT_FALSE(m_piano.OpenOutput()); // mouse playing is off
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 0);
    m_piano.EnablePlaying(1);
    ASSERT_TRUE(m_piano.OpenOutput());
    EXPECT_TRUE(m_piano.OpenOutput()); // already open: not opened again
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 1);
    // The program goes out before the volume. 80 percent of 127 is 101.6, cut to 101.
    const std::vector<std::pair<int, uint32_t>> expected = {{kMapper, Msg(0xC0, 5, 0)},
                                                            {kMapper, Msg(0xB0, 7, 101)}};
    EXPECT_EQ(Shorts(), expected);
}

TEST_F(PianoCtrlTest, OpensTheChosenDeviceWhenTheMapperIsOff) {
    // Set before the open, since the device is chosen at that moment.
    m_settings.m_bUseMidiMapper = 0;
    m_settings.m_nMidiDevNum = 2;
    m_settings.m_nMidiVolume = 100;
    m_piano.EnablePlaying(1);
    ASSERT_TRUE(m_piano.OpenOutput());
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 0);
    EXPECT_EQ(m_out.Device(2).OpenHandles(), 1);
    const std::vector<std::pair<int, uint32_t>> expected = {{2, Msg(0xC0, 0, 0)},
                                                            {2, Msg(0xB0, 7, 127)}};
    EXPECT_EQ(Shorts(), expected);
}

TEST_F(PianoCtrlTest, VolumeIsScaledToAMidiValue) {
    OpenWithMouse();
    // Values are cut, so 50 percent gives 63 and not 64, and anything above 100 percent is held at
    // 127.
    const std::pair<int, uint32_t> cases[] = {{80, 101}, {100, 127}, {0, 0}, {50, 63}, {150, 127}};
    for (auto [percent, value] : cases) {
        m_out.Log().Clear();
        m_piano.SetVolume(percent);
        const std::vector<std::pair<int, uint32_t>> expected = {{kMapper, Msg(0xB0, 7, value)}};
        EXPECT_EQ(Shorts(), expected) << percent;
    }
}

// While playing is off nothing is sent, but the new program is still remembered in m_nProgram.
TEST_F(PianoCtrlTest, ProgramChangesReachTheOutputOnlyWhilePlayable) {
    OpenWithMouse();
    m_piano.SetProgram(40);
    m_piano.EnablePlaying(0);
    m_piano.SetProgram(41);
    m_piano.SetVolume(90);
    const std::vector<std::pair<int, uint32_t>> expected = {{kMapper, Msg(0xC0, 40, 0)}};
    EXPECT_EQ(Shorts(), expected);
    EXPECT_EQ(m_piano.m_nProgram, 41);
}

// The old key is always let go before the next one sounds, so one note at a time is on. The way
// leads over a black key, 63, between two white ones.
TEST_F(PianoCtrlTest, DraggingAcrossKeysPlaysEachInTurnAndLeavesNoneLit) {
    OpenWithMouse();
    Press(KeyCentre(60));
    EXPECT_EQ(m_piano.GetKeyState(60), 1);
    Drag(KeyCentre(60) + QPoint(1, 0)); // same key: nothing new
    Drag(KeyCentre(62));
    Drag(KeyCentre(63));
    Drag(KeyCentre(64));
    Release(KeyCentre(64));
    const std::vector<std::pair<int, uint32_t>> expected = {
        {kMapper, Msg(0x90, 60, 127)}, {kMapper, Msg(0x80, 60, 127)}, {kMapper, Msg(0x90, 62, 127)},
        {kMapper, Msg(0x80, 62, 127)}, {kMapper, Msg(0x90, 63, 127)}, {kMapper, Msg(0x80, 63, 127)},
        {kMapper, Msg(0x90, 64, 127)}, {kMapper, Msg(0x80, 64, 127)}};
    EXPECT_EQ(Shorts(), expected);
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ(m_piano.GetKeyState(n), 0) << n;
    // After the release, moving over keys plays nothing.
    m_out.Log().Clear();
    SendMouse(QEvent::MouseMove, KeyCentre(65), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(Shorts().empty());
}

TEST_F(PianoCtrlTest, APressBesideTheKeysCapturesAndADragOntoAKeySoundsIt) {
    // The control is made 10 pixels higher than its keys, which leaves a strip below them at y 45
    // that belongs to no key.
    m_piano.setGeometry(0, 0, 487, 50);
    OpenWithMouse();
    Press({100, 45});
    EXPECT_TRUE(Shorts().empty());
    Drag(KeyCentre(60));
    Drag({100, 45});     // off every key: released
    Drag(KeyCentre(60)); // back on: pressed again
    Release(KeyCentre(60));
    const std::vector<std::pair<int, uint32_t>> expected = {{kMapper, Msg(0x90, 60, 127)},
                                                            {kMapper, Msg(0x80, 60, 127)},
                                                            {kMapper, Msg(0x90, 60, 127)},
                                                            {kMapper, Msg(0x80, 60, 127)}};
    EXPECT_EQ(Shorts(), expected);
}

TEST_F(PianoCtrlTest, ClicksDoNothingWhileMousePlayingIsOff) {
    OpenWithMouse();
    m_piano.EnablePlaying(0);
    Press(KeyCentre(60));
    EXPECT_EQ(m_piano.GetKeyState(60), 0);
    Drag(KeyCentre(62));
    Release(KeyCentre(62));
    EXPECT_EQ(m_piano.GetKeyState(62), 0);
    EXPECT_EQ(m_piano.m_nPressedKey, -1);
    EXPECT_TRUE(Shorts().empty());
}

// A press can end without a release event: by a move with no button held, or by hiding the
// control. Both must send the note off, or the note would hang. The move that ends the press
// doesn't sound the key beneath it.
TEST_F(PianoCtrlTest, AKeyIsReleasedWhenTheGrabIsLost) {
    OpenWithMouse();
    Press(KeyCentre(67));
    EXPECT_EQ(m_piano.GetKeyState(67), 1);
    // The button went up over another window: the next move arrives with no button held.
    SendMouse(QEvent::MouseMove, KeyCentre(69), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(m_piano.GetKeyState(67), 0);
    EXPECT_EQ(m_piano.GetKeyState(69), 0);

    Press(KeyCentre(72));
    m_piano.hide();
    EXPECT_EQ(m_piano.GetKeyState(72), 0);
    const std::vector<std::pair<int, uint32_t>> expected = {{kMapper, Msg(0x90, 67, 127)},
                                                            {kMapper, Msg(0x80, 67, 127)},
                                                            {kMapper, Msg(0x90, 72, 127)},
                                                            {kMapper, Msg(0x80, 72, 127)}};
    EXPECT_EQ(Shorts(), expected);
}

TEST_F(PianoCtrlTest, WithoutAnOpenOutputKeysLightButSendNothing) {
    m_out.Mapper().SetFailOpen(true);
    m_piano.EnablePlaying(1);
    // The open fails, yet the keys must go on showing what is pressed; later program and volume
    // changes have nowhere to go.
    EXPECT_FALSE(m_piano.OpenOutput());
    Press(KeyCentre(60));
    EXPECT_EQ(m_piano.GetKeyState(60), 1);
    Release(KeyCentre(60));
    m_piano.SetProgram(3);
    m_piano.SetVolume(100);
    EXPECT_TRUE(m_out.Log().Sent().empty());
}

TEST_F(PianoCtrlTest, ClosingResetsTheOutputAndLaterClicksAreSilent) {
    OpenWithMouse();
    m_piano.CloseOutput();
    // Events holds opens, resets and closes too, while Sent is used for the messages. The reset
    // has to come before the close, while the device can still be silenced.
    const auto events = m_out.Log().Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, CaptureKind::Reset);
    EXPECT_EQ(events[1].kind, CaptureKind::Close);
    EXPECT_EQ(m_piano.m_pPlayer, nullptr);
    Press(KeyCentre(60));
    Release(KeyCentre(60));
    EXPECT_TRUE(m_out.Log().Sent().empty());
}

TEST_F(PianoCtrlTest, ANarrowerControlShowsFewerKeysButScrollsTheSame) {
    m_piano.setGeometry(0, 0, 300, 40);
    const std::vector<int> notes = VisibleNotes();
    EXPECT_EQ(notes.front(), 12);
    QRect last;
    m_piano.GetKeyRect(notes.back(), last);
    // In 300 pixels 33 white keys fit (32 * 9 + 10 = 298). The 1 is added because QRect::right()
    // is the last column inside the rectangle.
    EXPECT_LE(last.right() + 1, 300);
    EXPECT_LT(notes.size(), 92u);
    m_piano.ScrollOctave(1);
    m_piano.ScrollOctave(1);
    // The scroll limit stays at 21, the value for the full width, even though fewer keys are in
    // view.
    EXPECT_EQ(m_piano.m_nFirstWhiteKey, 21);
    EXPECT_EQ(m_piano.GetScrollState(), 1);
}

TEST_F(PianoCtrlTest, ShowsTheHandCursorOnlyWhilePlayable) {
    m_piano.EnablePlaying(1);
    EXPECT_EQ(m_piano.cursor().shape(), Qt::PointingHandCursor);
    m_piano.EnablePlaying(0);
    EXPECT_EQ(m_piano.cursor().shape(), Qt::ArrowCursor);
}

// The keyboard through the real built-in synthesizer, rendered into memory.
TEST(PianoCtrlSynthTest, AClickedKeySoundsOnTheBuiltInSynthesizer) {
    // Offline mode is set before the piano opens its output, so the sound is rendered when the
    // test asks for it and not played.
    ASSERT_EQ(platform::BuiltinSynthSetOffline(true), 0);
    TonveloSettings settings;
    QWidget owner;
    CPianoCtrl piano(settings);
    piano.Create(&owner);
    piano.setGeometry(0, 0, 487, 40);
    owner.show();
    piano.EnablePlaying(1);
    // The synthesizer gets ready in the background; the piano's output opens once it is.
    piano.OpenOutput();
    // Keeps handling events for up to 10 seconds. Without a ready synthesizer the test is skipped,
    // not failed.
    if (!QTest::qWaitFor([&] { return piano.m_pPlayer && piano.m_pPlayer->m_aPort[0]; }, 10000))
        GTEST_SKIP() << "no SoundFont for the built-in synthesizer";

    // Renders the next stretch of sound and returns its root mean square. Every call also moves
    // the synthesizer's time on by dwMs, so the order of calls is part of the test. There are two
    // floats to a frame, one for each side.
    const auto loudness = [](uint32_t dwMs) {
        std::vector<float> audio(2 * platform::SynthFramesForMs(dwMs));
        EXPECT_EQ(
            platform::BuiltinSynthRender(audio.data(), static_cast<uint32_t>(audio.size() / 2)), 0);
        double sum = 0;
        for (float sample : audio)
            sum += double(sample) * sample;
        return std::sqrt(sum / audio.size());
    };
    const double before = loudness(100);
    QRect key;
    ASSERT_TRUE(piano.GetKeyRect(69, key));
    // The centre of the key is in row 19, near the black keys that reach down to 22. Twelve rows
    // lower, at 31, the point is on the white key alone.
    const QPoint point = key.center() + QPoint(0, 12);
    QMouseEvent press(QEvent::MouseButtonPress, point, piano.mapToGlobal(point), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&piano, &press);
    const double playing = loudness(200);
    EXPECT_LT(before, 1e-4);
    EXPECT_GT(playing, 0.005);
    QMouseEvent release(QEvent::MouseButtonRelease, point, piano.mapToGlobal(point), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&piano, &release);
    piano.CloseOutput();
    // Lets the note die away for half a second; the result is not needed, just the passing of
    // time.
    loudness(500);
    EXPECT_LT(loudness(100), playing / 20);
}

} // namespace

namespace {

// The texts of every message box that comes up while fnAction and the events after it run,
// each answered with OK.
QStringList BoxesDuring(const std::function<void()>& fnAction, int nWaitMs = 100) {
    QStringList texts;
    // A message box may hold up fnAction in an event loop of its own. The timer keeps firing
    // inside that loop, so it can read the box and close it.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&texts] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // The three parts are joined with '|', which gives texts such as "title|text|details"
            // that tests compare as a whole.
            texts << box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|') +
                         box->informativeText();
            box->accept();
        }
    });
    poll.start();
    fnAction();
    // Catches boxes that come up through posted events after fnAction has returned.
    QTest::qWait(nWaitMs);
    return texts;
}

// A failed open alone shows no box, because nobody has asked for sound yet. The first key does,
// and further keys stay quiet.
TEST_F(PianoCtrlTest, AnOutputThatFailsIsQuietUntilAKeyIsPlayedThenWarnsOnce) {
    m_out.Mapper().SetFailOpen(true, "no audio system answered (tried pulseaudio)");
    m_piano.EnablePlaying(1);
    EXPECT_TRUE(BoxesDuring([&] { EXPECT_FALSE(m_piano.OpenOutput()); }).isEmpty());
    const QStringList first = BoxesDuring([&] {
        Press(KeyCentre(60));
        Release(KeyCentre(60));
    });
    EXPECT_EQ(first, QStringList{QStringLiteral("Tonvelo|Can't open MIDI output.|Capture mapper: "
                                                "no audio system answered (tried pulseaudio)")});
    const QStringList later = BoxesDuring([&] {
        Press(KeyCentre(62));
        Release(KeyCentre(62));
    });
    EXPECT_TRUE(later.isEmpty()) << later.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(m_out.Log().Sent().empty());
}

TEST_F(PianoCtrlTest, AnotherOutputChosenWarnsAgainOnItsFirstKeyAndAnOutputThatOpensResetsIt) {
    const QString strWarning =
        QStringLiteral("Tonvelo|Can't open MIDI output.|Capture mapper: gone");
    // Plays one key and returns the warnings it caused.
    const auto keyBoxes = [&](int nNote) {
        return BoxesDuring([&] {
            Press(KeyCentre(nNote));
            Release(KeyCentre(nNote));
        });
    };
    m_out.Mapper().SetFailOpen(true, "gone");
    m_piano.EnablePlaying(1);
    m_piano.OpenOutput();
    EXPECT_EQ(keyBoxes(60), QStringList{strWarning});
    EXPECT_EQ(keyBoxes(60), QStringList{});
    // Choosing an output again counts as a new choice, even when it is the same failing mapper, so
    // the next key warns once more.
    m_piano.ChangeOutput();
    EXPECT_EQ(keyBoxes(62), QStringList{strWarning});
    EXPECT_EQ(keyBoxes(62), QStringList{});
    // Closed and opened again for a song, the same choice stays warned about.
    m_piano.CloseOutput();
    m_piano.OpenOutput();
    EXPECT_EQ(keyBoxes(64), QStringList{});
    // Once an output opened, a later failure is news again.
    m_out.Mapper().SetFailOpen(false, "");
    m_piano.ChangeOutput();
    EXPECT_EQ(keyBoxes(64), QStringList{});
    m_piano.CloseOutput();
    m_out.Mapper().SetFailOpen(true, "gone");
    m_piano.OpenOutput();
    EXPECT_EQ(keyBoxes(65), QStringList{strWarning});
}

TEST_F(PianoCtrlTest, AKeyPressedWhileTheOutputGetsReadyWarnsWhenItFailsAfterAnotherWait) {
    // Getting ready hides the failure for now: the open answers false, and the reason becomes
    // known once the waiting is over.
    m_out.Mapper().SetGettingReady(true);
    m_out.Mapper().SetFailOpen(true, "no audio system answered (tried pulseaudio)");
    m_piano.EnablePlaying(1);
    EXPECT_FALSE(m_piano.OpenOutput());
    Press(KeyCentre(60));
    Release(KeyCentre(60));
    // Ready, and at once getting ready again: the key waits on.
    const QStringList boxes = BoxesDuring([&] {
        // The notice arrives while the mapper is still getting ready, so the piano must keep both
        // its wish to open and the pending warning. The second change, after events have run, lets
        // the open fail for good.
        platform::NotifyMidiOutReady();
        QApplication::processEvents();
        m_out.Mapper().SetGettingReady(false);
    });
    EXPECT_EQ(boxes, QStringList{QStringLiteral("Tonvelo|Can't open MIDI output.|Capture mapper: "
                                                "no audio system answered (tried pulseaudio)")});
}

// The key is pressed before there is a device. Once it is ready, the open sends program and volume
// first and then the note still held, so the note sounds with the right settings; the release
// follows as usual.
TEST_F(PianoCtrlTest, AKeyHeldWhileTheOutputGetsReadySoundsOnceItIsReady) {
    m_out.Mapper().SetGettingReady(true);
    m_piano.EnablePlaying(1);
    EXPECT_FALSE(m_piano.OpenOutput()); // answers at once, without waiting
    Press(KeyCentre(60));
    QApplication::processEvents();
    EXPECT_TRUE(m_out.Log().Events().empty());
    m_out.Mapper().SetGettingReady(false);
    QApplication::processEvents();
    Release(KeyCentre(60));
    const std::vector<std::pair<int, uint32_t>> expected = {{kMapper, Msg(0xC0, 0, 0)},
                                                            {kMapper, Msg(0xB0, 7, 101)},
                                                            {kMapper, Msg(0x90, 60, 127)},
                                                            {kMapper, Msg(0x80, 60, 127)}};
    EXPECT_EQ(Shorts(), expected);
}

// The key is already up when the device becomes ready, so the note is played late and ended by
// itself. Right after the open the last message is still the note on; the note off comes within
// the 400 ms waited here.
TEST_F(PianoCtrlTest, AClickEndedBeforeTheOutputIsReadyIsStillHeardOnceItIs) {
    m_out.Mapper().SetGettingReady(true);
    m_piano.EnablePlaying(1);
    EXPECT_FALSE(m_piano.OpenOutput());
    Press(KeyCentre(64));
    Release(KeyCentre(64));
    m_out.Mapper().SetGettingReady(false);
    QApplication::processEvents();
    ASSERT_FALSE(Shorts().empty());
    EXPECT_EQ(Shorts().back(), std::make_pair(kMapper, Msg(0x90, 64, 127)));
    QTest::qWait(400);
    EXPECT_EQ(Shorts().back(), std::make_pair(kMapper, Msg(0x80, 64, 127)));
}

// CloseOutput must also cancel an open that is still waiting. Otherwise the piano would take the
// device later, while a song's player is using it. The empty log shows that no open took place.
TEST_F(PianoCtrlTest, ClosingWhileTheOutputGetsReadyForgetsTheOpen) {
    m_out.Mapper().SetGettingReady(true);
    m_piano.EnablePlaying(1);
    EXPECT_FALSE(m_piano.OpenOutput());
    m_piano.CloseOutput(); // a song starts: its player takes the device
    m_out.Mapper().SetGettingReady(false);
    QApplication::processEvents();
    EXPECT_TRUE(m_out.Log().Events().empty());
    EXPECT_EQ(m_piano.m_pPlayer, nullptr);
}

} // namespace
