/*
 * Checks how CTonveloApp reads its settings from an INI file and writes them back. Some tests call
 * LoadSettings and SaveSettings directly; others go through InitInstance and inspect the app while
 * its modal window is open. The base fixture points the user-scope INI store at a temporary
 * folder, and the tests put text there, let the app read it, then compare its members or read the
 * file through a QSettings of their own. The last test runs without that fixture and uses the
 * folder named by the environment.
 */
#include "BuiltinSynth.h"
#include "CaptureDevice.h"
#include "Resource.h"
#include "TonveloApp.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "DlgTemplate.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Starts with a slash because it is appended to a folder path. The folder part has to match the
// string the tests pass to SetRegistryKey.
const QString kIniPath = QStringLiteral("/Brasken/Tonvelo.ini");

// Creates the folder first, since QFile::open does not. The file is closed when the function
// returns, so the text is on disk for the next reader. A failed ASSERT leaves only this helper,
// not the calling test.
void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A missing file and an empty one both give an empty array, so callers check for expected content
// rather than for success.
QByteArray ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the whole program; once its window is up, fnEnd ends it as a user would.
void RunProgram(CTonveloApp& app, std::function<void(QDialog&)> fnEnd) {
    bool ended = false;
    // The zero timer is queued now but fires only when an event loop runs, which here is the loop
    // of the modal window inside InitInstance. It must therefore be set before that call, which
    // blocks until the window ends.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // A failed assert leaves only the lambda, so ended stays false.
        ASSERT_NE(dlg, nullptr);
        fnEnd(*dlg);
        ended = true;
    });
    EXPECT_FALSE(app.InitInstance());
    // Without this check, a start that never showed its window would skip the expectations inside
    // fnEnd and still pass.
    EXPECT_TRUE(ended);
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The path is global to the process and does not affect QSettings objects that already
        // exist, so it is set before the app touches its store.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        m_app.SetRegistryKey(QStringLiteral("Brasken"));
    }
    void TearDown() override {
        // Undoes the redirect for tests that follow, above all the one that expects the real
        // config folder.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }

    QString IniPath() const { return m_dir.path() + kIniPath; }

    // Declared before m_app, so it is constructed first and destroyed after the app.
    platform::CaptureMidiOut m_out{1};
    // Each test gets a new fixture object and so a new empty folder, which is deleted with it.
    QTemporaryDir m_dir;
    CTonveloApp m_app;
};

TEST_F(SettingsTest, FirstStartUsesTheDefaults) {
    // 5 differs from all three defaults, so the checks pass only if LoadSettings really assigns
    // each member.
    m_app.m_bUseMidiMapper = 5;
    m_app.m_nMidiDevNum = 5;
    m_app.m_nMidiVolume = 5;
    m_app.LoadSettings();
    EXPECT_EQ(m_app.m_bUseMidiMapper, 1);
    EXPECT_EQ(m_app.m_nMidiDevNum, 0);
    EXPECT_EQ(m_app.m_nMidiVolume, 80);
    // Loading alone must not create the file; the write at start-up belongs to InitInstance.
    EXPECT_FALSE(QFile::exists(IniPath()));
}

struct StoredCase {
    const char* pszIni;
    int nUseMapper, nDevNum, nVolume;
};

class StoredSettingsTest : public SettingsTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredSettingsTest, ReadsWhatIsStoredAndFallsBackForTheRest) {
    WriteText(IniPath(), GetParam().pszIni);
    m_app.LoadSettings();
    EXPECT_EQ(m_app.m_bUseMidiMapper, GetParam().nUseMapper);
    EXPECT_EQ(m_app.m_nMidiDevNum, GetParam().nDevNum);
    EXPECT_EQ(m_app.m_nMidiVolume, GetParam().nVolume);
}

// Keys that are absent take the defaults 1, 0 and 80. At the 32-bit edge, 4294967295 has all 32
// bits set and reads as -1, while 4294967296 needs a 33rd bit and gives the default 0.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredSettingsTest,
    ::testing::Values(
        StoredCase{"[Option]\nUseMidiMapper=0\nMidiDevNum=3\nMidiVolume=55\n", 0, 3, 55},
        // Out of range is kept as it stands: no check when reading.
        StoredCase{"[Option]\nUseMidiMapper=7\nMidiDevNum=99\nMidiVolume=150\n", 7, 99, 150},
        StoredCase{"[Option]\nMidiDevNum=-2\nMidiVolume=-20\n", 1, -2, -20},
        // 32-bit values written unsigned read back as the same bits.
        StoredCase{"[Option]\nMidiDevNum=4294967295\nMidiVolume=2147483647\n", 1, -1, 2147483647},
        // What cannot be read as a 32-bit number gives the fall-back.
        StoredCase{"[Option]\nUseMidiMapper=yes\nMidiDevNum=4294967296\nMidiVolume=\n", 1, 0, 80},
        // Other sections are not the settings.
        StoredCase{"[General]\nMidiVolume=10\n[Other]\nMidiDevNum=4\n", 1, 0, 80}));

// A null pszIni and an empty one differ: null writes nothing, "" creates a file of zero bytes.
// pszName becomes part of the test's name, so it may hold only letters, digits and underscores.
struct StartCase {
    const char* pszName;
    const char* pszIni; // null: no file yet
    int nUseMapper, nDevNum, nVolume;
};

class StartUpStoreTest : public SettingsTest, public ::testing::WithParamInterface<StartCase> {};

// A program that is killed while its window runs still leaves a whole file with the values in
// use.
TEST_P(StartUpStoreTest, TheFileHoldsTheValuesReadWhileTheWindowRuns) {
    if (GetParam().pszIni) WriteText(IniPath(), GetParam().pszIni);
    QByteArray textWhileRunning;
    RunProgram(m_app, [&](QDialog& dlg) {
        // Taken from disk while the window is still open, so a write made on closing cannot
        // satisfy the test. The raw text matters because QSettings objects on the same file share
        // unsaved values within one process.
        textWhileRunning = ReadText(IniPath());
        QSettings store(IniPath(), QSettings::IniFormat);
        EXPECT_EQ(store.status(), QSettings::NoError);
        // Compared as text to pin down the stored form as well: a stored 4294967295 must have been
        // rewritten as "-1", and a flag must be "1" or "0", not a word.
        EXPECT_EQ(store.value(QStringLiteral("Option/UseMidiMapper")).toString(),
                  QString::number(GetParam().nUseMapper));
        EXPECT_EQ(store.value(QStringLiteral("Option/MidiDevNum")).toString(),
                  QString::number(GetParam().nDevNum));
        EXPECT_EQ(store.value(QStringLiteral("Option/MidiVolume")).toString(),
                  QString::number(GetParam().nVolume));
        dlg.reject();
    });
    // An empty or missing file fails here, as the text has to begin with a section header.
    EXPECT_TRUE(textWhileRunning.startsWith("[")) << textWhileRunning.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Stores, StartUpStoreTest,
    ::testing::Values(
        StartCase{"NoFile", nullptr, 1, 0, 80}, StartCase{"EmptyFile", "", 1, 0, 80},
        StartCase{"SomeValues", "[Option]\nMidiVolume=55\n", 1, 0, 55},
        StartCase{"Unreadable", "[Option]\nUseMidiMapper=yes\nMidiDevNum=4294967295\n", 1, -1, 80},
        StartCase{"Complete", "[Option]\nUseMidiMapper=0\nMidiDevNum=3\nMidiVolume=150\n", 0, 3,
                  150}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(SettingsTest, TheStartUpWriteKeepsWhatElseTheFileHolds) {
    // Holds a foreign section, an unknown key inside Option, one known value and no UseMidiMapper.
    // The first three must survive the write, and the missing key must be added with its default
    // 1.
    WriteText(IniPath(), "[Other]\nKeep=this\n[Option]\nMidiVolume=55\nFuture=1\n");
    RunProgram(m_app, [&](QDialog& dlg) {
        QSettings store(IniPath(), QSettings::IniFormat);
        EXPECT_EQ(store.value(QStringLiteral("Other/Keep")).toString(), QStringLiteral("this"));
        EXPECT_EQ(store.value(QStringLiteral("Option/Future")).toString(), QStringLiteral("1"));
        EXPECT_EQ(store.value(QStringLiteral("Option/MidiVolume")).toString(),
                  QStringLiteral("55"));
        EXPECT_EQ(store.value(QStringLiteral("Option/UseMidiMapper")).toString(),
                  QStringLiteral("1"));
        dlg.reject();
    });
}

TEST_F(SettingsTest, TheSoundFontChoiceIsKeptAndReadBack) {
    m_app.LoadSettings();
    EXPECT_EQ(m_app.m_strSoundFont, ""); // none stored: the packaged default
    // UTF-8 bytes beyond ASCII plus spaces test the conversion both ways. The literal is split
    // because a hex escape takes every hex digit that follows: joined up, \x96 and 1 would be read
    // as \x961.
    const std::string strChoice = "/home/m\xC3\xBCller/Sound Fonts/Grand \xE2\x84\x96"
                                  "1.sf2";
    m_app.m_strSoundFont = strChoice;
    m_app.SaveSettings();
    QSettings store(IniPath(), QSettings::IniFormat);
    EXPECT_EQ(store.value(QStringLiteral("Option/SoundFont")).toString(),
              QString::fromStdString(strChoice));
    // A second app object plays the next start: it shares nothing with m_app but the file.
    CTonveloApp later;
    later.SetRegistryKey(QStringLiteral("Brasken"));
    later.LoadSettings();
    EXPECT_EQ(later.m_strSoundFont, strChoice);
    // Back to the default: stored empty, read back empty.
    later.m_strSoundFont.clear();
    later.SaveSettings();
    // m_app still holds strChoice here, so the stored empty value has to replace it and not be
    // taken as nothing stored.
    m_app.LoadSettings();
    EXPECT_EQ(m_app.m_strSoundFont, "");
    platform::BuiltinSynthSetSoundFont({});
}

TEST_F(SettingsTest, TheOutputsNameIsKeptBesideItsNumber) {
    // Port names are the system's: any letters, and the separators of the store's own format.
    const std::string strName = "M\xC3\xBCller, Synth; \"Pro\" = 1 24:0";
    // Comma, semicolon, quote and equals sign all mean something in an INI file. An unescaped
    // comma, for example, would make QSettings return a list, whose toString is empty.
    m_app.m_nMidiDevNum = 4;
    m_app.m_strMidiDevName = strName;
    m_app.SaveSettings();
    QSettings store(IniPath(), QSettings::IniFormat);
    EXPECT_EQ(store.value(QStringLiteral("Option/MidiDevName")).toString(),
              QString::fromStdString(strName));
    EXPECT_EQ(store.value(QStringLiteral("Option/MidiDevNum")).toInt(), 4);
    CTonveloApp later;
    later.SetRegistryKey(QStringLiteral("Brasken"));
    later.LoadSettings();
    EXPECT_EQ(later.m_strMidiDevName, strName);
    EXPECT_EQ(later.m_nMidiDevNum, 4);
}

// nDevNum counts from zero into devices: in the Moved case the third name is number 2.
struct StartPortCase {
    const char* pszName;
    std::vector<std::string> devices; // the list at this start
    const char* pszIni;
    int nDevNum; // while the window runs, and in the store
    const char* pszDevName;
};

class StartPortTest : public SettingsTest, public ::testing::WithParamInterface<StartPortCase> {};

// Ports came or went since the last run.
TEST_P(StartPortTest, StartUpFindsTheChosenPortByName) {
    const StartPortCase& c = GetParam();
    // Set before the program runs, because the stored name is matched against the list at
    // start-up.
    m_out.SetDeviceNames(c.devices);
    WriteText(IniPath(), c.pszIni);
    RunProgram(m_app, [&](QDialog& dlg) {
        // Checked while the window is open, in the members and in the store, so the result of the
        // search must already have been written back.
        EXPECT_EQ(m_app.m_nMidiDevNum, c.nDevNum);
        EXPECT_EQ(m_app.m_strMidiDevName, c.pszDevName);
        QSettings store(IniPath(), QSettings::IniFormat);
        EXPECT_EQ(store.value(QStringLiteral("Option/MidiDevNum")).toInt(), c.nDevNum);
        EXPECT_EQ(store.value(QStringLiteral("Option/MidiDevName")).toString(),
                  QString::fromUtf8(c.pszDevName));
        dlg.reject();
    });
}

// Moved: the name stored with number 1 is found at 2. NewAddress: only the part after the space
// differs, 24:0 against 30:0, so it counts as the same port and the new name is stored. Gone:
// number 1 is now Drums, but the old name stays and Drums is not adopted.
INSTANTIATE_TEST_SUITE_P(
    Lists, StartPortTest,
    ::testing::Values(
        StartPortCase{"Moved",
                      {"Synth", "jack:in", "Keys 24:0"},
                      "[Option]\nUseMidiMapper=0\nMidiDevNum=1\nMidiDevName=Keys 24:0\n",
                      2,
                      "Keys 24:0"},
        StartPortCase{"NewAddress",
                      {"Synth", "Keys 30:0"},
                      "[Option]\nUseMidiMapper=0\nMidiDevNum=1\nMidiDevName=Keys 24:0\n",
                      1,
                      "Keys 30:0"},
        // Kept by name for when it comes back; Play says it is gone.
        StartPortCase{"Gone",
                      {"Synth", "Drums"},
                      "[Option]\nUseMidiMapper=0\nMidiDevNum=1\nMidiDevName=Keys 24:0\n",
                      1,
                      "Keys 24:0"},
        // A store from before names were kept: the number names the port from now on.
        StartPortCase{"NoNameYet",
                      {"Synth", "Keys 24:0"},
                      "[Option]\nUseMidiMapper=0\nMidiDevNum=1\n",
                      1,
                      "Keys 24:0"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(SettingsTest, SongVolumesAndPitchBendAreOffUntilChosenAndKept) {
    struct Case {
        const char* pszIni; // nullptr: no file
        bool bSongVolumes, bPitchBend;
    };
    // Any nonzero number counts as on, so 7 gives true, while the unreadable yes falls back to
    // off.
    const Case cases[] = {
        {nullptr, false, false},
        {"[Option]\nSongVolumes=1\n", true, false},
        {"[Option]\nPitchBend=1\nSongVolumes=0\n", false, true},
        {"[Option]\nSongVolumes=yes\nPitchBend=7\n", false, true},
    };
    for (const Case& c : cases) {
        // The cases share one fixture and one folder, so the file of the previous case has to go
        // first.
        QFile::remove(IniPath());
        if (c.pszIni) WriteText(IniPath(), c.pszIni);
        // Starts from the opposite of what is expected, so a value that LoadSettings leaves alone
        // fails.
        m_app.m_bSongVolumes = !c.bSongVolumes;
        m_app.m_bPitchBend = !c.bPitchBend;
        m_app.LoadSettings();
        EXPECT_EQ(m_app.m_bSongVolumes, c.bSongVolumes) << (c.pszIni ? c.pszIni : "none");
        EXPECT_EQ(m_app.m_bPitchBend, c.bPitchBend) << (c.pszIni ? c.pszIni : "none");
    }
    // The two flags are opposite in each round, so mixing up their keys would show.
    for (const bool bOn : {true, false}) {
        m_app.m_bSongVolumes = bOn;
        m_app.m_bPitchBend = !bOn;
        m_app.SaveSettings();
        QSettings store(IniPath(), QSettings::IniFormat);
        EXPECT_EQ(store.value(QStringLiteral("Option/SongVolumes")).toString(), bOn ? "1" : "0");
        EXPECT_EQ(store.value(QStringLiteral("Option/PitchBend")).toString(), bOn ? "0" : "1");
        CTonveloApp later;
        later.SetRegistryKey(QStringLiteral("Brasken"));
        later.LoadSettings();
        EXPECT_EQ(later.m_bSongVolumes, bOn);
        EXPECT_EQ(later.m_bPitchBend, !bOn);
    }
}

struct WayOut {
    const char* pszName;
    std::function<void(QDialog&)> fnEnd;
};

class WayOutTest : public SettingsTest, public ::testing::WithParamInterface<WayOut> {};

// The start-up write stores device number 2, and the number changes to 1 only afterwards. Finding
// 1 in the file therefore proves a second write with the current values, whichever way the window
// was ended.
TEST_P(WayOutTest, WritesTheSettingsBackWhenTheWindowEnds) {
    WriteText(IniPath(), "[Option]\nUseMidiMapper=0\nMidiDevNum=2\nMidiVolume=150\n");
    RunProgram(m_app, [&](QDialog& dlg) {
        // Read at start, before the window.
        EXPECT_EQ(m_app.m_nMidiVolume, 150);
        EXPECT_EQ(m_app.m_nMidiDevNum, 2);
        // Changed while the window runs, as the device dialog would.
        m_app.m_nMidiDevNum = 1;
        GetParam().fnEnd(dlg);
    });
    QSettings store(IniPath(), QSettings::IniFormat);
    EXPECT_EQ(store.value(QStringLiteral("Option/UseMidiMapper")).toInt(), 0);
    EXPECT_EQ(store.value(QStringLiteral("Option/MidiDevNum")).toInt(), 1);
    EXPECT_EQ(store.value(QStringLiteral("Option/MidiVolume")).toInt(), 150);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WayOutTest,
    ::testing::Values(WayOut{"CloseBox", [](QDialog& dlg) { dlg.close(); }},
                      WayOut{"Escape", [](QDialog& dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); }},
                      WayOut{"EnterOutsideAButton",
                             [](QDialog& dlg) {
                                 QWidget* slider = GetDlgItem(&dlg, IDC_VOLUME);
                                 // With the focus on the slider, Return reaches the dialog without
                                 // a focused button taking it first.
                                 slider->setFocus();
                                 QTest::keyClick(slider, Qt::Key_Return);
                             }}),
    [](const auto& info) { return std::string(info.param.pszName); });

// No path set here: the store is the one in the user's config folder.
TEST(SettingsStoreTest, LivesInTheUsersConfigFolder) {
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    // The variable must name a folder whose settings file may be lost, since the file is deleted
    // below.
    ASSERT_FALSE(home.isEmpty()) << "the test runs with a config folder of its own";
    const QString path = QString::fromLocal8Bit(home) + kIniPath;
    // Clears what an earlier run left, so the defaults checked at the end come from this start.
    QFile::remove(path);
    platform::CaptureMidiOut out(1);
    // SetRegistryKey is not called here, so the program has to arrive at the right folder by
    // itself.
    CTonveloApp app;
    RunProgram(app, [](QDialog& dlg) { dlg.reject(); });
    const QByteArray text = ReadText(path);
    // Looks for pieces of the raw text, so the order of the keys does not matter.
    EXPECT_TRUE(text.contains("[Option]")) << text.toStdString();
    EXPECT_TRUE(text.contains("UseMidiMapper=1")) << text.toStdString();
    EXPECT_TRUE(text.contains("MidiDevNum=0")) << text.toStdString();
    EXPECT_TRUE(text.contains("MidiVolume=80")) << text.toStdString();
}

} // namespace
