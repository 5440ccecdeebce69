// "Export Audio...": the render runs in the real tonvelo-play as a child process, with the
// window's settings, and the progress dialog follows it; Cancel and failures leave an existing
// file as it was.
#include "ExportAudioDlg.h"
#include "WholePath.h"
#include "WindowRig.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSlider>

#include <fstream>
#include <unistd.h>

#ifndef TONVELO_PLAY
#error TONVELO_PLAY must name the tonvelo-play binary
#endif

namespace {

// A folder of its own for a test's files, removed with everything in it.
class ScratchDir {
public:
    // The process number keeps test programs running side by side apart, and what an earlier
    // process of the same number left is cleared first. Within one process the path is the same
    // each time, so only one ScratchDir may live at a time; each fixture has just one.
    ScratchDir()
        : m_path(std::filesystem::temp_directory_path() /
                 ("tonvelo-export-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() { std::filesystem::remove_all(m_path); }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    // Sorted, because a directory is listed in no fixed order. Comparing all names is how the
    // tests notice a temporary file that was left behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path m_path;
};

// A file that cannot be opened gives an empty string, so a missing target shows up as a failed
// comparison.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

QString Q(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// A piano note every ten seconds for the given length.
Bytes SparseSong(int seconds) {
    // For 40 the loop runs with t at 0, 10, 20 and 30. Each note lasts 1000 ms and the next comes
    // 9000 ms after its end, so the notes start every 10 s and the last one ends at 31 s. A length
    // of 0 gives a track without events.
    Bytes events;
    for (int t = 0; t < seconds; t += 10)
        events =
            Cat({events, Event(t == 0 ? 0 : 9000, {0x90, 60, 100}), Event(1000, {0x80, 60, 0})});
    return Song({events});
}

// What the dialog showed while it ran, and how it ended.
struct ExportRun {
    // A value is added only when it differs from the one before, and labels gets the text shown at
    // that moment, so the two lists run in step.
    std::vector<int> values;
    QStringList labels;
    // Stays empty until the dialog reports its end, which keeps a render that ran out of time
    // apart from one that failed.
    std::optional<bool> written;
};

// Follows the dialog until the render ends (or fnWhile says to stop following).
ExportRun Follow(CExportAudioDlg& dlg, const std::function<bool(const ExportRun&)>& fnWhile = {}) {
    ExportRun run;
    const QMetaObject::Connection finished =
        QObject::connect(&dlg, &CExportAudioDlg::exportFinished, &dlg,
                         [&run](bool bWritten) { run.written = bWritten; });
    QElapsedTimer timer;
    timer.start();
    // Ends on the dialog's signal, after 60 s of real time, or when fnWhile gives false. fnWhile
    // is asked before the events run, so one that is false from the start means no events at all.
    while (!run.written && timer.elapsed() < 60'000 && (!fnWhile || fnWhile(run))) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Looked at after the events, so the value standing when the render ends is still recorded
        // before the loop stops.
        if (run.values.empty() || run.values.back() != dlg.value()) {
            run.values.push_back(dlg.value());
            run.labels << dlg.labelText();
        }
    }
    // The lambda writes into run, a local of this call. The dialog can outlive the call, as in the
    // Cancel test, and a later signal must not reach it.
    QObject::disconnect(finished);
    return run;
}

class ExportAudioTest : public ::testing::Test {
protected:
    // The override is static and so shared by every dialog in the process; TearDown takes it back.
    void SetUp() override { CExportAudioDlg::OverrideRenderTool(QStringLiteral(TONVELO_PLAY)); }
    void TearDown() override { CExportAudioDlg::OverrideRenderTool({}); }
    ScratchDir m_dir;
};

TEST_F(ExportAudioTest, TheChildGetsTheSongTheTargetAndTheSettings) {
    ExportAudioSettings settings;
    settings.strSongPath = QStringLiteral("/songs/-odd name.mid");
    settings.nTempo = 150;
    // A negative offset goes out as an argument of its own, "-3", right after --key.
    settings.nKeyOffset = -3;
    settings.nVolume = 40;
    EXPECT_EQ(RenderToolArguments(settings, QStringLiteral("/out/x.ogg")),
              (QStringList{"/songs/-odd name.mid", "--render", "/out/x.ogg", "--progress",
                           "--tempo", "150", "--key", "-3", "--volume", "40"}));
    settings.strSoundFont = QStringLiteral("/sf/My GM.sf2");
    const QStringList args = RenderToolArguments(settings, QStringLiteral("/out/x.ogg"));
    // The SoundFont comes last and only when one is set; the exact list above has no --soundfont.
    EXPECT_EQ(args.mid(args.size() - 2), (QStringList{"--soundfont", "/sf/My GM.sf2"}));
    // A relative target is made absolute, so that it never reads as an option.
    EXPECT_TRUE(RenderToolArguments(settings, QStringLiteral("-x.wav"))[2].startsWith('/'));
}

TEST_F(ExportAudioTest, TheChildGetsTheMixersRowsAndTheSongsOwnVolumesAndBends) {
    ExportAudioSettings settings;
    settings.strSongPath = QStringLiteral("/songs/a.mid");
    const QStringList plain = RenderToolArguments(settings, QStringLiteral("/out/a.wav"));
    // Each row is a track and a channel counted from 0. The track is passed on as it is and the
    // channel goes up by one, so {3, 9} becomes 3:10 and {2, 15} becomes 2:16.
    settings.mutedRows = {{0, 0}, {3, 9}};
    settings.soloedRows = {{2, 15}};
    settings.bSongVolumes = true;
    settings.bPitchBend = true;
    const QStringList args = RenderToolArguments(settings, QStringLiteral("/out/a.wav"));
    // Tracks as the channel list counts them, channels from 1.
    EXPECT_EQ(args.mid(plain.size()), (QStringList{"--mute-rows", "0:1,3:10", "--solo-rows", "2:16",
                                                   "--song-volumes", "--pitch-bend"}));
    // The new options only follow the old ones; nothing before them changes.
    EXPECT_EQ(args.mid(0, plain.size()), plain);
}

TEST_F(ExportAudioTest, ProgressReachesTheEndAndTheFileAppears) {
    // Twelve notes, the last ending at 111 s, to give the render enough work for progress to be
    // seen on the way.
    TempMidiFile song(SparseSong(120));
    CExportAudioDlg dlg(nullptr);
    ExportAudioSettings settings;
    settings.strSongPath = Q(song.Path());
    const auto target = m_dir / "song.flac";
    ASSERT_TRUE(dlg.Start(settings, Q(target)));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.isModal());
    const ExportRun run = Follow(dlg);
    ASSERT_TRUE(run.written.has_value());
    EXPECT_TRUE(*run.written);
    ASSERT_FALSE(run.values.empty());
    EXPECT_EQ(run.values.back(), 100);
    // The bar must never go back. Follow leaves out repeated values, so this is the order in which
    // they changed.
    EXPECT_TRUE(std::is_sorted(run.values.begin(), run.values.end()))
        << ::testing::PrintToString(run.values);
    // One label with a time is enough, since the dialog need not have an estimate from its first
    // moment.
    EXPECT_FALSE(run.labels.filter(QRegularExpression("Time left: \\d+:\\d\\d$")).isEmpty())
        << run.labels.join(" | ").toStdString();
    EXPECT_FALSE(dlg.isVisible());
    // FLAC files begin with these four letters, so the ending of the name did choose the format.
    EXPECT_EQ(Slurp(target).substr(0, 4), "fLaC");
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"song.flac"});
}

TEST_F(ExportAudioTest, CancelKeepsTheOldFileAndLeavesNoTemporary) {
    // An hour of music, so that the render is still running when Cancel is clicked.
    TempMidiFile song(SparseSong(3600));
    const auto target = m_dir / "song.wav";
    // The stream is a temporary that closes at the end of the statement, so the old file is
    // complete on the disk before the render starts.
    std::ofstream(target) << "the old file";
    CExportAudioDlg dlg(nullptr);
    ExportAudioSettings settings;
    settings.strSongPath = Q(song.Path());
    ASSERT_TRUE(dlg.Start(settings, Q(target)));
    // Once the render is under way, Cancel.
    Follow(dlg, [](const ExportRun& run) { return run.values.empty() || run.values.back() < 1; });
    EXPECT_TRUE(dlg.IsRunning());
    QPushButton* cancel = dlg.findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    // Made before the click, so that an end reported during the click is counted too.
    QSignalSpy finished(&dlg, &CExportAudioDlg::exportFinished);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // wait() looks only for signals still to come. If the end was already reported, it would sit
    // out its 10 s for nothing.
    if (finished.isEmpty()) finished.wait(10'000);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(dlg.IsRunning());
    EXPECT_EQ(Slurp(target), "the old file");
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"song.wav"});
}

TEST_F(ExportAudioTest, AFailedRenderIsShownWithTheToolsReason) {
    TempMidiFile song(SparseSong(20));
    const auto target = m_dir / "song.ogg";
    std::ofstream(target) << "the old file";
    CExportAudioDlg dlg(nullptr);
    ExportAudioSettings settings;
    settings.strSongPath = Q(song.Path());
    settings.strSoundFont = QStringLiteral("/nonexistent/Some GM.sf2");
    QString text, details;
    bool answered = false;
    // Set up before Start, as the box may come at any time after the tool has failed, while Follow
    // runs the events.
    AnswerModal<QMessageBox>(
        [&](QMessageBox& box) {
            text = box.text();
            details = box.informativeText();
            box.accept();
        },
        &answered);
    // True, because the tool itself does start. It finds the SoundFont missing only afterwards,
    // and the failure comes as the box and a false in exportFinished.
    ASSERT_TRUE(dlg.Start(settings, Q(target)));
    const ExportRun run = Follow(dlg);
    ASSERT_TRUE(answered);
    EXPECT_EQ(text, QStringLiteral("Can't export audio."));
    EXPECT_TRUE(details.contains(QStringLiteral("the SoundFont ") +
                                 UnbreakablePath(QStringLiteral("/nonexistent/Some GM.sf2")) +
                                 QStringLiteral(" is not there")))
        << details.toStdString();
    EXPECT_EQ(run.written, std::optional<bool>(false));
    EXPECT_EQ(Slurp(target), "the old file");
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"song.ogg"});
}

TEST_F(ExportAudioTest, AMissingToolIsSaid) {
    // Replaces the tool that SetUp chose; TearDown clears either one.
    CExportAudioDlg::OverrideRenderTool(QStringLiteral("/nonexistent/tonvelo-play"));
    TempMidiFile song(SparseSong(20));
    CExportAudioDlg dlg(nullptr);
    ExportAudioSettings settings;
    settings.strSongPath = Q(song.Path());
    QString details;
    bool answered = false;
    AnswerModal<QMessageBox>(
        [&](QMessageBox& box) {
            details = box.informativeText();
            box.accept();
        },
        &answered);
    // Unlike a render that fails later, a tool that cannot be started makes Start itself give
    // false.
    EXPECT_FALSE(dlg.Start(settings, Q(m_dir / "song.wav")));
    // Runs events only until the box has been answered; if that happened inside Start, the loop
    // does not run at all.
    Follow(dlg, [&](const ExportRun&) { return !answered; });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(details.startsWith(UnbreakablePath(QStringLiteral("/nonexistent/tonvelo-play")) +
                                   QStringLiteral(" did not start")))
        << details.toStdString();
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{});
}

TEST_F(ExportAudioTest, ATargetOfAnotherFormatIsRefusedBeforeAnyRender) {
    TempMidiFile song(SparseSong(20));
    // One ending that is not supported and one name without any ending.
    for (const char* name : {"song.mp3", "song"}) {
        CExportAudioDlg dlg(nullptr);
        ExportAudioSettings settings;
        settings.strSongPath = Q(song.Path());
        QString details;
        bool answered = false;
        AnswerModal<QMessageBox>(
            [&](QMessageBox& box) {
                details = box.informativeText();
                box.accept();
            },
            &answered);
        EXPECT_FALSE(dlg.Start(settings, Q(m_dir / name)));
        // No events are run between Start and this check, so the box has to come up and be
        // answered inside Start.
        EXPECT_TRUE(answered);
        EXPECT_EQ(details, QString::fromLatin1(name) +
                               QStringLiteral(": the name must end in .wav, .flac or .ogg"));
        EXPECT_FALSE(dlg.IsRunning());
    }
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{});
}

// The window's menu: the song open and the tempo slider's setting go to the render; the
// window keeps answering while it runs.
class ExportFromWindowTest : public WindowRig {
protected:
    void SetUp() override {
        WindowRig::SetUp();
        CExportAudioDlg::OverrideRenderTool(QStringLiteral(TONVELO_PLAY));
    }
    void TearDown() override { CExportAudioDlg::OverrideRenderTool({}); }

    QAction* ExportAction(QMenu& menu) {
        const QList<QAction*> actions = menu.actions();
        // Relies on the export being the last entry of the menu, which the context menu test in
        // DesktopTest.cpp holds in place. An empty menu gives null.
        return actions.isEmpty() ? nullptr : actions.back();
    }
    ScratchDir m_dir;
};

TEST_F(ExportFromWindowTest, ExportsTheOpenSongAtTheWindowsTempo) {
    {
        // This menu is dropped before the song opens; another one is made afterwards, so the
        // enabled entry is checked on a menu built with the song there.
        std::unique_ptr<QMenu> menu = m_dlg.CreateContextMenu();
        ASSERT_NE(ExportAction(*menu), nullptr);
        EXPECT_EQ(ExportAction(*menu)->text(), QStringLiteral("Export Audio..."));
        EXPECT_FALSE(ExportAction(*menu)->isEnabled()); // no song yet
    }
    OpenSong(SparseSong(40)); // the last note ends at 31 s
    // The slider counts in percent, so 200 halves the playing time.
    GetDlgItemAs<QSlider>(&m_dlg, IDC_TEMPO)->setValue(200);
    const auto target = m_dir / "song.wav";
    std::unique_ptr<QMenu> menu = m_dlg.CreateContextMenu();
    ASSERT_TRUE(ExportAction(*menu)->isEnabled());
    bool answered = false;
    QString suggested;
    AnswerModal<QFileDialog>(
        [&](QFileDialog& dlg) {
            // Read before ChooseFile puts the test's own target in its place.
            suggested = dlg.selectedFiles().value(0);
            ChooseFile(dlg, target);
        },
        &answered);
    ExportAction(*menu)->trigger();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(suggested.endsWith(QStringLiteral(".wav"))) << suggested.toStdString();
    ASSERT_NE(m_dlg.m_pExportDlg, nullptr);
    const ExportRun run = Follow(*m_dlg.m_pExportDlg);
    EXPECT_EQ(run.written, std::optional<bool>(true));
    // 31 s at double speed, and the second of fading.
    const double seconds = double(std::filesystem::file_size(target) - 44) / (44100 * 4);
    // 44 bytes of WAV header come off, and each second has 44100 frames of 4 bytes, two channels
    // of 16 bits. The 31 s become 15.5 at double speed and one more is added for the fade, so the
    // file should hold about 16.5 × 176400 = 2910600 bytes of sound.
    EXPECT_NEAR(seconds, 15.5 + 1.0, 0.1);
}

} // namespace
