// The device settings dialog on its own and from the window's "Settings..." button.
#include "CMidiDevDlg.h"
#include "MidiOut.h"
#include "WindowRig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

namespace {

using platform::CaptureKind;
// Drives the device dialog with simulated clicks and keys, mostly against fake MIDI outputs, and
// checks what it shows and what it writes back to the settings. The dialog is modal, so the code
// that works it is queued with AnswerModal before the dialog opens; RunDialog does this for a
// dialog built in the test, ChooseDevice for one opened by the window's button. Where a test names
// its devices, the capture object is built before the dialog and outlives it. The window tests
// then read the captured log and the open handle counts to see whether the piano or the song holds
// a device.
constexpr int kMapper = platform::CaptureMidiOut::kMapper;

QCheckBox* MapperBox(CMidiDevDlg& dlg) {
    return GetDlgItemAs<QCheckBox>(&dlg, CMidiDevDlg::kIdUseMapper);
}

// Sends a mouse press and release, so the dialog's own handlers run; for IDOK and IDCANCEL the
// click is also what ends the modal loop in RunDialog.
void ClickButton(QWidget& dlg, int nId) {
    QTest::mouseClick(GetDlgItem(&dlg, nId), Qt::LeftButton);
}

// Runs the dialog on the settings; fnUser works it as the user would, and must end it.
int RunDialog(TonveloSettings& settings, std::function<void(CMidiDevDlg&)> fnUser) {
    // Stays false if the dialog never came up for the handler, which would otherwise let a test
    // pass without running one of the checks inside fnUser.
    bool answered = false;
    AnswerModal<CMidiDevDlg>(fnUser, &answered);
    CMidiDevDlg dlg(settings);
    // Blocks until fnUser has ended the dialog, so the handler must already be queued here. The
    // settings are final once this returns.
    const int nResult = dlg.DoModal();
    EXPECT_TRUE(answered);
    return nResult;
}

class MidiDevDlgTest : public ::testing::Test {
protected:
    // Three devices, "Capture 0" to "Capture 2": 2 is the highest number that exists and 3 the
    // first one past the end.
    platform::CaptureMidiOut m_out{3};
    TonveloSettings m_settings;
};

TEST_F(MidiDevDlgTest, ListsTheDevicesInTheirOrderUnderItsCaption) {
    QStringList items;
    QString title, label, check;
    bool okIsDefault = false;
    EXPECT_EQ(RunDialog(m_settings,
                        [&](CMidiDevDlg& dlg) {
                            // Everything is copied out here because the dialog is a local of
                            // RunDialog and is gone by the time the expectations below run.
                            title = dlg.windowTitle();
                            for (int i = 0; i < dlg.m_comboPort->count(); ++i)
                                items << dlg.m_comboPort->itemText(i);
                            // Joins the texts of all labels, so the comparison below also fails if
                            // a second label with text turns up.
                            for (QLabel* text : dlg.findChildren<QLabel*>())
                                label += text->text();
                            check = MapperBox(dlg)->text();
                            okIsDefault = GetDlgItemAs<QPushButton>(&dlg, IDOK)->isDefault();
                            ClickButton(dlg, IDCANCEL);
                        }),
              IDCANCEL);
    EXPECT_EQ(title, QStringLiteral("MIDI Device Setting"));
    EXPECT_EQ(items, (QStringList{QStringLiteral("Capture 0"), QStringLiteral("Capture 1"),
                                  QStringLiteral("Capture 2")}));
    EXPECT_EQ(label, QStringLiteral("Output Port: "));
    EXPECT_EQ(check, QStringLiteral("Use Midi Mapper"));
    EXPECT_TRUE(okIsDefault);
}

TEST_F(MidiDevDlgTest, WithTheMapperTheListIsLockedButShowsTheStoredDevice) {
    // Mapper on, device 2, no saved name: the number alone has to choose the row.
    m_settings = {1, 2, 80, {}};
    EXPECT_EQ(RunDialog(m_settings,
                        [&](CMidiDevDlg& dlg) {
                            EXPECT_TRUE(MapperBox(dlg)->isChecked());
                            EXPECT_FALSE(dlg.m_comboPort->isEnabled());
                            EXPECT_EQ(dlg.m_comboPort->currentIndex(), 2);
                            QTest::mouseClick(MapperBox(dlg), Qt::LeftButton);
                            // The click changes the dialog's own copy at once; the settings follow
                            // only with OK, as the Cancel test further down shows.
                            EXPECT_EQ(dlg.m_bUseMapper, 0);
                            EXPECT_TRUE(dlg.m_comboPort->isEnabled());
                            ClickButton(dlg, IDOK);
                        }),
              IDOK);
    EXPECT_EQ(m_settings.m_bUseMidiMapper, 0);
    EXPECT_EQ(m_settings.m_nMidiDevNum, 2);
    // The name started empty, so OK has looked it up from the selected device.
    EXPECT_EQ(m_settings.m_strMidiDevName, "Capture 2");
}

struct StoredCase {
    int32_t nStored, nSelected, nAfterOk;
};

// Takes the three devices from MidiDevDlgTest, which is already a Test, so only the parameter
// interface is added.
class StoredDeviceTest : public MidiDevDlgTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredDeviceTest, TheStoredDeviceIsSelectedWhenItExists) {
    // The mapper is off, so the list must be enabled even when nothing is selected in it.
    m_settings = {0, GetParam().nStored, 80, {}};
    RunDialog(m_settings, [&](CMidiDevDlg& dlg) {
        EXPECT_EQ(dlg.m_comboPort->currentIndex(), GetParam().nSelected);
        EXPECT_TRUE(dlg.m_comboPort->isEnabled());
        ClickButton(dlg, IDOK);
    });
    EXPECT_EQ(m_settings.m_nMidiDevNum, GetParam().nAfterOk);
    EXPECT_EQ(m_settings.m_bUseMidiMapper, 0);
}

// With three devices, 1 exists and is kept. 5 and 3 lie past the end and fall back to device 0,
// which OK then stores. -1 selects no row, and OK leaves it at -1.
INSTANTIATE_TEST_SUITE_P(Stored, StoredDeviceTest,
                         ::testing::Values(StoredCase{1, 1, 1}, StoredCase{5, 0, 0},
                                           StoredCase{3, 0, 0}, StoredCase{-1, -1, -1}));

TEST_F(MidiDevDlgTest, CancelAndEscapeLeaveTheSettingsAsTheyWere) {
    for (const bool escape : {false, true}) {
        // Set anew for each pass, so that the Escape pass does not start from what the Cancel pass
        // left.
        m_settings = {1, 1, 80, {}};
        EXPECT_EQ(RunDialog(m_settings,
                            [&](CMidiDevDlg& dlg) {
                                // The mapper locks the list, so it has to be unticked before the
                                // key press below can move the selection.
                                QTest::mouseClick(MapperBox(dlg), Qt::LeftButton);
                                dlg.m_comboPort->setFocus();
                                QTest::keyClick(dlg.m_comboPort, Qt::Key_Down);
                                // Shows that the selection really moved from 1 to 2; without a
                                // change, leaving the settings alone would prove nothing.
                                EXPECT_EQ(dlg.m_comboPort->currentIndex(), 2);
                                if (escape)
                                    QTest::keyClick(&dlg, Qt::Key_Escape);
                                else
                                    ClickButton(dlg, IDCANCEL);
                            }),
                  IDCANCEL);
        EXPECT_EQ(m_settings.m_bUseMidiMapper, 1) << escape;
        EXPECT_EQ(m_settings.m_nMidiDevNum, 1) << escape;
    }
}

// Uses plain TEST because the fixture would bring its three devices along.
TEST(MidiDevDlgNoDeviceTest, WithoutDevicesTheListStaysEmptyAndLocked) {
    platform::CaptureMidiOut out(0);
    TonveloSettings settings{0, 0, 80, {}};
    RunDialog(settings, [&](CMidiDevDlg& dlg) {
        EXPECT_EQ(dlg.m_comboPort->count(), 0);
        EXPECT_FALSE(dlg.m_comboPort->isEnabled());
        // Two clicks tick the mapper and untick it again. With devices present, unticking unlocks
        // the list; with none it must stay locked.
        QTest::mouseClick(MapperBox(dlg), Qt::LeftButton);
        QTest::mouseClick(MapperBox(dlg), Qt::LeftButton);
        EXPECT_FALSE(dlg.m_comboPort->isEnabled());
        ClickButton(dlg, IDOK);
    });
    // An empty list has no current row, so OK replaces the stored 0 with -1.
    EXPECT_EQ(settings.m_nMidiDevNum, -1);
    EXPECT_EQ(settings.m_strMidiDevName, "");
}

// The list as it is now, against the port saved with its name in an earlier run.
struct SavedNameCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from case to case.
    const char* pszName;
    std::vector<std::string> devices;
    int32_t nSavedNum;
    std::string strSavedName;
    QStringList items;   // what the list shows
    int nSelected;       // and selects
    // -1 would not do as the mark for "leave it", since a combo box takes it as "select nothing".
    int nPick;           // what the user then picks; -2: leaves it
    int32_t nAfterOkNum; // the settings after OK
    std::string strAfterOkName;
};

class SavedNameTest : public ::testing::TestWithParam<SavedNameCase> {};

TEST_P(SavedNameTest, TheSavedPortIsFoundByNameOrShownAsGone) {
    const SavedNameCase& c = GetParam();
    platform::CaptureMidiOut out(c.devices);
    TonveloSettings settings{0, c.nSavedNum, 80, c.strSavedName};
    QStringList items;
    // Neither a combo box index nor a value that a case expects, so a handler that never ran
    // cannot pass by chance.
    int nSelected = -3;
    bool bEnabled = false;
    EXPECT_EQ(RunDialog(settings,
                        [&](CMidiDevDlg& dlg) {
                            for (int i = 0; i < dlg.m_comboPort->count(); ++i)
                                items << dlg.m_comboPort->itemText(i);
                            nSelected = dlg.m_comboPort->currentIndex();
                            bEnabled = dlg.m_comboPort->isEnabled();
                            if (c.nPick != -2) dlg.m_comboPort->setCurrentIndex(c.nPick);
                            ClickButton(dlg, IDOK);
                        }),
              IDOK);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(nSelected, c.nSelected);
    EXPECT_TRUE(bEnabled);
    EXPECT_EQ(settings.m_nMidiDevNum, c.nAfterOkNum);
    EXPECT_EQ(settings.m_strMidiDevName, c.strAfterOkName);
    EXPECT_EQ(settings.m_bUseMidiMapper, 0);
}

// In the first case the saved number 1 now means "jack:in", but the name matches row 2 and wins.
// In the second only the address differs: "Keys 24:0" is found as "Keys 30:0", and OK stores
// number 1 with the new name. In the third nothing matches, so a "(gone)" row is added at the end
// as row 2, yet OK keeps number 1 and the name without the suffix. Picking row 0 in the fourth
// replaces both. An empty name in the fifth leaves the choice to the number.
INSTANTIATE_TEST_SUITE_P(
    Lists, SavedNameTest,
    ::testing::Values(SavedNameCase{"MovedByANewPort",
                                    {"Synth", "jack:in", "Keys 24:0"},
                                    1,
                                    "Keys 24:0",
                                    {"Synth", "jack:in", "Keys 24:0"},
                                    2,
                                    -2,
                                    2,
                                    "Keys 24:0"},
                      SavedNameCase{"PluggedInAgainUnderANewAddress",
                                    {"Synth", "Keys 30:0"},
                                    2,
                                    "Keys 24:0",
                                    {"Synth", "Keys 30:0"},
                                    1,
                                    -2,
                                    1,
                                    "Keys 30:0"},
                      SavedNameCase{"GoneIsShownAndKeptOnOk",
                                    {"Synth", "Drums 20:0"},
                                    1,
                                    "Keys 24:0",
                                    {"Synth", "Drums 20:0", "Keys 24:0 (gone)"},
                                    2,
                                    -2,
                                    1,
                                    "Keys 24:0"},
                      SavedNameCase{"GoneThenAnotherIsPicked",
                                    {"Synth", "Drums 20:0"},
                                    1,
                                    "Keys 24:0",
                                    {"Synth", "Drums 20:0", "Keys 24:0 (gone)"},
                                    2,
                                    0,
                                    0,
                                    "Synth"},
                      SavedNameCase{"NoNameYetTheNumberChoosesAndOkKeepsItsName",
                                    {"Synth", "Keys 24:0"},
                                    1,
                                    "",
                                    {"Synth", "Keys 24:0"},
                                    1,
                                    -2,
                                    1,
                                    "Keys 24:0"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(MidiDevDlgGoneTest, AGonePortIsShownEvenWithNoDeviceLeft) {
    platform::CaptureMidiOut out(0);
    TonveloSettings settings{0, 0, 80, "Keys 24:0"};
    RunDialog(settings, [&](CMidiDevDlg& dlg) {
        // The one row stands for the saved port, as there is no device to list.
        ASSERT_EQ(dlg.m_comboPort->count(), 1);
        EXPECT_EQ(dlg.m_comboPort->currentText(), QStringLiteral("Keys 24:0 (gone)"));
        EXPECT_FALSE(dlg.m_comboPort->isEnabled()); // nothing else to choose
        ClickButton(dlg, IDOK);
    });
    // The gone port's number survives OK, whereas the empty list without a saved name ends at -1.
    EXPECT_EQ(settings.m_nMidiDevNum, 0);
    EXPECT_EQ(settings.m_strMidiDevName, "Keys 24:0");
}

// The system's own list: the built-in synthesizer first, then whatever ports there are.
TEST(MidiDevDlgSystemTest, ListsTheBuiltInSynthesizerAsDeviceZero) {
    // No capture object is made here, so the list holds the system's real devices.
    TonveloSettings settings;
    RunDialog(settings, [&](CMidiDevDlg& dlg) {
        ASSERT_GE(dlg.m_comboPort->count(), 1);
        EXPECT_EQ(dlg.m_comboPort->itemText(0), QStringLiteral("Built-in Synthesizer"));
        // A row added for a gone port would make the list longer than the device count.
        EXPECT_EQ(static_cast<uint32_t>(dlg.m_comboPort->count()), platform::MidiOutGetNumDevs());
        ClickButton(dlg, IDCANCEL);
    });
}

// From the window: the piano follows an OK at once, a playing song at its next Play.
class SettingsButtonTest : public WindowRig {
protected:
    // "Settings...", untick the mapper, choose device nDevice, OK or Cancel.
    void ChooseDevice(int nDevice, int nButton) {
        bool answered = false;
        AnswerModal<CMidiDevDlg>(
            [&](CMidiDevDlg& dlg) {
                // A click toggles the box, so it is clicked only when ticked; otherwise it would
                // turn the mapper on and lock the list.
                if (MapperBox(dlg)->isChecked()) QTest::mouseClick(MapperBox(dlg), Qt::LeftButton);
                dlg.m_comboPort->setFocus();
                // Moves down one row per key press. nDevice must be in the list, because the
                // selection stops at the last row and the loop would not end; a current row beyond
                // nDevice is left as it is.
                while (dlg.m_comboPort->currentIndex() < nDevice)
                    QTest::keyClick(dlg.m_comboPort, Qt::Key_Down);
                ClickButton(dlg, nButton);
            },
            &answered);
        // Returns only after the dialog has closed, which is why the answer is queued first.
        Click(IDC_SETTINGS);
        EXPECT_TRUE(answered);
    }
};

TEST_F(SettingsButtonTest, OkMovesThePianoToTheNewDevice) {
    // At the start the piano holds the one handle on the mapper, so the counts below show it
    // moving from there to device 2.
    ASSERT_EQ(m_out.Mapper().OpenHandles(), 1);
    m_out.Log().Clear();
    ChooseDevice(2, IDOK);
    EXPECT_EQ(m_app.m_bUseMidiMapper, 0);
    EXPECT_EQ(m_app.m_nMidiDevNum, 2);
    EXPECT_EQ(m_app.m_strMidiDevName, "Capture 2");
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 0);
    EXPECT_EQ(m_out.Device(2).OpenHandles(), 1);
    // The new device hears the piano's instrument and volume.
    std::vector<uint32_t> sent;
    // Keeps only what device 2 received, leaving out messages to other devices around the switch.
    for (const auto& event : m_out.Log().Sent())
        if (event.nDevice == 2) sent.push_back(event.dwMsg);
    // Program change to 0, then controller 7, the channel volume, at 101, both on the first
    // channel and in this order.
    EXPECT_EQ(sent, (std::vector<uint32_t>{Short(0xC0, 0), Short(0xB0, 7, 101)}));
}

TEST_F(SettingsButtonTest, CancelLeavesThePianoAsItWas) {
    m_out.Log().Clear();
    ChooseDevice(2, IDCANCEL);
    EXPECT_EQ(m_app.m_bUseMidiMapper, 1);
    // Not even a close and reopen of the same device is allowed after Cancel.
    EXPECT_TRUE(m_out.Log().Events().empty());
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 1);
}

TEST_F(SettingsButtonTest, APlayingSongTakesTheNewDeviceAtTheNextPlay) {
    // The only note comes after a delay of 5000, which keeps the song playing while the dialog is
    // used.
    OpenSong(Song({Event(5000, {0x90, 60, 1})}));
    Click(IDC_PLAY);
    ChooseDevice(1, IDOK);
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 1); // the song's
    // The new choice is stored but not opened yet: while the song plays, the piano holds no
    // device.
    EXPECT_EQ(m_out.Device(1).OpenHandles(), 0);
    Click(IDC_STOP);
    EXPECT_EQ(m_out.Mapper().OpenHandles(), 0);
    EXPECT_EQ(m_out.Device(1).OpenHandles(), 1); // the piano's
    m_out.Log().Clear();
    Click(IDC_PLAY);
    EXPECT_EQ(m_out.Device(1).OpenHandles(), 1); // now the song's
    // One open handle on device 1 would fit the piano as well; the null player tells that the
    // piano has let go and the handle is the song's.
    EXPECT_EQ(m_dlg.m_wndPiano.m_pPlayer, nullptr);
    const auto volumes = SentVolumes();
    // One volume message for each of the 16 MIDI channels, so the new device starts with all of
    // them set.
    ASSERT_EQ(volumes.size(), 16u);
    for (const auto& event : m_out.Log().Sent())
        EXPECT_EQ(event.nDevice, 1);
    // Goes through the whole event log, not just the sent messages, so other use of the mapper
    // would show too.
    for (const auto& event : m_out.Log().Events())
        EXPECT_NE(event.nDevice, kMapper);
}

} // namespace
