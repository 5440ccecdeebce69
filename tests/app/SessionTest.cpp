// The listening session on the real window: a queue of songs built byte by byte, played on the
// virtual clock into the capture devices, with the kept queue in a folder of the test's own.
#include "BuiltinSynth.h"
#include "ListeningSession.h"
#include "PlaylistWindow.h"
#include "WindowRig.h"

#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSlider>
#include <QTemporaryDir>

#include <algorithm>

namespace {

using platform::CaptureKind;

// One note of 100 ms at 0 ms on channel 1, the song 1000 ms long, its note number telling the
// songs apart.
Bytes OneSecondSong(uint8_t note) {
    return Song({Cat(
        {Event(0, {0x90, note, 100}), Event(100, {0x80, note, 0}), Event(900, {0xB0, 1, 0})})});
}

const Bytes kNotMidi{'R', 'I', 'F', 'F', 0, 0, 0, 0};

class SessionRig : public WindowRig {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        WindowRig::SetUp();
        StartSession();
    }
    void TearDown() override { m_pSession.reset(); }

    void StartSession(const QStringList& startFiles = {}, bool bStart = false) {
        m_pSession.reset();
        m_pSession = std::make_unique<ListeningSession>(
            m_dlg, ListeningSession::Places{m_dir.filePath(QStringLiteral("queue.m3u8")),
                                            m_dir.filePath(QStringLiteral("settings.ini")), false});
        if (bStart) {
            m_pSession->Start(startFiles);
            QApplication::processEvents();
            WaitRead();
        }
    }

    QString Write(const QString& strName, const Bytes& bytes) {
        const QString strPath = m_dir.filePath(strName);
        QFile file(strPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return strPath;
    }
    // Songs a.mid, b.mid, ... whose notes are 60, 61, ...
    QStringList Songs(int nCount) {
        QStringList paths;
        for (int i = 0; i < nCount; ++i)
            paths << Write(QString(QChar('a' + i)) + QStringLiteral(".mid"),
                           OneSecondSong(uint8_t(60 + i)));
        return paths;
    }
    void WaitRead() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_pSession->Reading(); }, 5000));
        QApplication::processEvents();
    }
    void Queue(const QStringList& paths) {
        m_pSession->ReplaceWith(paths);
        WaitRead();
    }
    std::optional<size_t> Current() const { return m_pSession->Queue().Current(); }
    // Runs the song to its end and lets the window's refresh see it.
    void RunOut(uint32_t dwMs = 1100) {
        m_time.Advance(dwMs);
        QTest::qWait(250);
    }
    int Opens() const {
        const auto events = m_out.Log().Events();
        return int(std::count_if(events.begin(), events.end(),
                                 [](const auto& e) { return e.kind == CaptureKind::Open; }));
    }
    int Resets() const {
        const auto events = m_out.Log().Events();
        return int(std::count_if(events.begin(), events.end(),
                                 [](const auto& e) { return e.kind == CaptureKind::Reset; }));
    }
    std::vector<uint32_t> NoteOns() const {
        std::vector<uint32_t> notes;
        for (uint32_t msg : SentNotes())
            if ((msg & 0xF0) == 0x90) notes.push_back((msg >> 8) & 0xFF);
        return notes;
    }
    // The modal boxes that came up within the time, answered with OK.
    // A key as the keyboard sends it, through the window's shortcuts first.
    static void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::sendKeyEvent(QTest::Press, widget, key, QString(), modifiers);
        QTest::sendKeyEvent(QTest::Release, widget, key, QString(), modifiers);
    }
    // The modal boxes that come up while fn runs and within nMs after, answered with OK from
    // within their own event loops.
    QStringList BoxesDuring(const std::function<void()>& fn, int nMs = 300) {
        QStringList texts;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&texts] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        poll.start();
        fn();
        QTest::qWait(nMs);
        return texts;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ListeningSession> m_pSession;
};

TEST_F(SessionRig, SeveralFilesMakeTheQueueAndTheFirstOpens) {
    const QStringList paths = Songs(3);
    Queue(paths);
    const PlayQueue& queue = m_pSession->Queue();
    ASSERT_EQ(queue.Size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(QString::fromStdString(queue.At(i).path), paths[int(i)]);
    EXPECT_EQ(Current(), 0u);
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QStringLiteral("a.mid"));
    EXPECT_FALSE(Playing());
    EXPECT_TRUE(Item(IDC_PLAY)->hasFocus());
    EXPECT_TRUE(m_pSession->SkippedText().isEmpty());
}

TEST_F(SessionRig, TheNextSongPlaysOnTheSamePortsWithFreshTempoAndKey) {
    Queue(Songs(2));
    m_dlg.m_sliderTempo->setValue(150);
    m_dlg.m_sliderKeyOffset->setValue(2);
    m_dlg.m_sliderVolume->setValue(50);
    m_dlg.OnReleasedCaptureVolume();
    m_out.Log().Clear();
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing());
    const int nResets = Resets(); // the piano's output, closed for the song
    m_time.Advance(900);          // 1350 ms of song at 150 %: past the end
    QTest::qWait(250);

    ASSERT_EQ(Current(), 1u);
    EXPECT_TRUE(Playing());
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QStringLiteral("b.mid"));
    EXPECT_EQ(m_dlg.m_sliderTempo->value(), 100);
    EXPECT_EQ(m_dlg.m_sliderKeyOffset->value(), 0);
    EXPECT_EQ(Player().m_wTempo, 100);
    EXPECT_EQ(m_dlg.m_sliderVolume->value(), 50);
    EXPECT_EQ(Player().m_wMelodyVolume.load(), 63);
    m_time.Advance(20);
    // The first song's note moved up by the key offset, the second's as written; one port
    // for both, never reset, and the piano never took the output in between.
    EXPECT_EQ(NoteOns(), (std::vector<uint32_t>{62, 61}));
    EXPECT_EQ(Opens(), 1);
    EXPECT_EQ(Resets(), nResets);
    EXPECT_EQ(m_dlg.m_wndPiano.m_pPlayer, nullptr);
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 1);
}

// The window's timers run while a large song is read; a song that runs out meanwhile gives way
// to the one being read instead of moving the queue on past it.
TEST_F(SessionRig, ASongThatEndsWhileTheNextIsReadGivesWayToIt) {
    Queue(Songs(3));
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing());
    m_time.Advance(500);
    int nReads = 0;
    m_dlg.m_player.m_fnReadSongFile = [&](MidiFile& file, const std::filesystem::path& path) {
        if (++nReads == 1) {
            m_time.Advance(600); // a.mid runs out
            QTest::qWait(250);   // as the read lets the window's refresh run
        }
        return file.Load(path);
    };
    m_pSession->Next();
    m_dlg.m_player.m_fnReadSongFile = nullptr;
    EXPECT_EQ(nReads, 1);
    EXPECT_EQ(Current(), 1u);
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QStringLiteral("b.mid"));
    ASSERT_TRUE(Playing());
    m_time.Advance(20);
    EXPECT_EQ(NoteOns(), (std::vector<uint32_t>{60, 61}));
}

struct EndOfQueueCase {
    const char* pszName;
    RepeatMode eRepeat;
    bool bPlaying;               // after the last song's end
    size_t nCurrent;             // the song then
    std::vector<uint32_t> notes; // of both songs, played from the first
};

class EndOfQueueTest : public SessionRig, public ::testing::WithParamInterface<EndOfQueueCase> {};

TEST_P(EndOfQueueTest, TheLastSongsEndGoesAsRepeatSays) {
    Queue(Songs(2));
    m_pSession->Queue().SetRepeat(GetParam().eRepeat);
    Click(IDC_PLAY);
    RunOut();
    if (GetParam().eRepeat == RepeatMode::kOne) {
        // The same song again.
        EXPECT_EQ(Current(), 0u);
        m_time.Advance(20);
        m_pSession->Next();
    }
    ASSERT_EQ(Current(), 1u);
    RunOut();
    m_time.Advance(20);
    EXPECT_EQ(Playing(), GetParam().bPlaying);
    EXPECT_EQ(Current(), GetParam().nCurrent);
    EXPECT_EQ(NoteOns(), GetParam().notes);
    if (!GetParam().bPlaying) {
        EXPECT_EQ(m_dlg.m_player.GetPosition(), 0u);
        EXPECT_TRUE(Item(IDC_PLAY)->isVisible());
        EXPECT_NE(m_dlg.m_wndPiano.m_pPlayer, nullptr); // the piano has its output back
    }
}

INSTANTIATE_TEST_SUITE_P(
    Repeat, EndOfQueueTest,
    ::testing::Values(EndOfQueueCase{"Off", RepeatMode::kOff, false, 1, {60, 61}},
                      EndOfQueueCase{"All", RepeatMode::kAll, true, 0, {60, 61, 60}},
                      EndOfQueueCase{"One", RepeatMode::kOne, true, 1, {60, 60, 61, 61}}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Songs with nothing to play run out as they start; Repeat goes round them once, not on every
// refresh for ever, and a song with notes among them keeps the queue going.
struct EmptySongCase {
    const char* pszName;
    RepeatMode eRepeat;
    std::vector<bool> songs; // true: a song of one note, false: a song of no events at all
    bool bPlaying;           // a second after Play
    int nMaxReads;           // of song files after Play
};

class EmptySongTest : public SessionRig, public ::testing::WithParamInterface<EmptySongCase> {};

TEST_P(EmptySongTest, RepeatGoesRoundSongsWithNothingToPlayOnce) {
    const EmptySongCase& param = GetParam();
    QStringList paths;
    for (size_t i = 0; i < param.songs.size(); ++i)
        paths << Write(QString(QChar('a' + int(i))) + QStringLiteral(".mid"),
                       param.songs[i] ? OneSecondSong(uint8_t(60 + i)) : Song({Bytes{}}));
    Queue(paths);
    ASSERT_EQ(m_dlg.m_player.GetLength() == 0, !param.songs[0]);
    m_pSession->Queue().SetRepeat(param.eRepeat);
    int nReads = 0;
    m_dlg.m_player.m_fnReadSongFile = [&](MidiFile& file, const std::filesystem::path& path) {
        ++nReads;
        return file.Load(path);
    };
    Click(IDC_PLAY);
    for (int i = 0; i < 15; ++i) { // fifteen refreshes of the window
        m_time.Advance(100);
        QTest::qWait(110);
    }
    m_dlg.m_player.m_fnReadSongFile = nullptr;
    EXPECT_EQ(Playing(), param.bPlaying);
    EXPECT_LE(nReads, param.nMaxReads);
    if (!param.bPlaying) {
        EXPECT_TRUE(Item(IDC_PLAY)->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Repeat, EmptySongTest,
    ::testing::Values(
        EmptySongCase{"OneEmptySongRepeated", RepeatMode::kOne, {false}, false, 0},
        EmptySongCase{"EmptySongsRoundAll", RepeatMode::kAll, {false, false}, false, 1},
        EmptySongCase{"AnEmptySongBetweenSongs", RepeatMode::kAll, {true, false}, true, 2}),
    [](const auto& info) { return std::string(info.param.pszName); });

// The next song comes while the user holds a click: it must not take the focus, which would
// cancel the click.
TEST_F(SessionRig, ASongThatRunsOutLeavesTheFocusWithTheUser) {
    Queue(Songs(2));
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing());
    const bool bAll = m_dlg.m_checkAll->isChecked();
    QTest::mousePress(m_dlg.m_checkAll, Qt::LeftButton);
    ASSERT_TRUE(m_dlg.m_checkAll->hasFocus());
    RunOut();
    ASSERT_EQ(Current(), 1u);
    EXPECT_TRUE(m_dlg.m_checkAll->hasFocus());
    QTest::mouseRelease(m_dlg.m_checkAll, Qt::LeftButton);
    EXPECT_NE(m_dlg.m_checkAll->isChecked(), bAll);
}

TEST_F(SessionRig, ASongThatDoesNotOpenIsSkippedAndMarkedWithoutABox) {
    QStringList paths = Songs(3);
    paths[1] = Write(QStringLiteral("broken.mid"), kNotMidi);
    Queue(paths);
    Click(IDC_PLAY);
    const QStringList boxes = BoxesDuring([&] { RunOut(); });
    m_time.Advance(20);
    EXPECT_EQ(Current(), 2u);
    EXPECT_TRUE(Playing());
    EXPECT_EQ(NoteOns(), (std::vector<uint32_t>{60, 62}));
    EXPECT_EQ(m_pSession->Queue().At(1).broken, "Not a Standard MIDI File");
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(' ').toStdString();
}

TEST_F(SessionRig, WhenNothingOpensTheUsualMessageComesOnce) {
    const QStringList paths{Write(QStringLiteral("x.mid"), kNotMidi),
                            m_dir.filePath(QStringLiteral("gone.mid"))};
    const QStringList boxes = BoxesDuring([&] { Queue(paths); }, 500);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("Can't open file.")});
    EXPECT_FALSE(m_dlg.m_player.HasSong());
    EXPECT_TRUE(PanelText(IDC_FILE_NAME).isEmpty());
    EXPECT_EQ(m_pSession->Queue().At(1).broken, "No such file or directory");
    EXPECT_FALSE(Item(IDC_PLAY)->isEnabled());
}

TEST_F(SessionRig, OneFileIsOpenedAsOpenAlwaysDidWithItsMessage) {
    Queue(Songs(2));
    const QString strBroken = Write(QStringLiteral("one.mid"), kNotMidi);
    bool bAnswered = false;
    QString strText;
    AnswerModal<QMessageBox>(
        [&](QMessageBox& box) {
            strText = box.text();
            box.accept();
        },
        &bAnswered);
    m_pSession->ReplaceWith({strBroken});
    EXPECT_TRUE(bAnswered);
    EXPECT_EQ(strText, QStringLiteral("Can't open file."));
    ASSERT_EQ(m_pSession->Queue().Size(), 1u);
    EXPECT_TRUE(m_pSession->Queue().At(0).IsBroken());
    EXPECT_FALSE(m_dlg.m_player.HasSong());
}

// Next and Previous from each state of the player.
struct MoveCase {
    const char* pszName;
    enum { kStopped, kPaused, kPlaying } eState;
    uint32_t dwPlayedMs; // into the second song before the move
    bool bNext;
    size_t nCurrent;
    bool bPlaying;
    uint32_t dwPosition; // after the move
};

class MoveTest : public SessionRig, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, NextAndPreviousKeepWhetherItPlays) {
    const MoveCase& c = GetParam();
    Queue(Songs(3));
    m_pSession->Next();
    ASSERT_EQ(Current(), 1u);
    if (c.eState != MoveCase::kStopped) {
        Click(IDC_PLAY);
        m_time.Advance(c.dwPlayedMs);
        if (c.eState == MoveCase::kPaused) Click(IDC_PAUSE);
    }
    if (c.bNext)
        m_pSession->Next();
    else
        m_pSession->Previous();
    EXPECT_EQ(Current(), c.nCurrent);
    EXPECT_EQ(Playing(), c.bPlaying);
    EXPECT_EQ(m_pSession->IsPaused(), c.eState == MoveCase::kPaused);
    const uint32_t dwShown =
        Playing() ? m_dlg.m_player.GetPosition() : uint32_t(m_dlg.m_sliderPosition->value());
    EXPECT_EQ(dwShown, c.dwPosition);
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QString(QChar('a' + int(c.nCurrent))) + ".mid");
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MoveTest,
    ::testing::Values(MoveCase{"NextPlaying", MoveCase::kPlaying, 500, true, 2, true, 0},
                      MoveCase{"NextPaused", MoveCase::kPaused, 500, true, 2, false, 0},
                      MoveCase{"NextStopped", MoveCase::kStopped, 0, true, 2, false, 0},
                      MoveCase{"PreviousEarlyPlaying", MoveCase::kPlaying, 500, false, 0, true, 0},
                      MoveCase{"PreviousEarlyPaused", MoveCase::kPaused, 500, false, 0, false, 0},
                      MoveCase{"PreviousStopped", MoveCase::kStopped, 0, false, 0, false, 0}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(SessionRig, PreviousFromThreeSecondsOnRestartsTheSong) {
    const QString strLong =
        Write(QStringLiteral("long.mid"),
              Song({Cat({Event(0, {0x90, 70, 100}), Event(5000, {0x80, 70, 0})})}));
    Queue({Songs(1).first(), strLong});
    m_pSession->Next();
    Click(IDC_PLAY);
    m_time.Advance(3000);
    m_pSession->Previous();
    EXPECT_EQ(Current(), 1u);
    EXPECT_TRUE(Playing());
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 0u);
    // Paused, it stays paused at the start.
    m_time.Advance(3500);
    Click(IDC_PAUSE);
    m_pSession->Previous();
    EXPECT_EQ(Current(), 1u);
    EXPECT_FALSE(Playing());
    EXPECT_TRUE(m_pSession->IsPaused());
    EXPECT_EQ(m_dlg.m_sliderPosition->value(), 0);
    EXPECT_EQ(PanelText(IDC_POSITION_TEXT), QStringLiteral("00:00.00"));
}

TEST_F(SessionRig, NextOnTheLastSongStops) {
    Queue(Songs(2));
    m_pSession->Next();
    Click(IDC_PLAY);
    m_time.Advance(300);
    m_pSession->Next();
    EXPECT_FALSE(Playing());
    EXPECT_EQ(Current(), 1u);
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 0u);
}

struct KeyCase {
    const char* pszName;
    int nFocusId; // the control that has the focus
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    size_t nCurrent; // from the second of three songs
};

class QueueKeyTest : public SessionRig, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(QueueKeyTest, TheKeysMoveInTheQueueWhateverHasTheFocus) {
    const KeyCase& c = GetParam();
    Queue(Songs(3));
    m_pSession->Next();
    QWidget* focus = Item(c.nFocusId);
    focus->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(focus->hasFocus());
    const int nVolume = m_dlg.m_sliderVolume->value();
    const int nPosition = m_dlg.m_sliderPosition->value();
    PressKey(focus, c.key, c.modifiers);
    EXPECT_EQ(Current(), c.nCurrent);
    // The focused slider did not take the key for itself.
    EXPECT_EQ(m_dlg.m_sliderVolume->value(), nVolume);
    EXPECT_EQ(m_dlg.m_sliderPosition->value(), nPosition);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, QueueKeyTest,
    ::testing::Values(
        KeyCase{"CtrlRightOnVolume", IDC_VOLUME, Qt::Key_Right, Qt::ControlModifier, 2},
        KeyCase{"CtrlLeftOnVolume", IDC_VOLUME, Qt::Key_Left, Qt::ControlModifier, 0},
        KeyCase{"CtrlRightOnPosition", IDC_POSITION, Qt::Key_Right, Qt::ControlModifier, 2},
        KeyCase{"CtrlLeftOnPlay", IDC_PLAY, Qt::Key_Left, Qt::ControlModifier, 0},
        KeyCase{"MediaNext", IDC_TEMPO, Qt::Key_MediaNext, Qt::NoModifier, 2},
        KeyCase{"MediaPrevious", IDC_POSITION, Qt::Key_MediaPrevious, Qt::NoModifier, 0}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(SessionRig, MediaKeysPlayPauseAndStop) {
    Queue(Songs(1));
    PressKey(m_dlg.m_sliderVolume, Qt::Key_MediaTogglePlayPause);
    EXPECT_TRUE(Playing());
    PressKey(m_dlg.m_sliderVolume, Qt::Key_MediaTogglePlayPause);
    EXPECT_FALSE(Playing());
    EXPECT_TRUE(m_pSession->IsPaused());
    PressKey(m_dlg.m_sliderVolume, Qt::Key_MediaPlay);
    EXPECT_TRUE(Playing());
    PressKey(m_dlg.m_sliderVolume, Qt::Key_MediaStop);
    EXPECT_FALSE(Playing());
    EXPECT_FALSE(m_pSession->IsPaused());
}

TEST_F(SessionRig, ThePositionSliderMovesAPlayingSong) {
    const QString strLong =
        Write(QStringLiteral("long.mid"),
              Song({Cat({Event(0, {0x90, 60, 100}), Event(100, {0x80, 60, 0}),
                         Event(2900, {0x90, 64, 100}), Event(100, {0x80, 64, 0}),
                         Event(900, {0x90, 65, 100}), Event(1000, {0x80, 65, 0})})}));
    Queue({strLong});
    Click(IDC_PLAY);
    m_time.Advance(500);
    QSlider* slider = m_dlg.m_sliderPosition;
    // The user holds the thumb: the refresh leaves it where the user has it.
    slider->setSliderDown(true);
    slider->setSliderPosition(2950);
    m_time.Advance(200);
    QTest::qWait(250);
    EXPECT_EQ(slider->value(), 2950);
    EXPECT_LT(m_dlg.m_player.GetPosition(), 1000u);
    m_out.Log().Clear();
    slider->setSliderDown(false); // let go: the song goes on from there
    EXPECT_TRUE(Playing());
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 2950u);
    m_time.Advance(100);
    EXPECT_EQ(NoteOns(), (std::vector<uint32_t>{64}));

    // A key on the focused slider: a page further on, and playback goes on.
    slider->setFocus();
    const uint32_t dwBefore = m_dlg.m_player.GetPosition();
    const int nThumb = slider->value(); // the page goes from the thumb
    QTest::keyClick(slider, Qt::Key_PageUp);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_dlg.m_player.GetPosition() > dwBefore + 500; }, 1000));
    EXPECT_TRUE(Playing());
    EXPECT_EQ(m_dlg.m_player.GetPosition(), uint32_t(nThumb + slider->pageStep()));
}

// A seek while a SoundFont waits for the next Play goes Pause, move, Play; when the output is
// getting ready meanwhile, the song goes on once it is, unless the user paused in between.
TEST_F(SessionRig, APauseWhileASeekWaitsForTheOutputHolds) {
    ASSERT_EQ(platform::BuiltinSynthSetOffline(true), 0); // no sound system needed
    Queue({Write(QStringLiteral("long.mid"),
                 Song({Cat({Event(0, {0x90, 60, 100}), Event(100, {0x80, 60, 0}),
                            Event(4900, {0xB0, 1, 0})})}))});
    for (const bool bPause : {false, true}) {
        Click(IDC_PLAY);
        ASSERT_TRUE(Playing()) << bPause;
        m_time.Advance(200);
        ASSERT_TRUE(m_dlg.ChooseSoundFont(QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2")));
        m_out.Mapper().SetGettingReady(true);
        m_pSession->SeekTo(2000);
        EXPECT_FALSE(m_dlg.m_player.IsPlaying());
        if (bPause) Click(IDC_PAUSE);
        m_out.Mapper().SetGettingReady(false);
        QApplication::processEvents();
        EXPECT_EQ(m_dlg.m_player.IsPlaying(), !bPause) << bPause;
        // The buttons tell what the song does.
        EXPECT_EQ(Item(IDC_PAUSE)->isVisible(), !bPause) << bPause;
        EXPECT_EQ(m_time.PendingCount() > 0, !bPause) << bPause;
        Click(IDC_STOP);
    }
    platform::BuiltinSynthSetSoundFont({});
    EXPECT_EQ(platform::BuiltinSynthSetOffline(false), 0);
}

// A seek of a playing song never closes, opens or waits for an output: the notes sounding end,
// the state of the new position is chased and the song goes on from there.
TEST_F(SessionRig, ASeekWhilePlayingMovesTheSongOnItsOpenPorts) {
    Queue({Write(
        QStringLiteral("long.mid"),
        Song({Cat({Event(0, {0x90, 60, 100}), Event(1000, {0xC0, 5}), Event(1000, {0x90, 62, 100}),
                   Event(100, {0x80, 62, 0}), Event(2900, {0x80, 60, 0})})}))});
    Click(IDC_PLAY);
    m_time.Advance(200);
    ASSERT_EQ(NoteOns(), (std::vector<uint32_t>{60}));
    m_out.Log().Clear();
    m_out.Mapper().SetGettingReady(true); // a seek that waited for it would stop here
    m_pSession->SeekTo(1500);
    EXPECT_TRUE(Playing());
    EXPECT_TRUE(Item(IDC_PAUSE)->isVisible());
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 1500u);
    EXPECT_EQ(m_dlg.m_sliderPosition->value(), 1500);
    EXPECT_EQ(Opens(), 0);
    EXPECT_EQ(Resets(), 0);
    for (const auto& event : m_out.Log().Events())
        EXPECT_NE(event.kind, CaptureKind::Close);
    EXPECT_EQ(SentNotes(), (std::vector<uint32_t>{0x3C80, 0x05C0})); // 60 ends; program 5
    m_time.Advance(520);
    EXPECT_EQ(NoteOns(), (std::vector<uint32_t>{62}));
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 2020u);
    // Back before the program change: the receiver gets the program playing from 0 leaves.
    m_out.Log().Clear();
    m_pSession->SeekTo(0);
    EXPECT_EQ(SentNotes(), (std::vector<uint32_t>{0x3E80, 0x00C0}));
    m_time.Advance(20);
    EXPECT_EQ(NoteOns(), (std::vector<uint32_t>{60}));
    m_out.Mapper().SetGettingReady(false);
    Click(IDC_STOP);
}

// Keys that come in a burst move the song once, to where the last one left the thumb.
TEST_F(SessionRig, KeysInABurstOnThePositionSliderMakeOneSeek) {
    Queue({Write(QStringLiteral("long.mid"),
                 Song({Cat({Event(0, {0x90, 60, 100}), Event(9000, {0x80, 60, 0})})}))});
    Click(IDC_PLAY);
    m_time.Advance(100);
    m_out.Log().Clear();
    QSlider* pSlider = m_dlg.m_sliderPosition;
    pSlider->setFocus();
    const int nThumb = pSlider->value();
    for (int i = 0; i < 3; ++i)
        PressKey(pSlider, Qt::Key_PageUp);
    QApplication::processEvents();
    EXPECT_TRUE(Playing());
    EXPECT_EQ(m_dlg.m_player.GetPosition(), uint32_t(nThumb + 3 * pSlider->pageStep()));
    // One move, which gives each channel its volume once.
    const auto sent = m_out.Log().Sent();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const auto& e) {
                                return e.kind == CaptureKind::Short && IsVolumeMsg(e.dwMsg);
                            }),
              16);
    Click(IDC_STOP);
}

TEST_F(SessionRig, StoppedThePanelFollowsTheSlider) {
    Queue(Songs(1));
    m_dlg.m_sliderPosition->setValue(750);
    EXPECT_EQ(PanelText(IDC_POSITION_TEXT), QStringLiteral("00:00.75"));
    Click(IDC_PLAY);
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 750u);
}

TEST_F(SessionRig, AKeptQueueComesBackAndFilesNamedAtStartReplaceIt) {
    const QStringList paths = Songs(3);
    Queue(paths);
    m_pSession->Next();
    m_pSession->Queue().SetRepeat(RepeatMode::kAll);
    Click(IDC_PLAY);
    StartSession({}, true); // the next run, without files
    EXPECT_EQ(m_pSession->Queue().Size(), 3u);
    EXPECT_EQ(Current(), 1u);
    EXPECT_EQ(m_pSession->Queue().Repeat(), RepeatMode::kAll);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_dlg.m_player.HasSong(); }, 1000));
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QStringLiteral("b.mid"));
    EXPECT_FALSE(Playing());

    StartSession({paths[2], paths[0]}, true); // the next run, with two files
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pSession->Queue().Size() == 2; }, 2000));
    WaitRead();
    EXPECT_EQ(QString::fromStdString(m_pSession->Queue().At(0).path), paths[2]);
    EXPECT_EQ(Current(), 0u);
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QStringLiteral("c.mid"));
}

TEST_F(SessionRig, WhatIsSkippedIsToldAndNothingQueuedIsLost) {
    Queue(Songs(2));
    const QString strList = m_dir.filePath(QStringLiteral("web.m3u"));
    QFile list(strList);
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("http://example.org/a.mid\nhttps://example.org/b.mid\n");
    list.close();
    Queue({strList});
    // Nothing came of it: the queue and its song stay.
    EXPECT_EQ(m_pSession->Queue().Size(), 2u);
    EXPECT_TRUE(m_dlg.m_player.HasSong());
    EXPECT_TRUE(m_pSession->SkippedText().contains(QStringLiteral("web.m3u")));
    // Told beside the window, which goes on taking input.
    auto boxes = m_dlg.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_FALSE(boxes[0]->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // A missing file among songs: queued, marked and named in the notice.
    Queue({Songs(1).first(), m_dir.filePath(QStringLiteral("gone.mid"))});
    EXPECT_EQ(m_pSession->Queue().Size(), 2u);
    EXPECT_TRUE(m_pSession->Queue().At(1).IsBroken());
    EXPECT_TRUE(m_pSession->SkippedText().contains(QStringLiteral("gone.mid")));
    EXPECT_EQ(m_dlg.findChildren<QMessageBox*>().size(), 1);
}

TEST_F(SessionRig, MprisCommandsGoTheWayOfTheWindowsControls) {
    Queue(Songs(2));
    m_pSession->MprisPlay();
    EXPECT_TRUE(Playing());
    EXPECT_TRUE(Item(IDC_PAUSE)->isVisible());
    EXPECT_EQ(m_pSession->MprisSnapshot().ePlayback, MprisState::Playback::Playing);
    m_time.Advance(300);
    m_pSession->MprisSeek(700);
    EXPECT_TRUE(Playing());
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 700u);
    m_pSession->MprisPause();
    EXPECT_EQ(m_pSession->MprisSnapshot().ePlayback, MprisState::Playback::Paused);
    EXPECT_EQ(m_pSession->MprisSnapshot().nPositionMs, 700);
    m_pSession->MprisSetVolume(30);
    EXPECT_EQ(m_dlg.m_sliderVolume->value(), 30);
    EXPECT_EQ(m_app.m_nMidiVolume, 30);
    m_pSession->MprisSetTempo(150);
    EXPECT_EQ(m_dlg.m_sliderTempo->value(), 150);
    m_pSession->MprisStop();
    EXPECT_EQ(m_pSession->MprisSnapshot().ePlayback, MprisState::Playback::Stopped);
    m_pSession->MprisSetRepeat(MprisState::Repeat::One);
    EXPECT_EQ(m_pSession->Queue().Repeat(), RepeatMode::kOne);

    // A file that is no song: an error, and nothing changed.
    const uint64_t qwId = m_pSession->MprisSnapshot().qwEntryId;
    EXPECT_FALSE(m_pSession->MprisOpenFile(Write(QStringLiteral("no.mid"), kNotMidi)).isEmpty());
    EXPECT_EQ(m_pSession->Queue().Size(), 2u);
    EXPECT_EQ(m_pSession->MprisSnapshot().qwEntryId, qwId);
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QStringLiteral("a.mid"));
    // A song: the queue is that song, and it plays.
    EXPECT_TRUE(m_pSession->MprisOpenFile(m_dir.filePath(QStringLiteral("b.mid"))).isEmpty());
    EXPECT_EQ(m_pSession->Queue().Size(), 1u);
    EXPECT_TRUE(Playing());
    EXPECT_EQ(m_pSession->MprisSnapshot().strTitle, QStringLiteral("b.mid"));
}

TEST_F(SessionRig, ThePlaylistWindowComesFromTheMenuAndCtrlLAndDrivesTheQueue) {
    std::unique_ptr<QMenu> menu = m_dlg.CreateContextMenu();
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    // After "SoundFont...", before the items for the song.
    ASSERT_GE(texts.size(), 3);
    EXPECT_EQ(texts.mid(0, 3),
              (QStringList{QStringLiteral("&About..."), QStringLiteral("SoundFont..."),
                           QStringLiteral("Playlist...")}));

    Queue(Songs(2));
    m_dlg.m_sliderVolume->setFocus();
    PressKey(m_dlg.m_sliderVolume, Qt::Key_L, Qt::ControlModifier);
    PlaylistWindow* playlist = m_pSession->Playlist();
    ASSERT_NE(playlist, nullptr);
    EXPECT_TRUE(playlist->isVisible());
    // A child of the window, so that it takes input beside the window's modal loop.
    EXPECT_EQ(playlist->parentWidget(), &m_dlg);
    EXPECT_FALSE(playlist->isModal());

    emit playlist->playRequested(1);
    EXPECT_EQ(Current(), 1u);
    EXPECT_TRUE(Playing());
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QStringLiteral("b.mid"));

    // Added songs go where they were dropped; the queue is not replaced and b.mid plays on.
    const QString strNew = Write(QStringLiteral("new.mid"), OneSecondSong(70));
    emit playlist->addRequested(0, {strNew});
    WaitRead();
    ASSERT_EQ(m_pSession->Queue().Size(), 3u);
    EXPECT_EQ(QString::fromStdString(m_pSession->Queue().At(0).path), strNew);
    EXPECT_EQ(Current(), 2u);
    EXPECT_TRUE(Playing());
    emit playlist->addRequested(-1, {strNew});
    WaitRead();
    EXPECT_EQ(m_pSession->Queue().Size(), 4u);
    EXPECT_EQ(QString::fromStdString(m_pSession->Queue().At(3).path), strNew);

    // The menu's entry shows the window again after it was closed.
    playlist->close();
    menu = m_dlg.CreateContextMenu();
    menu->actions().at(2)->trigger();
    EXPECT_TRUE(playlist->isVisible());
}

TEST_F(SessionRig, DroppedFilesAndFoldersReplaceTheQueueWhileASongPlays) {
    Queue(Songs(1));
    Click(IDC_PLAY);
    m_time.Advance(200);
    QDir(m_dir.path()).mkdir(QStringLiteral("album"));
    const QString strTrack2 = Write(QStringLiteral("album/Track 2.MID"), OneSecondSong(72));
    const QString strTrack10 = Write(QStringLiteral("album/Track 10.kar"), OneSecondSong(73));
    Write(QStringLiteral("album/cover.jpg"), {0xFF, 0xD8});
    const QString strSingle = Write(QStringLiteral("single.midi"), OneSecondSong(71));

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(strSingle), QUrl::fromLocalFile(m_dir.filePath("album"))});
    const QPoint point(10, 10);
    QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&m_dlg, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(point), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&m_dlg, &drop);
    QApplication::processEvents();
    WaitRead();

    // In the order dropped, the folder's songs in natural order; the first song opens, and
    // what played has stopped, as Open stops it.
    const PlayQueue& queue = m_pSession->Queue();
    ASSERT_EQ(queue.Size(), 3u);
    EXPECT_EQ(QString::fromStdString(queue.At(0).path), strSingle);
    EXPECT_EQ(QString::fromStdString(queue.At(1).path), strTrack2);
    EXPECT_EQ(QString::fromStdString(queue.At(2).path), strTrack10);
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QStringLiteral("single.midi"));
    EXPECT_FALSE(Playing());
    EXPECT_NE(m_dlg.m_wndPiano.m_pPlayer, nullptr);
}

TEST_F(SessionRig, ANewerRequestWinsAndAListOfMissingFilesKeepsTheQueue) {
    const QStringList first = Songs(2);
    const QString strOther = Write(QStringLiteral("other.mid"), OneSecondSong(80));
    m_pSession->ReplaceWith({first[0], first[1]});
    m_pSession->ReplaceWith({strOther, first[0]});
    WaitRead();
    ASSERT_EQ(m_pSession->Queue().Size(), 2u);
    EXPECT_EQ(QString::fromStdString(m_pSession->Queue().At(0).path), strOther);
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QStringLiteral("other.mid"));

    // 30,000 lines of songs that are not there: read off the window's thread, the queue and
    // its song stay, and the notice counts them.
    const QString strList = m_dir.filePath(QStringLiteral("gone.m3u8"));
    QFile list(strList);
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    for (int i = 0; i < 30000; ++i)
        list.write(QStringLiteral("/nowhere/song %1.mid\n").arg(i).toUtf8());
    list.close();
    m_pSession->ReplaceWith({strList});
    EXPECT_TRUE(m_pSession->Reading());
    WaitRead();
    EXPECT_EQ(m_pSession->Queue().Size(), 2u);
    EXPECT_TRUE(m_dlg.m_player.HasSong());
    EXPECT_TRUE(m_pSession->SkippedText().endsWith(QStringLiteral("... and 29980 more")))
        << m_pSession->SkippedText().toStdString();
}

} // namespace
