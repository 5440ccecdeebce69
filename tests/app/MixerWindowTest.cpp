// The mixer window beside the real main window: its rows against the channel list, its toggles
// against what the player sends on the virtual clock, its lights fed from another thread.
#include "MixerWindow.h"
#include "FileWriteThread.h"
#include "MixerLights.h"
#include "MixerModel.h"
#include "WindowRig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

#include <thread>

namespace {

// Puts a mixer beside the main dialog, loads the same song into both and follows its effects: a
// toggle set in the model changes what the player sends, and a note passed to NoteEvent lights its
// row. The dialog has to open a song first, because SetSong is given the objects held by the
// dialog's player. Song time moves by m_time.Advance, so the note counts follow from the song's
// own timing. Lights change when RefreshLights runs, called by a test or by the window's timer, or
// when ClearLights puts them out. The last tests cover the two check boxes and the stored window
// geometry.
bool IsNoteOn(uint32_t msg, int nChannel) {
    return (msg & 0xF0) == 0x90 && int(msg & 0x0F) == nChannel && (msg >> 16) != 0;
}

// A note ends either with status 0x80 or with 0x90 at velocity 0. The status is the low byte, then
// come note and velocity: 0x643C90 starts note 60 on channel 0 with velocity 100, 0x003C90 ends
// it.
bool IsNoteOff(uint32_t msg, int nChannel) {
    return int(msg & 0x0F) == nChannel &&
           ((msg & 0xF0) == 0x80 || ((msg & 0xF0) == 0x90 && (msg >> 16) == 0));
}

// A note every 100 ms for two seconds on the channel, each 50 ms long.
Bytes Beat(int nChannel, uint8_t nNote) {
    // The first number of each event is the wait since the one before: 0 or 50 before a note-on,
    // 50 before its note-off. Notes thus start at 0, 100, up to 1900, and the last one ends at
    // 1950.
    Bytes events;
    for (int i = 0; i < 20; ++i)
        events = Cat({events, Event(i == 0 ? 0 : 50, {uint8_t(0x90 | nChannel), nNote, 100}),
                      Event(50, {uint8_t(0x80 | nChannel), nNote, 0})});
    return events;
}

class MixerWindowTest : public WindowRig {
protected:
    void SetUp() override {
        // The base comes first because the mixer takes the dialog as its parent.
        WindowRig::SetUp();
        ASSERT_TRUE(m_iniDir.isValid());
        m_pMixer = std::make_unique<MixerWindow>(&m_dlg, IniPath());
    }
    // Deletes the mixer while its parent is still alive. A deleted child leaves its parent's list,
    // so the dialog does not delete it a second time.
    void TearDown() override { m_pMixer.reset(); }

    // One fixed path, so a second mixer in the same test finds what the first one stored.
    QString IniPath() const { return m_iniDir.path() + QStringLiteral("/mixer.ini"); }
    void OpenInBoth(const Bytes& bytes) {
        OpenSong(bytes);
        // Passes raw pointers into the dialog's player, so this must follow each OpenSong; the
        // mixer would otherwise keep the previous song's.
        m_pMixer->SetSong(m_dlg.m_player.m_pFile.get(), m_dlg.m_player.m_pPlay.get());
    }
    MixerModel& Model() { return m_pMixer->Model(); }
    QString Cell(int nRow, int nColumn) {
        return Model().data(Model().index(nRow, nColumn), Qt::DisplayRole).toString();
    }
    // As a click in the view's check box does.
    void Toggle(int nRow, int nColumn, bool bOn) {
        // Calling setData directly would bypass the flags that a view obeys, so they are checked
        // first. A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(Model().flags(Model().index(nRow, nColumn)) & Qt::ItemIsUserCheckable);
        ASSERT_TRUE(Model().setData(Model().index(nRow, nColumn), bOn ? Qt::Checked : Qt::Unchecked,
                                    Qt::CheckStateRole));
    }
    // A cell without a check state gives an invalid value, which reads as 0 and so counts as
    // unchecked.
    bool Checked(int nRow, int nColumn) {
        return Model().data(Model().index(nRow, nColumn), Qt::CheckStateRole).toInt() ==
               Qt::Checked;
    }

    // Declared before the mixer and so destroyed after it: the folder lasts as long as the window
    // that stores into it.
    QTemporaryDir m_iniDir;
    std::unique_ptr<MixerWindow> m_pMixer;
};

TEST_F(MixerWindowTest, RowsAreTheChannelListsWithTheirInstruments) {
    // Channels count from 0 in the bytes and from 1 in the names, so 0xC1 gives "Channel 2". The
    // second track has no name and is called by its index, "Track 1"; its rows are in channel
    // order although channel 10 plays first. Channel 5 has no program change and shows the name of
    // program 0. The single byte E9 in the third track's name must come out as an accented letter.
    OpenInBoth(Song({Cat({NameEvent(0, "Piano"), Event(0, {0xC1, 0}), Event(0, {0x91, 60, 90}),
                          Event(0, {0xC2, 40}), Event(0, {0x92, 62, 90})}),
                     Cat({Event(0, {0x99, 36, 90}), Event(0, {0x94, 64, 90})}),
                     Cat({NameEvent(0, "Caf\xE9"), Event(0, {0xC0, 73}), Event(0, {0x90, 65, 90}),
                          Event(10, {0xC0, 24})})}));
    struct Expected {
        const char* pszName;
        const char* pszInstrument;
    };
    const Expected expected[] = {
        {"Piano Channel 2", "Acoustic Grand Piano"},
        {"Piano Channel 3", "Violin"},
        {"Track 1 Channel 5", "Acoustic Grand Piano"},
        {"Track 1 Channel 10", "Drums"},
        {"Caf\u00E9 Channel 1", "Flute"}, // the first program change names the row
    };
    // Asserted, not just expected, because the loop below indexes the expected rows by the model's
    // row count.
    ASSERT_EQ(Model().rowCount(), std::size(expected));
    ASSERT_EQ(m_dlg.m_comboChannel->count(), Model().rowCount());
    for (int i = 0; i < Model().rowCount(); ++i) {
        EXPECT_EQ(Cell(i, MixerModel::kColumnName), m_dlg.m_comboChannel->itemText(i)) << i;
        EXPECT_EQ(Cell(i, MixerModel::kColumnName), QString::fromUtf8(expected[i].pszName)) << i;
        EXPECT_EQ(Cell(i, MixerModel::kColumnInstrument), expected[i].pszInstrument) << i;
        EXPECT_FALSE(Checked(i, MixerModel::kColumnMute)) << i;
        EXPECT_FALSE(Checked(i, MixerModel::kColumnSolo)) << i;
    }
    EXPECT_FALSE(Model().flags(Model().index(0, MixerModel::kColumnName)) &
                 Qt::ItemIsUserCheckable);
}

TEST_F(MixerWindowTest, TogglesActAtOnceWhilePlaying) {
    OpenInBoth(Song({Beat(0, 60), Beat(1, 72)}));
    ASSERT_EQ(Model().rowCount(), 2);
    Click(IDC_PLAY);
    // The first notes last from 0 to 50 ms, so at 20 ms both are sounding.
    m_time.Advance(20); // both rows' first notes sound
    ASSERT_TRUE(Playing());
    m_out.Log().Clear();
    Toggle(0, MixerModel::kColumnMute, true);
    // The muted row's sounding note ends at once, the other's goes on.
    std::vector<uint32_t> sent = SentNotes();
    // No time has passed since the toggle, so this note-off comes from the toggle itself and not
    // from the song.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](uint32_t m) { return IsNoteOff(m, 0); }),
              1);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](uint32_t m) { return IsNoteOff(m, 1); }),
              0);
    // From 20 to 520 ms the beat starts notes at 100, 200, 300, 400 and 500; asking for four of
    // the five leaves room at the edge.
    m_time.Advance(500);
    sent = SentNotes();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](uint32_t m) { return IsNoteOn(m, 0); }),
              0);
    EXPECT_GE(std::count_if(sent.begin(), sent.end(), [](uint32_t m) { return IsNoteOn(m, 1); }),
              4);
    EXPECT_TRUE(m_pMixer->CurrentMuteSolo().IsMuted(0, 0));
    // Rows are named by track and channel, both counted from 0.
    EXPECT_EQ(m_pMixer->MutedRows(), (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_TRUE(m_pMixer->SoloedRows().empty());

    // Unmuted and the other row soloed: now only the first row sounds.
    Toggle(0, MixerModel::kColumnMute, false);
    Toggle(0, MixerModel::kColumnSolo, true);
    m_out.Log().Clear();
    // From 520 to 1020 ms, again five note starts per row. Row 1 is not muted, so only the solo on
    // row 0 can silence it.
    m_time.Advance(500);
    sent = SentNotes();
    EXPECT_GE(std::count_if(sent.begin(), sent.end(), [](uint32_t m) { return IsNoteOn(m, 0); }),
              4);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](uint32_t m) { return IsNoteOn(m, 1); }),
              0);
    EXPECT_TRUE(m_pMixer->MutedRows().empty());
    EXPECT_EQ(m_pMixer->SoloedRows(), (std::vector<std::pair<int, int>>{{0, 0}}));
    // A row that the solo keeps silent is shown dimmed.
    EXPECT_TRUE(
        Model().data(Model().index(1, MixerModel::kColumnName), Qt::ForegroundRole).isValid());
    // An invalid foreground means the view's normal text colour, so the soloed row is not dimmed.
    EXPECT_FALSE(
        Model().data(Model().index(0, MixerModel::kColumnName), Qt::ForegroundRole).isValid());
}

TEST_F(MixerWindowTest, ANewSongClearsTheToggles) {
    const Bytes song = Song({Beat(0, 60), Beat(1, 72)});
    OpenInBoth(song);
    Toggle(0, MixerModel::kColumnMute, true);
    Toggle(1, MixerModel::kColumnSolo, true);
    // The same song again gives the same rows, so a toggle left over from before would find its
    // row and show up.
    OpenInBoth(song);
    ASSERT_EQ(Model().rowCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(Checked(i, MixerModel::kColumnMute)) << i;
        EXPECT_FALSE(Checked(i, MixerModel::kColumnSolo)) << i;
    }
    EXPECT_TRUE(m_pMixer->CurrentMuteSolo().IsEmpty());
    // And the new song's player plays every row.
    Click(IDC_PLAY);
    // Long enough for the notes at 0 and at 100 ms on both channels.
    m_time.Advance(150);
    const std::vector<uint32_t> sent = SentNotes();
    for (int nChannel : {0, 1})
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [nChannel](uint32_t m) {
            return IsNoteOn(m, nChannel);
        })) << nChannel;
    // No song: no rows.
    m_pMixer->SetSong(nullptr, nullptr);
    EXPECT_EQ(Model().rowCount(), 0);
}

TEST_F(MixerWindowTest, LightsFollowNotesReportedFromAnotherThread) {
    OpenInBoth(Song({Beat(0, 60), Beat(1, 72)}));
    m_pMixer->show();
    const auto fromPlayerThread = [&](int nTrack, int nChannel, int nNote, int nVelocity) {
        // Joined at once, so the calls come from another thread but still in a fixed order, and
        // the captured references stay valid.
        std::thread([&] { m_pMixer->NoteEvent(nTrack, nChannel, nNote, nVelocity); }).join();
    };
    const auto waitLit = [&](int nRow, bool bLit) {
        // Runs the event loop while it waits, which the window's timer needs in order to fire.
        return QTest::qWaitFor([&] { return Model().IsLit(nRow) == bLit; }, 1000);
    };
    fromPlayerThread(0, 0, 60, 100);
    fromPlayerThread(0, 0, 64, 100);
    EXPECT_TRUE(waitLit(0, true)); // the window's own timer shows it
    EXPECT_FALSE(Model().IsLit(1));
    fromPlayerThread(0, 0, 60, 0);
    // Gives the timer several chances to put the light out wrongly; waiting for "lit" would
    // succeed at once and prove nothing.
    QTest::qWait(3 * MixerWindow::kLightIntervalMs);
    EXPECT_TRUE(Model().IsLit(0)) << "a note still sounds";
    fromPlayerThread(0, 0, 64, 0);
    EXPECT_TRUE(waitLit(0, false));
    // A hit that ends before the window looks still lights up once.
    fromPlayerThread(1, 1, 36, 100);
    fromPlayerThread(1, 1, 36, 0);
    // Called directly, with no event loop running since the hit, so the timer cannot have shown
    // the hit already. The first look reports it, and the second finds no note sounding.
    m_pMixer->RefreshLights();
    EXPECT_TRUE(Model().IsLit(1));
    m_pMixer->RefreshLights();
    EXPECT_FALSE(Model().IsLit(1));
    // Notes of tracks and channels beyond the lights are ignored, not written anywhere.
    m_pMixer->NoteEvent(MixerLights::kMaxTracks, 0, 60, 100);
    // Channels run from 0 to 15 and notes from 0 to 127, so 16 here and 128 below are the first
    // values outside.
    m_pMixer->NoteEvent(0, 16, 60, 100);
    m_pMixer->NoteEvent(0, 0, 128, 100);
    m_pMixer->RefreshLights();
    EXPECT_FALSE(Model().IsLit(0));
    // A stop puts out whatever a note-off never came for.
    m_pMixer->NoteEvent(1, 1, 40, 100);
    m_pMixer->RefreshLights();
    m_pMixer->ClearLights();
    // Note 40 never got its note-off, and the light is out without another refresh.
    EXPECT_FALSE(Model().IsLit(1));
}

TEST_F(MixerWindowTest, LightsOfThePlayersNotesGoOnAndOff) {
    OpenInBoth(Song({Beat(0, 60)}));
    m_pMixer->show();
    Click(IDC_PLAY);
    // The player's note callback, as the owner hands its notes on.
    Player().SetNoteCallback(
        [](void* pData, int nTrack, int nChannel, int nNote, int nVelocity) {
            static_cast<MixerWindow*>(pData)->NoteEvent(nTrack, nChannel, nNote, nVelocity);
            return 0;
        },
        m_pMixer.get());
    // The second note lasts from 100 to 150 ms.
    m_time.Advance(120); // the second note sounds
    m_pMixer->RefreshLights();
    EXPECT_TRUE(Model().IsLit(0));
    m_time.Advance(50); // and has ended
    m_pMixer->RefreshLights();
    // A light may stay on for one look after a short hit, so the check comes after a second look.
    m_pMixer->RefreshLights();
    EXPECT_FALSE(Model().IsLit(0));
    Toggle(0, MixerModel::kColumnMute, true);
    // Goes from 170 to 470 ms, past the notes at 200, 300 and 400, which the mute must keep from
    // lighting the row.
    m_time.Advance(300);
    m_pMixer->RefreshLights();
    EXPECT_FALSE(Model().IsLit(0)) << "a muted row's notes do not sound";
}

TEST_F(MixerWindowTest, SongVolumesAndPitchBendShowTheSettingsAndSayWhenChanged) {
    m_pMixer->show();
    struct Item {
        // Each item pairs a box with member pointers to its setter, getter and signal, so both
        // settings go through the same steps.
        QCheckBox& box;
        void (MixerWindow::*pfnSet)(bool);
        bool (MixerWindow::*pfnGet)() const;
        void (MixerWindow::*pfnSignal)(bool);
        const char* pszText;
    };
    const Item items[] = {
        {m_pMixer->SongVolumesBox(), &MixerWindow::SetSongVolumes, &MixerWindow::SongVolumes,
         &MixerWindow::songVolumesToggled, "Song Volumes"},
        {m_pMixer->PitchBendBox(), &MixerWindow::SetPitchBend, &MixerWindow::PitchBend,
         &MixerWindow::pitchBendToggled, "Pitch Bend"},
    };
    for (const Item& item : items) {
        EXPECT_EQ(item.box.text(), item.pszText);
        // Set up before the setter is called, so a signal sent by the setter would be counted.
        QSignalSpy spy(m_pMixer.get(), item.pfnSignal);
        (m_pMixer.get()->*item.pfnSet)(true);
        EXPECT_TRUE(item.box.isChecked()) << item.pszText;
        EXPECT_TRUE((m_pMixer.get()->*item.pfnGet)()) << item.pszText;
        EXPECT_EQ(spy.count(), 0) << "the owner's own setting is not news to it";
        QTest::mouseClick(&item.box, Qt::LeftButton);
        ASSERT_EQ(spy.count(), 1) << item.pszText;
        // The setter had turned the box on, so one click turns it off and the signal carries
        // false.
        EXPECT_FALSE(spy.at(0).at(0).toBool()) << item.pszText;
        EXPECT_FALSE((m_pMixer.get()->*item.pfnGet)()) << item.pszText;
    }
}

TEST_F(MixerWindowTest, IsAWindowOfItsOwnBackWhereTheUserLeftIt) {
    EXPECT_TRUE(m_pMixer->windowFlags() & Qt::Window);
    EXPECT_FALSE(m_pMixer->isModal());
    EXPECT_EQ(m_pMixer->parentWidget(), &m_dlg);
    m_pMixer->show();
    m_pMixer->resize(610, 290);
    // Lets the resize take effect before the window is hidden and its geometry stored.
    QApplication::processEvents();
    m_pMixer->hide();
    // Without this wait the file could be read before the geometry is in it.
    FileWriteThread::Shared().WaitIdle(); // written on the file-writing thread
    EXPECT_FALSE(QSettings(IniPath(), QSettings::IniFormat)
                     .value(QStringLiteral("Mixer/Geometry"))
                     .toByteArray()
                     .isEmpty());
    // The first mixer still exists but is hidden; the two share only the stored file, so the size
    // must come from there.
    MixerWindow later(&m_dlg, IniPath());
    later.show();
    QApplication::processEvents();
    EXPECT_EQ(later.size(), QSize(610, 290));
}

} // namespace
