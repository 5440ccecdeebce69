// The desktop ways in: a file given at start, a file dropped on the window, the warning when the
// output does not open, and the SoundFont menu.
#include "LyricsWindow.h"
#include "MixerModel.h"
#include "MixerWindow.h"
#include "WindowRig.h"

#include "BuiltinSynth.h"
#include "OpenFailures.h"
#include "PianoCtrl.h"
#include "ServiceOverrides.h"
#include "WholePath.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QSlider>
#include <QTemporaryDir>
#include <QUrl>

#include <unistd.h>

#include <fstream>
#include <set>

namespace {

// Notes of 100 ms at 0, 1000, 2000 and 3000 ms on channel 1.
Bytes FourNotesLong() {
    // The first number of each Event is the time since the event before it, so 900 after an end at
    // 100 puts the second note at 1000. The last note ends at 3100.
    return Song(
        {Cat({Event(0, {0x90, 60, 100}), Event(100, {0x80, 60, 0}), Event(900, {0x90, 62, 100}),
              Event(100, {0x80, 62, 0}), Event(900, {0x90, 64, 100}), Event(100, {0x80, 64, 0}),
              Event(900, {0x90, 65, 100}), Event(100, {0x80, 65, 0})})});
}

// A program change and then one note of 500 ms, which is why the drop test expects a length of
// 00:00.50.
Bytes OneNote() {
    return Song({Cat({Event(0, {0xC0, 5}), Event(0, {0x90, 60, 100}), Event(500, {0x80, 60, 0})})});
}

// encodeName gives the name in the encoding Qt uses for the file system, so the stream and Qt's
// own calls reach the same file even with letters beyond ASCII. The stream closes on return, so a
// caller can open the file straight away.
void WriteBytes(const QString& strPath, const Bytes& bytes) {
    std::ofstream out(std::filesystem::path(QFile::encodeName(strPath).toStdString()),
                      std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Every message box that comes up while fnAction and the events after it run, as
// "caption|text|detail", each answered with OK; waits up to nWaitMs for the first.
QStringList BoxesDuring(const std::function<void()>& fnAction, int nWaitMs = 100) {
    // Declared before the timer whose lambda holds it by reference, so the timer is gone first
    // when the function ends.
    QStringList texts;
    // A modal box runs an event loop of its own, and fnAction may not return until the box is
    // answered. Code after the call would come too late, so a timer, which also fires inside that
    // inner loop, has to do the answering.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&texts] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts << box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|') +
                         box->informativeText();
            // Ends the box's loop and hides it, so the next tick does not find the same box and
            // list it twice.
            box->accept();
        }
    });
    poll.start();
    fnAction();
    // The result is dropped because no box at all is a proper outcome: the list is then empty and
    // the caller judges it. Such a call takes the full nWaitMs, so tests that expect silence pay
    // for a long wait.
    static_cast<void>(QTest::qWaitFor([&texts] { return !texts.isEmpty(); }, nWaitMs));
    QTest::qWait(50); // and no second one
    return texts;
}

// A folder with a space and letters beyond ASCII in its name, made the current folder.
class DesktopTest : public WindowRig {
protected:
    void SetUp() override {
        WindowRig::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(kFolder));
        // Saved before the change below, since TearDown has only this to go back to.
        m_strSavedCwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    }
    // The temporary folder is removed with the fixture, after TearDown, so the process has to
    // leave it first. Otherwise later tests would start in a folder that no longer exists.
    void TearDown() override { QDir::setCurrent(m_strSavedCwd); }

    // Only joins the names; the file need not exist, which the cases with a missing file rely on.
    QString Absolute(const QString& strRelative) const { return m_dir.path() + '/' + strRelative; }

    // Goes through the two steps of a real drop: the window has to accept the drag before the drop
    // is sent. sendEvent returns once the handlers have run, so the mime data can live on the
    // stack. A refused drag ends this helper only, not the test that called it.
    void Drop(const QString& strPath) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(strPath)});
        const QPoint point(10, 10);
        QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&m_dlg, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(point), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&m_dlg, &drop);
    }

    static inline const QString kFolder = QStringLiteral(u"Lieder für Ölaf");
    QTemporaryDir m_dir;
    QString m_strSavedCwd;
};

struct StartFileCase {
    // Becomes the end of the test's name, so it has to be unique within the suite and made of
    // letters, digits or underscores, as GoogleTest asks.
    const char* pszName;
    bool bAbsolute; // else relative to the current folder
    bool bWritten;  // whether the file exists, with a song in it
    bool bLoads;
    const char* pszReason; // of a file that does not load
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one the rig already has.
class StartFileTest : public DesktopTest, public ::testing::WithParamInterface<StartFileCase> {};

TEST_P(StartFileTest, OpensTheFileOnceTheWindowShowsAsOpenWould) {
    const StartFileCase& c = GetParam();
    const QString strName = QStringLiteral(u"Mein Lied №1.mid");
    const QString strFile = Absolute(kFolder + '/' + strName);
    // What lands on the disk depends on both flags: a song when the file should load, only the
    // four letters RIFF when it is written but should not load, and nothing when bWritten is
    // false.
    if (c.bWritten) WriteBytes(strFile, c.bLoads ? OneNote() : Bytes{'R', 'I', 'F', 'F'});
    // The relative form works because SetUp made the temporary folder the current one, so
    // kFolder/name and strFile mean the same file.
    const QString strArgument = c.bAbsolute ? strFile : kFolder + '/' + strName;
    // BoxesDuring goes on running events after the call returns, so an opening that is put off to
    // a later event is over before the checks below.
    const QStringList boxes = BoxesDuring([&] { m_dlg.OpenWhenShown({strArgument}); });
    EXPECT_EQ(m_dlg.m_player.HasSong(), c.bLoads);
    if (c.bLoads) {
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        EXPECT_EQ(PanelText(IDC_FILE_NAME), strName);
        EXPECT_TRUE(Item(IDC_PLAY)->isEnabled());
    } else {
        // Both failing cases pass a relative path, yet the box is expected to name the absolute
        // one. The detail is the path, a line break and the reason.
        EXPECT_EQ(boxes,
                  QStringList{QStringLiteral("Tonvelo|Can't open file.|") +
                              UnbreakablePath(strFile) + '\n' + QString::fromLatin1(c.pszReason)});
        EXPECT_FALSE(Item(IDC_PLAY)->isEnabled());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, StartFileTest,
    ::testing::Values(StartFileCase{"Relative", false, true, true, ""},
                      StartFileCase{"Absolute", true, true, true, ""},
                      StartFileCase{"NoSong", false, true, false, "Not a Standard MIDI File."},
                      StartFileCase{"Missing", false, false, false, "No such file or directory."}),
    [](const auto& info) { return std::string(info.param.pszName); });

// fnMake is a plain function pointer, so the lambdas in the list below cannot capture anything;
// the folder comes to them as the argument.
struct CantOpenCase {
    const char* pszName;
    // Makes what the user opens, in the folder given; gives its path.
    QString (*fnMake)(const QString& strFolder);
    const char* pszReason;
    bool bNeedsPermissions; // root reads every file
};

class CantOpenTest : public DesktopTest, public ::testing::WithParamInterface<CantOpenCase> {};

TEST_P(CantOpenTest, TheMessageKeepsItsTextAndGivesThePathAndWhy) {
    const CantOpenCase& c = GetParam();
    // The skip comes before anything is made: for root the file without rights would open, and no
    // box would come.
    if (c.bNeedsPermissions && ::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    // A song is open beforehand, so HasSong() being false at the end shows that a failed opening
    // also lets go of the song that was there.
    OpenSong(OneNote());
    const QString strPath = c.fnMake(Absolute(kFolder));
    // The box may come up inside the call or, for a file read on another thread, after it;
    // BoxesDuring catches both as long as the first one comes within 100 ms.
    const QStringList boxes = BoxesDuring([&] { m_dlg.OpenSongFile(strPath); });
    EXPECT_EQ(boxes,
              QStringList{QStringLiteral("Tonvelo|Can't open file.|") + UnbreakablePath(strPath) +
                          '\n' + QString::fromLatin1(c.pszReason)});
    EXPECT_FALSE(m_dlg.m_player.HasSong());
    // The Unreadable case took every right from its file; the owner's read and write rights come
    // back here. For the Missing case there is no file to change, and the result is not looked at.
    QFile::setPermissions(strPath, QFile::ReadOwner | QFile::WriteOwner);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, CantOpenTest,
    ::testing::Values(
        CantOpenCase{
            "Missing",
            [](const QString& strFolder) { return strFolder + QStringLiteral("/gone away.mid"); },
            "No such file or directory.", false},
        CantOpenCase{"AFolder", [](const QString& strFolder) { return strFolder; },
                     "Is a directory.", false},
        CantOpenCase{"Unreadable",
                     [](const QString& strFolder) {
                         const QString strPath = strFolder + QStringLiteral("/locked.mid");
                         WriteBytes(strPath, OneNote());
                         // Comes after the writing, because a file without rights could not be
                         // opened for it.
                         QFile::setPermissions(strPath, {});
                         return strPath;
                     },
                     "Permission denied.", true},
        CantOpenCase{"NotAStandardMidiFile",
                     [](const QString& strFolder) {
                         const QString strPath = strFolder + QStringLiteral("/wave.mid");
                         // The start of a WAVE file, where a Standard MIDI File would have MThd.
                         // The 4 is the little-endian length of what follows, the letters WAVE.
                         WriteBytes(strPath, {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
                         return strPath;
                     },
                     "Not a Standard MIDI File.", false},
        // Read on a thread of its own, as large files are.
        CantOpenCase{"LargeAndNotAStandardMidiFile",
                     [](const QString& strFolder) {
                         const QString strPath = strFolder + QStringLiteral("/large.mid");
                         // 524288 bytes of the letter x: large enough to go the threaded way, and
                         // wrong from the first byte on.
                         WriteBytes(strPath, Bytes(512 * 1024, 'x'));
                         return strPath;
                     },
                     "Not a Standard MIDI File.", false}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(DesktopTest, ADroppedFileStopsThePlayingSongAndOpens) {
    OpenSong(FourNotesLong());
    Click(IDC_PLAY);
    // At 300 ms the first note has ended at 100 and the second is due at 1000, so the song is
    // caught between two notes with work still ahead of it.
    m_time.Advance(300);
    ASSERT_TRUE(Playing());
    const QString strFile = Absolute(QStringLiteral("dropped song.mid"));
    WriteBytes(strFile, OneNote());
    Drop(strFile);
    QApplication::processEvents();
    EXPECT_FALSE(Playing());
    // No timer of the old song may be left, or it would go on after the new one has opened.
    EXPECT_EQ(m_time.PendingCount(), 0u);
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QStringLiteral("dropped song.mid"));
    // The 500 ms of OneNote, where the old song would show more than three seconds.
    EXPECT_EQ(PanelText(IDC_LENGTH), QStringLiteral("00:00.50"));
}

TEST_F(DesktopTest, ADroppedFileThatDoesNotLoadSaysSo) {
    // Gives the window a song to lose: the last check holds only if the failed drop lets go of it.
    OpenSong(OneNote());
    const QString strFile = Absolute(QStringLiteral("broken.mid"));
    WriteBytes(strFile, {'R', 'I', 'F', 'F', 0, 0, 0, 0});
    const QStringList boxes = BoxesDuring([&] { Drop(strFile); });
    EXPECT_EQ(boxes,
              QStringList{QStringLiteral("Tonvelo|Can't open file.|") + UnbreakablePath(strFile) +
                          QStringLiteral("\nNot a Standard MIDI File.")});
    EXPECT_FALSE(m_dlg.m_player.HasSong());
}

// The mime data has text and no URL. Without an accepted drag enter no drop follows, so this is
// the place where such data is turned away.
TEST_F(DesktopTest, DragsWithoutAFileAreRefused) {
    QMimeData mime;
    mime.setText(QStringLiteral("not a file"));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&m_dlg, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

struct OutputFailureCase {
    const char* pszName;
    bool bMapper;
    std::string strReason; // empty: the device gives none
    // The name of the device, a colon and its reason. With an empty reason the window puts in
    // words of its own, "the device did not open".
    QString strDetail;
};

class OutputFailureTest : public WindowRig,
                          public ::testing::WithParamInterface<OutputFailureCase> {};

TEST_P(OutputFailureTest, PlayWarnsAndTheSongStaysStopped) {
    const OutputFailureCase& c = GetParam();
    // The device number below is 2 in every case; with the mapper flag set it must not matter, and
    // the Mapper case expects the mapper's name in the box.
    m_app.m_bUseMidiMapper = c.bMapper ? 1 : 0;
    m_app.m_nMidiDevNum = 2;
    (c.bMapper ? m_out.Mapper() : m_out.Device(2)).SetFailOpen(true, c.strReason);
    OpenSong(FourNotesLong());
    // Any place other than the start will do: a play that fails must not send the song back to 0
    // or move it on.
    m_dlg.m_sliderPosition->setValue(700);
    const QStringList boxes = BoxesDuring([&] { Click(IDC_PLAY); });
    EXPECT_EQ(boxes, QStringList{QStringLiteral("Tonvelo|Can't open MIDI output.|") + c.strDetail});
    EXPECT_FALSE(Playing());
    EXPECT_EQ(m_time.PendingCount(), 0u);
    EXPECT_EQ(Player().m_dwPosition.load(), 700u);
    EXPECT_TRUE(Item(IDC_PLAY)->isVisible());
    // A song that had started after all would move on from 700 during this second and pass the
    // note at 1000; the position has to stay where it was.
    m_time.Advance(1000);
    EXPECT_EQ(Player().m_dwPosition.load(), 700u);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, OutputFailureTest,
    ::testing::Values(OutputFailureCase{"PortGone", false, "the port is gone",
                                        QStringLiteral("Capture 2: the port is gone")},
                      OutputFailureCase{"NoReason", false, "",
                                        QStringLiteral("Capture 2: the device did not open")},
                      OutputFailureCase{
                          "Mapper", true, "no audio system answered (tried jack)",
                          QStringLiteral("Capture mapper: no audio system answered (tried jack)")}),
    [](const auto& info) { return std::string(info.param.pszName); });

// The chosen port kept by name while the system's list changes between plays.
class ChosenPortTest : public WindowRig {
protected:
    // Sets the number and the name together, so that they agree at the start. The tests then
    // change the list, which makes the number wrong while the name still tells which port is
    // meant.
    void SetUp() override {
        WindowRig::SetUp();
        m_app.m_bUseMidiMapper = 0;
        m_app.m_nMidiDevNum = 1;
        m_app.m_strMidiDevName = "Capture 1";
        OpenSong(FourNotesLong());
    }
    // The numbers of the devices that got a message since the log was last cleared.
    std::set<int32_t> DevicesSentTo() const {
        // A set, so many messages to one port count once and the result can be compared with the
        // one port expected.
        std::set<int32_t> devices;
        for (const auto& event : m_out.Log().Sent())
            devices.insert(event.nDevice);
        return devices;
    }
    // Checks one play from start to stop against the list as it stands. The log is cleared first,
    // or messages of the play before would count too.
    void PlayAWhileAndStop() {
        m_out.Log().Clear();
        Click(IDC_PLAY);
        ASSERT_TRUE(Playing());
        // Reaches past the notes at 0 and 1000, so messages go out both at the start and later on.
        m_time.Advance(1200);
        EXPECT_FALSE(SentNotes().empty());
        // The number in the log belongs to the port and not to its place in the list: it stays 1
        // even when Capture 1 stands at place 2.
        EXPECT_EQ(DevicesSentTo(), std::set<int32_t>{1}); // "Capture 1" wherever it stands
        Click(IDC_STOP);
    }
};

TEST_F(ChosenPortTest, PlayFollowsThePortWhereverTheListMovesIt) {
    PlayAWhileAndStop();
    // A JACK program started and its port came first.
    m_out.SetDeviceNames({"jack:in", "Capture 0", "Capture 1", "Capture 2"});
    // With jack:in at 0, the old number 1 now means Capture 0. Playing by number alone would send
    // to the wrong port, and DevicesSentTo would show it.
    PlayAWhileAndStop();
    // Play has looked up the name and stored the new place, counted from 0: jack:in, Capture 0,
    // Capture 1.
    EXPECT_EQ(m_app.m_nMidiDevNum, 2);
    EXPECT_EQ(m_out.DeviceNamed("jack:in").OpenHandles(), 0);
    // And left again.
    m_out.SetDeviceNames({"Capture 0", "Capture 1", "Capture 2"});
    PlayAWhileAndStop();
    EXPECT_EQ(m_app.m_nMidiDevNum, 1);
    EXPECT_EQ(m_app.m_strMidiDevName, "Capture 1");
}

TEST_F(ChosenPortTest, APortThatIsGoneIsNamedAndNothingPlaysUntilItIsBack) {
    // Number 1 is still in the list but is Capture 2 now, so a check of the number alone would
    // find nothing wrong.
    m_out.SetDeviceNames({"Capture 0", "Capture 2", "Capture 3"});
    m_out.Log().Clear();
    const QStringList boxes = BoxesDuring([&] { Click(IDC_PLAY); });
    EXPECT_EQ(boxes, QStringList{QStringLiteral(
                         "Tonvelo|Can't open MIDI output.|the port Capture 1 is gone")});
    EXPECT_FALSE(Playing());
    m_time.Advance(1000);
    EXPECT_TRUE(m_out.Log().Events().empty());                  // not even an open elsewhere
    EXPECT_EQ(m_out.DeviceNamed("Capture 2").OpenHandles(), 0); // now at number 1
    // Neither number nor name changes on failure. If the choice were moved to another port here,
    // the last part of the test could not find Capture 1 again.
    EXPECT_EQ(m_app.m_nMidiDevNum, 1);
    EXPECT_EQ(m_app.m_strMidiDevName, "Capture 1");

    // The piano says the same when a key is played, and sounds nowhere.
    m_dlg.m_wndPiano.CloseOutput();
    m_out.Log().Clear();
    EXPECT_FALSE(m_dlg.m_wndPiano.OpenOutput());
    EXPECT_EQ(m_dlg.m_wndPiano.OutputError(), QStringLiteral("the port Capture 1 is gone"));
    EXPECT_TRUE(m_out.Log().Events().empty());

    // Plugged in again.
    m_out.SetDeviceNames({"Capture 0", "Capture 2", "Capture 1"});
    // Capture 1 comes back at place 2 and not at its old place 1; the next play finds it by name
    // and stores the 2.
    PlayAWhileAndStop();
    EXPECT_EQ(m_app.m_nMidiDevNum, 2);
}

// Works on the player directly and not through the Play button, so no box comes up; the text for
// the warning is asked for on its own. It has one line for each port that failed, with a line
// break at the end.
TEST_F(WindowRig, WithSomePortsOpenTheSongPlaysOnAndTheWarningNamesTheOthers) {
    OpenSong(FourNotesLong());
    m_out.Device(1).SetFailOpen(true, "the port is gone");
    MidiPlay& play = Player();
    // Two ports, numbers 0 and 1, of which only 1 refuses to open.
    play.m_nDevices = 2;
    play.m_aDeviceId = {0, 1, 0, 0};
    play.Start();
    EXPECT_EQ(DescribeOpenFailures(play), "Capture 1: the port is gone\n");
    EXPECT_TRUE(AnyPortOpen(play));
    play.Stop();
}

TEST_F(WindowRig, PlayBeforeTheOutputIsReadyStartsOnceItIs) {
    OpenSong(FourNotesLong());
    // The mapper is now neither open nor failed. Play has to remember the wish without blocking
    // the window and without starting any timer.
    m_out.Mapper().SetGettingReady(true);
    Click(IDC_PLAY);
    QApplication::processEvents();
    EXPECT_FALSE(Playing());
    EXPECT_EQ(m_time.PendingCount(), 0u);
    EXPECT_TRUE(Item(IDC_PLAY)->isEnabled()); // the window still answers
    m_out.Mapper().SetGettingReady(false);
    // The start comes through the event loop, so it needs this round of events after the mapper is
    // ready.
    QApplication::processEvents();
    EXPECT_TRUE(Playing());
    m_time.Advance(100);
    // The first note stands at 0, so it is out by now. It is searched for and not expected in
    // first place, as other messages may go out with it.
    const std::vector<uint32_t> notes = SentNotes();
    EXPECT_NE(std::find(notes.begin(), notes.end(), Short(0x90, 60, 100)), notes.end());
}

TEST_F(WindowRig, StopCancelsAPlayThatWaitsForTheOutput) {
    OpenSong(FourNotesLong());
    m_out.Mapper().SetGettingReady(true);
    Click(IDC_PLAY);
    // Comes while the play still waits. The mapper is made ready only afterwards, and the events
    // then run give a forgotten wish its chance to start the song.
    Click(IDC_STOP);
    m_out.Mapper().SetGettingReady(false);
    QApplication::processEvents();
    EXPECT_FALSE(Playing());
}

// The lyrics window opens from the menu on the song that is open and follows every song opened
// after it, one without lyrics included.
TEST_F(WindowRig, LyricsFromTheMenuFollowTheSongsThatOpen) {
    Open(std::filesystem::path(TONVELO_SOURCE_DIR) / "examples/karaoke.kar");
    // The menu owns its actions, so it has to live for as long as the pointer found in it is used.
    std::unique_ptr<QMenu> menu = m_dlg.CreateContextMenu();
    QAction* lyrics = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Lyrics...")) lyrics = action;
    ASSERT_NE(lyrics, nullptr);
    lyrics->trigger();
    ASSERT_TRUE(m_dlg.m_wndLyrics);
    EXPECT_TRUE(m_dlg.m_wndLyrics->isVisible());
    EXPECT_EQ(m_dlg.m_wndLyrics->parentWidget(), &m_dlg);
    EXPECT_EQ(m_dlg.m_wndLyrics->Frame().strTitle, QStringLiteral("The Little Player"));
    EXPECT_FALSE(m_dlg.m_wndLyrics->Frame().NoLyrics());

    // The lyrics window stays open and is not asked for again; it has to take the new song by
    // itself, here one without lyrics, and then show the title again when the first song comes
    // back.
    Open(std::filesystem::path(TONVELO_SOURCE_DIR) / "examples/waltz.mid");
    EXPECT_TRUE(m_dlg.m_wndLyrics->Frame().NoLyrics());
    Open(std::filesystem::path(TONVELO_SOURCE_DIR) / "examples/karaoke.kar");
    EXPECT_EQ(m_dlg.m_wndLyrics->Frame().strTitle, QStringLiteral("The Little Player"));
}

// The mixer opens from the menu with the rows of the song that is open, takes every song opened
// after it, and its two choices go into the settings.
TEST_F(WindowRig, MixerFromTheMenuShowsTheSongsRowsAndKeepsItsChoices) {
    Open(std::filesystem::path(TONVELO_SOURCE_DIR) / "examples/band.mid");
    // The channel list gives the number to expect, so the test needs no fixed count of its own for
    // the example songs.
    const int nBandRows = m_dlg.m_comboChannel->count();
    std::unique_ptr<QMenu> menu = m_dlg.CreateContextMenu();
    QAction* mixer = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Mixer...")) mixer = action;
    ASSERT_NE(mixer, nullptr);
    mixer->trigger();
    ASSERT_TRUE(m_dlg.m_wndMixer);
    EXPECT_TRUE(m_dlg.m_wndMixer->isVisible());
    EXPECT_EQ(m_dlg.m_wndMixer->Model().rowCount(), nBandRows);

    Open(std::filesystem::path(TONVELO_SOURCE_DIR) / "examples/waltz.mid");
    EXPECT_EQ(m_dlg.m_wndMixer->Model().rowCount(), m_dlg.m_comboChannel->count());

    // Set to false after the mixer has opened, so a true further down can only come from the
    // clicks.
    m_app.m_bSongVolumes = false;
    m_app.m_bPitchBend = false;
    m_dlg.m_wndMixer->SongVolumesBox().click();
    m_dlg.m_wndMixer->PitchBendBox().click();
    EXPECT_TRUE(m_app.m_bSongVolumes);
    EXPECT_TRUE(m_app.m_bPitchBend);
    // The choice has to reach the player of the open song as well as the settings, so it is heard
    // without opening the song again.
    EXPECT_TRUE(m_dlg.m_player.m_pPlay->m_bSongVolumes.load());
    EXPECT_TRUE(m_dlg.m_player.m_pPlay->m_bPitchBend.load());
}

TEST_F(WindowRig, TheContextMenuOffersTheSoundFontChoice) {
    std::unique_ptr<QMenu> menu = m_dlg.CreateContextMenu();
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    // The whole list is compared, so a new, renamed or moved entry fails here, and a separator
    // would show as an empty text. Export Audio has to stay last: the export tests take the last
    // action.
    EXPECT_EQ(texts,
              (QStringList{QStringLiteral("&About..."), QStringLiteral("SoundFont..."),
                           QStringLiteral("Lyrics..."), QStringLiteral("Mixer..."),
                           QStringLiteral("Loop Start"), QStringLiteral("Loop End"),
                           QStringLiteral("Clear Loop"), QStringLiteral("Export Audio...")}));
}

// The real built-in synthesizer behind the mapper, with the SoundFont and audio drivers a test
// chooses.
class BuiltinSynthWindowTest : public ::testing::Test {
protected:
    // After the test has chosen the SoundFont and the drivers.
    void ShowWindow() {
        // Not done in SetUp, because the SoundFont and the drivers have to be chosen before the
        // window and its piano reach for the synthesizer.
        m_dlg.Create();
        m_dlg.show();
        QApplication::processEvents();
    }
    // The player and the piano let go of the synthesizer before the choices are taken back. Those
    // are held outside the fixture, so without this the next test would inherit them.
    void TearDown() override {
        m_dlg.m_player.Release();
        m_dlg.m_wndPiano.CloseOutput();
        platform::OverrideSynthAudioDrivers({});
        platform::BuiltinSynthSetSoundFont({});
    }

    // Plays, waiting for the synthesizer to get ready, and gives the message boxes.
    QStringList PlayAndWait() {
        m_files.emplace_back(OneNote());
        bool answered = false;
        // Set up before the click, because the file dialog is modal and the click does not return
        // until it is answered.
        AnswerModal<QFileDialog>(
            [this](QFileDialog& dlg) { ChooseFile(dlg, m_files.back().Path()); }, &answered);
        QTest::mouseClick(GetDlgItem(&m_dlg, IDC_OPEN), Qt::LeftButton);
        EXPECT_TRUE(answered);
        // The synthesizer gets ready in real time, not on the virtual clock, so the first box may
        // take a while; the wait ends as soon as it is there.
        return BoxesDuring([&] { QTest::mouseClick(GetDlgItem(&m_dlg, IDC_PLAY), Qt::LeftButton); },
                           3000);
    }

    // Members go in reverse order, so the clock, the song files and the application object outlive
    // the window declared last.
    platform::VirtualTime m_time{kStart};
    std::list<TempMidiFile> m_files;
    CTonveloApp m_app;
    CTonveloDlg m_dlg{m_app};
};

TEST_F(BuiltinSynthWindowTest, AMissingSoundFontIsNamedInTheWarning) {
    platform::BuiltinSynthSetSoundFont("/nowhere/Missing GM.sf2");
    ShowWindow();
    const QStringList boxes = PlayAndWait();
    // The path is passed through UnbreakablePath as the window does it; the plain path would not
    // be sure to match the text in the box.
    EXPECT_EQ(
        boxes,
        QStringList{
            QStringLiteral("Tonvelo|Can't open MIDI output.|Built-in Synthesizer: the SoundFont ") +
            UnbreakablePath(QStringLiteral("/nowhere/Missing GM.sf2")) +
            QStringLiteral(" is not there")});
    EXPECT_FALSE(m_dlg.m_player.IsPlaying());
}

TEST_F(BuiltinSynthWindowTest, NoAudioSystemNamesTheOnesTried) {
    // Names that no audio driver has. The message gives them in the order tried, joined by a
    // comma.
    platform::OverrideSynthAudioDrivers({"no-such-driver", "nor-this-one"});
    ShowWindow();
    const QStringList boxes = PlayAndWait();
    EXPECT_EQ(boxes, QStringList{QStringLiteral(
                         "Tonvelo|Can't open MIDI output.|Built-in Synthesizer: no audio system "
                         "answered (tried no-such-driver, nor-this-one)")});
    EXPECT_FALSE(m_dlg.m_player.IsPlaying());
}

// A click on a key of the piano, as the user makes it.
void ClickKey(CPianoCtrl& piano, int nNote) {
    QRect key;
    ASSERT_TRUE(piano.GetKeyRect(nNote, key));
    // The callers use 60, 62 and 64, all white keys. Black keys lie over the upper part of those,
    // so the point is moved down from the centre.
    const QPoint point = key.center() + QPoint(0, 12);
    QMouseEvent press(QEvent::MouseButtonPress, point, piano.mapToGlobal(point), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&piano, &press);
    // The buttons are those still held after the event: none here, while the press above names the
    // left one.
    QMouseEvent release(QEvent::MouseButtonRelease, point, piano.mapToGlobal(point), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&piano, &release);
}

TEST_F(BuiltinSynthWindowTest, WithNoAudioSystemThePianosFirstKeyWarnsOnceAsPlayWould) {
    platform::OverrideSynthAudioDrivers({"no-such-driver", "nor-this-one"});
    const QString strWarning = QStringLiteral(
        "Tonvelo|Can't open MIDI output.|Built-in Synthesizer: no audio system answered (tried "
        "no-such-driver, nor-this-one)");
    CPianoCtrl& piano = m_dlg.m_wndPiano;
    // The piano gets its player as the window comes up, without a key being played. A failure at
    // that moment must not bother a user who may never touch the piano.
    EXPECT_EQ(BoxesDuring([&] { ShowWindow(); }, 500), QStringList{}) << "quiet until played";
    EXPECT_EQ(BoxesDuring([&] { ClickKey(piano, 60); }, 5000), QStringList{strWarning});
    // A key that should stay quiet costs the whole wait, so these are short; the keys that should
    // warn get up to 5 s and end early.
    EXPECT_EQ(BoxesDuring([&] { ClickKey(piano, 62); }, 300), QStringList{});
    EXPECT_EQ(BoxesDuring([&] { ClickKey(piano, 64); }, 300), QStringList{});
    // Another output chosen: the next key says again what is wrong.
    piano.ChangeOutput();
    EXPECT_EQ(BoxesDuring([&] { ClickKey(piano, 60); }, 5000), QStringList{strWarning});
    EXPECT_EQ(BoxesDuring([&] { ClickKey(piano, 62); }, 300), QStringList{});
}

TEST_F(BuiltinSynthWindowTest, TheChosenSoundFontIsUsedAndOneThatDoesNotLoadChangesNothing) {
    const std::string strSmall = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    // A hard failure and not a skip, so a machine without the SoundFont is noticed.
    ASSERT_EQ(access(strSmall.c_str(), R_OK), 0) << "scripts/setup installs timgm6mb-soundfont";
    ShowWindow();
    bool answered = false;
    AnswerModal<QFileDialog>([&](QFileDialog& dlg) { ChooseFile(dlg, strSmall); }, &answered);
    std::unique_ptr<QMenu> menu = m_dlg.CreateContextMenu();
    const QList<QAction*> actions = menu->actions();
    const auto soundFont = std::find_if(actions.begin(), actions.end(), [](QAction* action) {
        return action->text() == QStringLiteral("SoundFont...");
    });
    ASSERT_NE(soundFont, actions.end());
    (*soundFont)->trigger();
    EXPECT_TRUE(answered);
    // The choice is kept in two places, the application's settings and the synthesizer; both have
    // to change here and both have to stay below.
    EXPECT_EQ(m_app.m_strSoundFont, strSmall);
    EXPECT_EQ(platform::BuiltinSynthSoundFont(), strSmall);

    TempMidiFile notSoundFont(OneNote());
    // Starts as true, so that the false expected below has to come from ChooseSoundFont.
    bool bChosen = true;
    const QStringList boxes = BoxesDuring([&] {
        bChosen = m_dlg.ChooseSoundFont(QString::fromStdString(notSoundFont.Path().string()));
    });
    EXPECT_FALSE(bChosen);
    // Has to stop the test when it fails, since boxes[0] is read next.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Tonvelo|Can't open SoundFont.|the SoundFont ")))
        << boxes[0].toStdString();
    EXPECT_EQ(m_app.m_strSoundFont, strSmall);
    EXPECT_EQ(platform::BuiltinSynthSoundFont(), strSmall);
}

TEST_F(BuiltinSynthWindowTest, ASoundFontThatLoadsGivesASilentPianoItsSoundAtOnce) {
    ASSERT_EQ(platform::BuiltinSynthSetOffline(true), 0); // no sound system needed
    // With a SoundFont that is not there the piano gets a player but no port, which is the silent
    // state the test starts from.
    platform::BuiltinSynthSetSoundFont("/nowhere/Missing GM.sf2");
    ShowWindow();
    CPianoCtrl& piano = m_dlg.m_wndPiano;
    // The player is made some time after the window shows, so the test has to wait for it before
    // reading its port.
    ASSERT_TRUE(QTest::qWaitFor([&] { return piano.m_pPlayer != nullptr; }, 10000));
    EXPECT_EQ(piano.m_pPlayer->m_aPort[0], nullptr);
    EXPECT_TRUE(m_dlg.ChooseSoundFont(QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2")));
    // Checked again, because choosing a SoundFont may give the piano another player. There is no
    // wait this time: the port has to be open when ChooseSoundFont returns.
    ASSERT_NE(piano.m_pPlayer, nullptr);
    EXPECT_NE(piano.m_pPlayer->m_aPort[0], nullptr);
    // TearDown would close the piano only after the switch back to real output, so it is closed
    // here first.
    m_dlg.m_wndPiano.CloseOutput();
    EXPECT_EQ(platform::BuiltinSynthSetOffline(false), 0);
}

} // namespace
