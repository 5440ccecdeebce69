// Open, Play, Pause, Stop and the channel choice on the real window and player, with the virtual
// clock and the capture devices.
#include "WindowRig.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

namespace {

using platform::CaptureKind;

// Notes of 100 ms at 0, 1000, 2000 and 3000 ms on channel 1; the song lasts 3100 ms.
Bytes FourNotes() {
    return Song(
        {Cat({Event(0, {0x90, 60, 100}), Event(100, {0x80, 60, 0}), Event(900, {0x90, 62, 100}),
              Event(100, {0x80, 62, 0}), Event(900, {0x90, 64, 100}), Event(100, {0x80, 64, 0}),
              Event(900, {0x90, 65, 100}), Event(100, {0x80, 65, 0})})});
}

struct ChannelListCase {
    const char* pszName;
    Bytes song;
    std::vector<std::pair<QString, int>> entries; // text and item value
};

class ChannelListTest : public WindowRig, public ::testing::WithParamInterface<ChannelListCase> {};

TEST_P(ChannelListTest, OpenListsEachTrackAndChannelWithNotes) {
    OpenSong(GetParam().song);
    std::vector<std::pair<QString, int>> entries;
    for (int i = 0; i < m_dlg.m_comboChannel->count(); ++i)
        entries.emplace_back(m_dlg.m_comboChannel->itemText(i),
                             m_dlg.m_comboChannel->itemData(i).toInt());
    EXPECT_EQ(entries, GetParam().entries);
    // The choice is entry 0.
    EXPECT_EQ(m_dlg.m_comboChannel->currentIndex(), entries.empty() ? -1 : 0);
    EXPECT_EQ(m_dlg.m_nSelTrack.load(), entries.empty() ? -1 : entries[0].second / 16);
    EXPECT_EQ(m_dlg.m_nSelChannel.load(), entries.empty() ? -1 : entries[0].second % 16);
}

INSTANTIATE_TEST_SUITE_P(
    Songs, ChannelListTest,
    ::testing::Values(
        // Track 1 has events but no note-on; a note-on of velocity 0 still counts.
        ChannelListCase{
            "Unnamed",
            Song({Cat({Event(0, {0x90, 60, 1}), Event(10, {0x80, 60, 0})}), Event(0, {0xC3, 5}),
                  Cat({Event(0, {0x99, 36, 0}), Event(0, {0x91, 40, 9})})}),
            {{QStringLiteral("Track 0 Channel 1"), 0},
             {QStringLiteral("Track 2 Channel 2"), 33},
             {QStringLiteral("Track 2 Channel 10"), 41}}},
        // Names as UTF-8 when they are valid UTF-8, else Windows-1252; an empty name is none.
        ChannelListCase{
            "Named",
            Song({NameEvent(0, "Conductor"),
                  Cat({NameEvent(0, "Piano"), Event(0, {0x91, 60, 1}), Event(0, {0x90, 60, 1})}),
                  Cat({NameEvent(0, "Caf\xC3\xA9"), Event(0, {0x92, 60, 1})}),
                  Cat({NameEvent(0, "Caf\xE9 \x80"), Event(0, {0x93, 60, 1})}),
                  Cat({NameEvent(0, ""), Event(0, {0x94, 60, 1})})}),
            {{QStringLiteral("Piano Channel 1"), 16},
             {QStringLiteral("Piano Channel 2"), 17},
             {QStringLiteral(u"Café Channel 3"), 34},
             {QStringLiteral(u"Café € Channel 4"), 51},
             {QStringLiteral("Track 4 Channel 5"), 68}}},
        // A file from Japan: its names in Shift_JIS, detected from all of them together.
        ChannelListCase{
            "ShiftJis",
            Song({Cat({NameEvent(0, "\x83\x81\x83\x8D\x83\x66\x83\x42\x81\x5B"),
                       Event(0, {0x90, 60, 1})}),
                  Cat({NameEvent(0, "\x83\x73\x83\x41\x83\x6D"), Event(0, {0x91, 60, 1})}),
                  Cat({NameEvent(0, "\x83x\x81[\x83X"), Event(0, {0x92, 60, 1})}),
                  Cat({NameEvent(0, "\x83h\x83\x89\x83\x80"), Event(0, {0x99, 36, 1})})}),
            {{QStringLiteral(u"メロディー Channel 1"), 0},
             {QStringLiteral(u"ピアノ Channel 2"), 17},
             {QStringLiteral(u"ベース Channel 3"), 34},
             {QStringLiteral(u"ドラム Channel 10"), 57}}},
        ChannelListCase{"NoNotes", Song({Event(0, {0xC0, 1})}), {}}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(WindowRig, OpenShowsTheSongAndMakesItPlayable) {
    OpenSong(FourNotes());
    EXPECT_TRUE(m_dlg.m_player.HasSong());
    EXPECT_TRUE(PanelText(IDC_FILE_NAME).startsWith(QStringLiteral("tonvelo-test-")));
    EXPECT_TRUE(PanelText(IDC_FILE_NAME).endsWith(QStringLiteral(".mid")));
    EXPECT_EQ(PanelText(IDC_LENGTH), QStringLiteral("00:03.10"));
    EXPECT_EQ(PanelText(IDC_POSITION_TEXT), QStringLiteral("00:00.00"));
    EXPECT_EQ(m_dlg.m_sliderPosition->maximum(), 3100);
    for (int id : {IDC_PLAY, IDC_STOP}) {
        EXPECT_TRUE(Item(id)->isVisible()) << id;
        EXPECT_TRUE(Item(id)->isEnabled()) << id;
    }
    EXPECT_FALSE(Item(IDC_PAUSE)->isVisible());
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 1); // the piano's, ready to play
}

TEST_F(WindowRig, ABackslashIsPartOfTheFileNameTheWindowShows) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("AC\\DC_live.mid"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const Bytes song = FourNotes();
    file.write(reinterpret_cast<const char*>(song.data()), static_cast<qint64>(song.size()));
    file.close();
    Open(std::filesystem::path(path.toStdString()));
    ASSERT_TRUE(m_dlg.m_player.HasSong());
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QStringLiteral("AC\\DC_live.mid"));
}

TEST_F(WindowRig, TheFileDialogAsksForMidiFilesAndCancelChangesNothing) {
    OpenSong(FourNotes());
    Click(IDC_PLAY);
    m_time.Advance(1000);
    QString title;
    QStringList filters;
    QString selectedFilter;
    bool answered = false;
    AnswerModal<QFileDialog>(
        [&](QFileDialog& dlg) {
            title = dlg.windowTitle();
            filters = dlg.nameFilters();
            selectedFilter = dlg.selectedNameFilter();
            dlg.reject();
        },
        &answered);
    Click(IDC_OPEN);
    ASSERT_TRUE(answered);
    EXPECT_EQ(title, QStringLiteral("Select MIDI File"));
    // Playlists may be opened too; "All Files" also shows names without a dot.
    EXPECT_EQ(filters, (QStringList{QStringLiteral("MIDI Files (*.mid *.midi *.kar *.rmi)"),
                                    QStringLiteral("Playlists (*.m3u *.m3u8)"),
                                    QStringLiteral("All Files (*)")}));
    EXPECT_EQ(selectedFilter, QStringLiteral("MIDI Files (*.mid *.midi *.kar *.rmi)"));
    // The song plays on where it was.
    EXPECT_TRUE(Playing());
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 1000u);
    EXPECT_TRUE(Item(IDC_PAUSE)->isVisible());
}

// Qt's file dialog writes its own settings file, flushed to the disk, when a dialog object is
// destroyed. The window keeps its dialog instead, and what one use leaves in it (the name typed,
// the rows it selected) must not answer the next.
TEST_F(WindowRig, TheFileDialogComesBackEmptyAndLeavesQtsSettingsFileAlone) {
    QTemporaryDir qtSettings;
    ASSERT_TRUE(qtSettings.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qtSettings.path());
    const auto restore = qScopeGuard([] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    });

    OpenSong(FourNotes());
    m_files.emplace_back(FourNotes());
    const std::filesystem::path second = m_files.back().Path();
    qsizetype nRowsLeft = -1;
    QString strNameLeft = QStringLiteral("unset");
    bool answered = false;
    AnswerModal<QFileDialog>(
        [&](QFileDialog& dlg) {
            nRowsLeft = dlg.findChild<QAbstractItemView*>(QStringLiteral("listView"))
                            ->selectionModel()
                            ->selectedRows()
                            .size();
            strNameLeft = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            ChooseFile(dlg, second);
        },
        &answered);
    Click(IDC_OPEN);
    ASSERT_TRUE(answered);
    EXPECT_EQ(nRowsLeft, 0);
    EXPECT_EQ(strNameLeft, QString());
    EXPECT_EQ(PanelText(IDC_FILE_NAME), QString::fromStdString(second.filename().string()));
    EXPECT_FALSE(QFile::exists(qtSettings.filePath(QStringLiteral("QtProject.conf"))));
}

TEST_F(WindowRig, AFileThatDoesNotLoadLeavesNoSongAndStopsThePlayingOne) {
    OpenSong(FourNotes());
    Click(IDC_PLAY);
    m_time.Advance(1000);
    ASSERT_TRUE(Playing());

    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool answered = false;
    AnswerModal<QMessageBox>(
        [&](QMessageBox& box) {
            text = box.text();
            caption = box.windowTitle();
            icon = box.icon();
            buttons = box.standardButtons();
            // While the message shows, the old song is already stopped and gone.
            EXPECT_FALSE(m_dlg.m_player.HasSong());
            EXPECT_EQ(m_time.PendingCount(), 0u);
            QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
        },
        &answered);
    const Bytes notMidi{'R', 'I', 'F', 'F', 0, 0, 0, 0};
    OpenSong(notMidi);
    ASSERT_TRUE(answered);
    EXPECT_EQ(text, QStringLiteral("Can't open file."));
    EXPECT_EQ(caption, QStringLiteral("Tonvelo"));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, QMessageBox::Ok);

    EXPECT_FALSE(m_dlg.m_player.HasSong());
    EXPECT_FALSE(m_dlg.m_player.m_pFile || m_dlg.m_player.m_pPlay);
    for (int id : {IDC_FILE_NAME, IDC_LENGTH, IDC_POSITION_TEXT})
        EXPECT_TRUE(PanelText(id).isEmpty()) << id;
    EXPECT_FALSE(Item(IDC_PLAY)->isEnabled());
    EXPECT_FALSE(Item(IDC_STOP)->isEnabled());
    EXPECT_FALSE(Item(IDC_PAUSE)->isVisible());
    EXPECT_EQ(m_dlg.m_sliderPosition->maximum(), 0);
    // The song's port was reset and closed, and the piano has its output again.
    const auto events = m_out.Log().Events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const auto& e) { return e.kind == CaptureKind::Reset; }));
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 1);
    EXPECT_NE(m_dlg.m_wndPiano.m_pPlayer, nullptr);
    // Nothing more is sent for the old song.
    const size_t nSent = m_out.Log().Sent().size();
    m_time.Advance(3000);
    EXPECT_EQ(m_out.Log().Sent().size(), nSent);
}

TEST_F(WindowRig, PlayStartsAtTheSliderWithTheWindowsVolumeTempoAndKey) {
    OpenSong(FourNotes());
    m_dlg.m_sliderPosition->setValue(2000); // dragged there while stopped
    m_dlg.m_sliderKeyOffset->setValue(3);
    m_dlg.m_sliderTempo->setValue(200);
    m_out.Log().Clear();
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing());
    EXPECT_EQ(Player().m_wTempo, 200);
    EXPECT_EQ(Player().m_nKeyOffset.load(), 3);
    // The stored volume 80 is 101 on every channel.
    EXPECT_EQ(Player().m_wMelodyVolume.load(), 101);
    EXPECT_EQ(Player().m_wAccompVolume.load(), 101);
    const auto volumes = SentVolumes();
    ASSERT_EQ(volumes.size(), 16u);
    for (uint32_t msg : volumes)
        EXPECT_EQ(msg >> 16, 101u);

    // 40 ms of song in 20 ms at 200 %: nothing before 2000 is sent, the note there is, moved
    // up by the key offset; the piano lights the note as written.
    m_time.Advance(20);
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 2040u);
    // The piano chose its program on the output before: the song starts from program 0.
    EXPECT_EQ(SentNotes(), (std::vector<uint32_t>{Short(0xC0, 0), Short(0x90, 67, 100)}));
    EXPECT_EQ(m_dlg.m_wndPiano.GetKeyState(64), 1);
    EXPECT_EQ(m_dlg.m_wndPiano.GetKeyState(67), 0);
    // Through the mapper, as the settings say; the piano's output is closed.
    EXPECT_NE(Player().m_aPort[0], nullptr);
    EXPECT_EQ(m_dlg.m_wndPiano.m_pPlayer, nullptr);
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 1);
}

TEST_F(WindowRig, PauseKeepsThePositionAndPlayGoesOnFromThere) {
    OpenSong(FourNotes());
    Click(IDC_PLAY);
    m_time.Advance(1040);
    EXPECT_EQ(m_dlg.m_wndPiano.GetKeyState(62), 1);
    Click(IDC_PAUSE);
    EXPECT_FALSE(Playing());
    EXPECT_EQ(PanelText(IDC_POSITION_TEXT), QStringLiteral("00:01.04"));
    EXPECT_EQ(m_dlg.m_sliderPosition->value(), 1040);
    EXPECT_EQ(m_dlg.m_wndPiano.GetKeyState(62), 0);
    EXPECT_TRUE(Item(IDC_PLAY)->isVisible());
    EXPECT_FALSE(Item(IDC_PAUSE)->isVisible());

    m_out.Log().Clear();
    m_time.Advance(5000);
    EXPECT_TRUE(SentNotes().empty());

    Click(IDC_PLAY);
    m_time.Advance(1000);
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 2040u);
    // Nothing before the paused position again: the piano's program put back, the note-off
    // still due, then the next note.
    EXPECT_EQ(SentNotes(),
              (std::vector<uint32_t>{Short(0xC0, 0), Short(0x80, 62), Short(0x90, 64, 100)}));
}

TEST_F(WindowRig, PauseThenStopRewindsToTheStart) {
    OpenSong(FourNotes());
    Click(IDC_PLAY);
    m_time.Advance(1500);
    Click(IDC_PAUSE);
    Click(IDC_STOP);
    EXPECT_FALSE(Playing());
    EXPECT_EQ(m_dlg.m_player.GetPosition(), 0u);
    EXPECT_EQ(PanelText(IDC_POSITION_TEXT), QStringLiteral("00:00.00"));
    EXPECT_EQ(m_dlg.m_sliderPosition->value(), 0);
    EXPECT_TRUE(Item(IDC_PLAY)->isEnabled());

    m_out.Log().Clear();
    Click(IDC_PLAY);
    m_time.Advance(20);
    // The piano's program put back before the song's first note.
    EXPECT_EQ(SentNotes(), (std::vector<uint32_t>{Short(0xC0, 0), Short(0x90, 60, 100)}));
}

TEST_F(WindowRig, TheEndOfTheSongStopsItByItselfAndPlayStartsAgain) {
    OpenSong(FourNotes());
    Click(IDC_PLAY);
    m_time.Advance(3200);
    // The player has run out and waits for the window.
    EXPECT_EQ(m_time.PendingCount(), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Playing(); }, 2000));
    EXPECT_EQ(PanelText(IDC_POSITION_TEXT), QStringLiteral("00:00.00"));
    EXPECT_EQ(m_dlg.m_sliderPosition->value(), 0);
    EXPECT_TRUE(Item(IDC_PLAY)->isVisible());
    EXPECT_FALSE(Item(IDC_PAUSE)->isVisible());
    EXPECT_NE(m_dlg.m_wndPiano.m_pPlayer, nullptr);

    // Dragged to the far right, Play ends the song again at once.
    m_dlg.m_sliderPosition->setValue(m_dlg.m_sliderPosition->maximum());
    Click(IDC_PLAY);
    m_time.Advance(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Playing(); }, 2000));
    EXPECT_TRUE(Item(IDC_PLAY)->isVisible());
}

TEST_F(WindowRig, ThePianosOutputIsClosedWhileTheSongPlays) {
    OpenSong(FourNotes());
    EXPECT_NE(m_dlg.m_wndPiano.m_pPlayer, nullptr);
    Click(IDC_PLAY);
    EXPECT_EQ(m_dlg.m_wndPiano.m_pPlayer, nullptr);
    EXPECT_EQ(m_dlg.m_wndPiano.m_bPlayable, 0);
    m_time.Advance(500);
    Click(IDC_PAUSE);
    EXPECT_NE(m_dlg.m_wndPiano.m_pPlayer, nullptr);
    Click(IDC_PLAY);
    Click(IDC_STOP);
    EXPECT_NE(m_dlg.m_wndPiano.m_pPlayer, nullptr);
    EXPECT_EQ(m_dlg.m_wndPiano.m_bPlayable, 1);

    // Piano, song, piano, song, piano: the device is never open twice at once.
    int nOpen = 0;
    int nMostOpen = 0;
    std::vector<uint32_t> opens;
    for (const auto& event : m_out.Log().Events()) {
        if (event.kind == CaptureKind::Open) {
            nMostOpen = std::max(nMostOpen, ++nOpen);
            opens.push_back(event.nOpen);
        }
        if (event.kind == CaptureKind::Close) --nOpen;
    }
    EXPECT_EQ(nMostOpen, 1);
    EXPECT_EQ(opens, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(nOpen, 1);
}

// Track 1 "Piano" plays on channels 1 and 2, track 2 on channel 2; every note-off has a
// release velocity.
Bytes PianoSong() {
    return Song({NameEvent(0, "Conductor"),
                 Cat({NameEvent(0, "Piano"), Event(0, {0x90, 60, 100}), Event(0, {0x91, 62, 100}),
                      Event(100, {0x80, 60, 64}), Event(0, {0x81, 62, 64})}),
                 Cat({Event(0, {0x91, 64, 100}), Event(100, {0x81, 64, 64})})});
}

TEST_F(WindowRig, TheNoteCallbackLightsOnlyTheChosenTrackAndChannelUnlessAll) {
    OpenSong(PianoSong());
    CPianoCtrl& piano = m_dlg.m_wndPiano;
    CTonveloDlg::OnPlayerNote(&m_dlg, 2, 1, 50, 90);
    EXPECT_EQ(piano.GetKeyState(50), 1) << "All shows every track and channel";

    Click(IDC_ALL);
    EXPECT_FALSE(m_dlg.m_checkAll->isChecked());
    EXPECT_TRUE(m_dlg.m_comboChannel->isEnabled());
    EXPECT_EQ(piano.GetKeyState(50), 0) << "unticking clears the piano";
    m_dlg.m_comboChannel->setFocus();
    QTest::keyClick(m_dlg.m_comboChannel, Qt::Key_Down);
    ASSERT_EQ(m_dlg.m_comboChannel->currentText(), QStringLiteral("Piano Channel 2"));
    EXPECT_EQ(m_dlg.m_nSelTrack.load(), 1);
    EXPECT_EQ(m_dlg.m_nSelChannel.load(), 1);

    struct Note {
        int nTrack, nChannel, nNote, nVelocity, nLit;
    };
    for (const Note& n : {Note{1, 1, 70, 100, 1}, Note{1, 0, 71, 100, 0}, Note{2, 1, 72, 100, 0},
                          Note{0, 1, 73, 100, 0}, Note{1, 1, 70, 0, 0}}) {
        EXPECT_EQ(CTonveloDlg::OnPlayerNote(&m_dlg, n.nTrack, n.nChannel, n.nNote, n.nVelocity), 0);
        EXPECT_EQ(piano.GetKeyState(n.nNote), n.nLit)
            << n.nTrack << "/" << n.nChannel << " note " << n.nNote << " velocity " << n.nVelocity;
    }

    // Played: only track 1 on channel 2 lights, and its note-off clears the key.
    Click(IDC_PLAY);
    m_time.Advance(20);
    EXPECT_EQ(piano.GetKeyState(60), 0);
    EXPECT_EQ(piano.GetKeyState(62), 1);
    EXPECT_EQ(piano.GetKeyState(64), 0);
    m_time.Advance(100);
    EXPECT_EQ(piano.GetKeyState(62), 0);
}

TEST_F(WindowRig, ChangingTheChoiceWhilePlayingClearsThePiano) {
    OpenSong(PianoSong());
    Click(IDC_ALL);
    Click(IDC_PLAY);
    m_time.Advance(20);
    ASSERT_EQ(m_dlg.m_wndPiano.GetKeyState(60), 1); // Piano Channel 1, entry 0
    m_dlg.m_comboChannel->setFocus();
    QTest::keyClick(m_dlg.m_comboChannel, Qt::Key_End);
    EXPECT_EQ(m_dlg.m_comboChannel->currentText(), QStringLiteral("Track 2 Channel 2"));
    EXPECT_EQ(m_dlg.m_wndPiano.GetKeyState(60), 0);
    // Re-ticking "All" clears again and locks the list.
    CTonveloDlg::OnPlayerNote(&m_dlg, 2, 1, 64, 100);
    EXPECT_EQ(m_dlg.m_wndPiano.GetKeyState(64), 1);
    Click(IDC_ALL);
    EXPECT_EQ(m_dlg.m_wndPiano.GetKeyState(64), 0);
    EXPECT_FALSE(m_dlg.m_comboChannel->isEnabled());
    EXPECT_TRUE(m_dlg.m_bShowAll.load());
}

} // namespace
