// The ways the window ends: the close box with the advertisement call, which may keep it open,
// and Escape and Enter without it; every way stops the song and writes the settings.
#include "LibAds.h"
#include "WindowRig.h"

#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>

#include <string>

namespace {

using platform::CaptureKind;

// One recorded call. The strings are copies, so they can be checked after the buffers passed to
// the call are gone.
struct AdsCall {
    QWidget* pOwner;
    std::u16string strTitle;
    std::u16string strAddress;
};

// Globals, because the replacement below is a plain function and can carry no state of its own.
// They outlive a test, so the fixtures clear the list before each one.
std::vector<AdsCall> g_adsCalls;
int g_nAdsAnswer = 0;

// Takes the place of the real call in the dialog: it notes its arguments and returns whatever
// answer the test has chosen.
int RecordingAdsShow(QWidget* pOwner, const char16_t* pszTitle, const char16_t* pszAddress) {
    g_adsCalls.push_back({pOwner, pszTitle, pszAddress});
    return g_nAdsAnswer;
}

// One note held for 60000 ms, far longer than the tests advance the clock, so the song cannot end
// by itself and hide a missing stop.
Bytes LongSong() {
    return Song({Cat({Event(0, {0x90, 60, 100}), Event(60000, {0x80, 60, 0})})});
}

class CloseBoxTest : public WindowRig {
protected:
    void SetUp() override {
        WindowRig::SetUp();
        g_adsCalls.clear();
        // Set after the rig's SetUp and before any close, so that closing the window reaches the
        // recorder.
        m_dlg.m_pfnAdsShow = &RecordingAdsShow;
    }
};

TEST_F(CloseBoxTest, AnAnswerOfTwoKeepsTheWindowAndTheSongGoing) {
    OpenSong(LongSong());
    Click(IDC_PLAY);
    m_time.Advance(500);
    g_nAdsAnswer = kAdsKeepOpen;
    // Twice, to show that a refused close leaves the window able to ask again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(m_dlg.close());
        EXPECT_TRUE(m_dlg.isVisible());
        EXPECT_TRUE(Playing());
    }
    // 500 ms before the refused closes and 500 ms after them make 1000, so the song was neither
    // paused nor restarted by them.
    m_time.Advance(500);
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 1000u);
    // An ASSERT, since the lines below index the list.
    ASSERT_EQ(g_adsCalls.size(), 2u);
    EXPECT_EQ(g_adsCalls[0].pOwner, &m_dlg);
    EXPECT_EQ(g_adsCalls[0].strTitle, u"Tonvelo");
    const std::u16string& address = g_adsCalls[0].strAddress;
    EXPECT_EQ(address, std::u16string(kAdsServer) + u"/ads/tonvelo/ads.php");
    EXPECT_TRUE(address.starts_with(u"http://"));
    // The address carries no query part.
    EXPECT_EQ(address.find(u'?'), std::u16string::npos);

    // Any other answer lets the close go on: the song stops before the window ends.
    g_nAdsAnswer = 0;
    EXPECT_TRUE(m_dlg.close());
    EXPECT_FALSE(m_dlg.isVisible());
    EXPECT_EQ(m_dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(Playing());
    EXPECT_EQ(m_time.PendingCount(), 0u);
    // Close is the last event captured, so nothing was sent to the port after it.
    EXPECT_EQ(m_out.Log().Events().back().kind, CaptureKind::Close);
    // The two refused closes and this one: each attempt asks anew.
    EXPECT_EQ(g_adsCalls.size(), 3u);
}

// Calls the library function itself and not the recorder. Windows are counted before and after,
// because other top-level widgets may already exist in the test process.
TEST(LibAdsTest, TheStandInOpensNothingAndLetsTheCloseGoOn) {
    const qsizetype nWindows = QApplication::topLevelWidgets().size();
    EXPECT_EQ(libads_show(nullptr, kAdsTitle, AdsPageAddress().c_str()), 0);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), nWindows);
}

// The whole program, ended one way or another while a song plays.
struct WayOut {
    const char* pszName;
    std::function<void(CTonveloDlg&)> fnEnd;
    // How many advertisement calls this way must cause: 1 for the close box, 0 for the keys.
    size_t nAdsCalls;
};

// Builds the application itself instead of using the window rig, so that InitInstance runs from
// start to end. Members are destroyed in reverse order: m_app goes first, while the song file, the
// output, the clock and the folder still exist.
class ProgramEndTest : public ::testing::TestWithParam<WayOut> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Keeps the test away from the user's own settings. It must come before InitInstance, as
        // setPath does not affect QSettings objects that already exist.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        g_adsCalls.clear();
        // An answer left by an earlier test could keep the window open, and InitInstance would
        // then not return.
        g_nAdsAnswer = 0;
    }

    QTemporaryDir m_dir;
    platform::VirtualTime m_time{kStart};
    platform::CaptureMidiOut m_out{1};
    TempMidiFile m_song{LongSong()};
    CTonveloApp m_app;
};

TEST_P(ProgramEndTest, StopsTheSongAndWritesTheSettings) {
    // A failed ASSERT in the lambda leaves only the lambda, so this flag tells whether the steps
    // ran to their end.
    bool ended = false;
    // InitInstance blocks in the modal dialog, so the steps are queued beforehand and run from the
    // dialog's event loop. Capturing by reference works because InitInstance returns before the
    // locals go.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CTonveloDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->m_pfnAdsShow = &RecordingAdsShow;
        bool answered = false;
        // Set up before the click, because the file dialog is already dealt with when mouseClick
        // returns.
        AnswerModal<QFileDialog>([&](QFileDialog& files) { ChooseFile(files, m_song.Path()); },
                                 &answered);
        QTest::mouseClick(GetDlgItem(dlg, IDC_OPEN), Qt::LeftButton);
        ASSERT_TRUE(answered);
        QTest::mouseClick(GetDlgItem(dlg, IDC_PLAY), Qt::LeftButton);
        m_time.Advance(100);
        ASSERT_TRUE(dlg->m_player.IsPlaying());
        dlg->m_sliderVolume->setFocus();
        // Changes a setting, from 80 to 70, so that the file read at the end proves a write and
        // not just a default.
        QTest::keyClick(dlg->m_sliderVolume, Qt::Key_PageDown);
        GetParam().fnEnd(*dlg);
        ended = true;
    });
    EXPECT_FALSE(m_app.InitInstance());
    EXPECT_TRUE(ended);
    EXPECT_EQ(g_adsCalls.size(), GetParam().nAdsCalls);
    // The song was stopped: its port reset and closed, no tick left.
    const auto events = m_out.Log().Events();
    // Guards the index below: with fewer than two events, size() - 2 would wrap round.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].kind, CaptureKind::Reset);
    EXPECT_EQ(events.back().kind, CaptureKind::Close);
    EXPECT_EQ(m_time.PendingCount(), 0u);
    // Reads the file by its path, where QSettings places it: the folder set in SetUp, then
    // organization, then application name.
    QSettings store(m_dir.path() + QStringLiteral("/Brasken/Tonvelo.ini"), QSettings::IniFormat);
    EXPECT_EQ(store.value(QStringLiteral("Option/MidiVolume")).toInt(), 70);
}

// Return is sent to the slider, which does not use it, so it passes up to the dialog. The last
// argument turns pszName into the test's name, which must hold only letters, digits and
// underscores and be unique.
INSTANTIATE_TEST_SUITE_P(
    Ways, ProgramEndTest,
    ::testing::Values(
        WayOut{"CloseBox", [](CTonveloDlg& dlg) { dlg.close(); }, 1},
        WayOut{"Escape", [](CTonveloDlg& dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); }, 0},
        WayOut{"EnterOutsideAButton",
               [](CTonveloDlg& dlg) { QTest::keyClick(dlg.m_sliderVolume, Qt::Key_Return); }, 0}),
    [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
