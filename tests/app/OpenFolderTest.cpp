// The file dialog starts in the folder of the last file chosen, within a run and in the next run.
#include "WindowRig.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

namespace {

const QString kIniPath = QStringLiteral("/Brasken/Tonvelo.ini");

// A note of 100 ms on channel 1.
Bytes OneNote() {
    return Song({Cat({Event(0, {0x90, 60, 100}), Event(100, {0x80, 60, 0})})});
}

void WriteSong(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    const Bytes song = OneNote();
    file.write(reinterpret_cast<const char*>(song.data()), static_cast<qint64>(song.size()));
}

// Qt's file dialog remembers the last folder it showed, but only inside the process. Pointing
// it elsewhere makes a following run start as a new process would, with only the store to go by.
void PointQtsDialogElsewhere(const QString& strFolder) {
    QFileDialog scratch;
    scratch.setDirectory(strFolder);
}

class OpenFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_store.isValid());
        ASSERT_TRUE(m_songs.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_store.path());
        PointQtsDialogElsewhere(m_songs.path());
    }
    void TearDown() override {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }

    QString IniPath() const { return m_store.path() + kIniPath; }

    // Runs the whole program once; fnUse works the window, then it ends as by Escape.
    void RunProgram(const std::function<void(CTonveloDlg&)>& fnUse) {
        CTonveloApp app;
        bool used = false;
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<CTonveloDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            fnUse(*dlg);
            used = true;
            dlg->reject();
        });
        EXPECT_FALSE(app.InitInstance());
        EXPECT_TRUE(used);
    }

    // Presses "Open..."; the file dialog reports the folder it starts in, then opens strPath
    // or, when that is empty, is cancelled.
    static QString OpenFrom(CTonveloDlg& dlg, const QString& strPath) {
        QString start;
        bool answered = false;
        AnswerModal<QFileDialog>(
            [&](QFileDialog& file) {
                start = file.directory().absolutePath();
                if (strPath.isEmpty())
                    file.reject();
                else
                    ChooseFile(file, std::filesystem::path(strPath.toStdString()));
            },
            &answered);
        QTest::mouseClick(GetDlgItem(&dlg, IDC_OPEN), Qt::LeftButton);
        EXPECT_TRUE(answered);
        return start;
    }

    platform::VirtualTime m_time{kStart};
    platform::CaptureMidiOut m_out{1};
    QTemporaryDir m_store;
    QTemporaryDir m_songs;
};

TEST_F(OpenFolderTest, TheFirstOpenStartsInTheWorkingFolder) {
    RunProgram([&](CTonveloDlg& dlg) { EXPECT_EQ(OpenFrom(dlg, {}), QDir::currentPath()); });
}

class FolderNameTest : public OpenFolderTest, public ::testing::WithParamInterface<const char*> {};

// Folder names that an INI file has to quote or escape come back as they were.
TEST_P(FolderNameTest, TheNextOpenAndTheNextRunStartWhereTheLastFileWasChosen) {
    const QString folder = m_songs.filePath(QString::fromUtf8(GetParam()));
    const QString other = m_songs.filePath(QStringLiteral("other"));
    WriteSong(folder + QStringLiteral("/first.mid"));
    WriteSong(other + QStringLiteral("/second.mid"));
    const QString canonical = QDir(folder).absolutePath();

    RunProgram([&](CTonveloDlg& dlg) {
        OpenFrom(dlg, folder + QStringLiteral("/first.mid"));
        ASSERT_TRUE(dlg.m_player.HasSong());
        EXPECT_EQ(OpenFrom(dlg, {}), canonical);
        // A cancelled dialog does not move the folder.
        EXPECT_EQ(OpenFrom(dlg, {}), canonical);
    });
    PointQtsDialogElsewhere(m_songs.path());
    RunProgram([&](CTonveloDlg& dlg) {
        EXPECT_EQ(OpenFrom(dlg, other + QStringLiteral("/second.mid")), canonical);
        EXPECT_EQ(OpenFrom(dlg, {}), QDir(other).absolutePath());
    });
    PointQtsDialogElsewhere(m_songs.path());
    RunProgram([&](CTonveloDlg& dlg) { EXPECT_EQ(OpenFrom(dlg, {}), QDir(other).absolutePath()); });

    // The three settings stay as they were beside the folder.
    QSettings store(IniPath(), QSettings::IniFormat);
    EXPECT_EQ(store.value(QStringLiteral("Option/UseMidiMapper")).toString(), QStringLiteral("1"));
    EXPECT_EQ(store.value(QStringLiteral("Option/MidiDevNum")).toString(), QStringLiteral("0"));
    EXPECT_EQ(store.value(QStringLiteral("Option/MidiVolume")).toString(), QStringLiteral("80"));
}

INSTANTIATE_TEST_SUITE_P(Names, FolderNameTest,
                         ::testing::Values("songs", "My Songs, old; [live]", "AC\\DC = \"best\"",
                                           "M\xC3\xBAsica #1 % 100"));

TEST_F(OpenFolderTest, AFileThatDoesNotLoadStillMovesTheFolder) {
    const QString folder = m_songs.filePath(QStringLiteral("broken"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/not-a-song.mid"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFF");
    file.close();
    RunProgram([&](CTonveloDlg& dlg) {
        bool told = false;
        AnswerModal<QMessageBox>([](QMessageBox& box) { box.accept(); }, &told);
        OpenFrom(dlg, file.fileName());
        EXPECT_TRUE(told);
        EXPECT_FALSE(dlg.m_player.HasSong());
        EXPECT_EQ(OpenFrom(dlg, {}), QDir(folder).absolutePath());
    });
}

TEST_F(OpenFolderTest, AFolderThatIsGoneLeavesTheWorkingFolder) {
    const QString gone = m_songs.filePath(QStringLiteral("gone"));
    QSettings store(IniPath(), QSettings::IniFormat);
    store.setValue(QStringLiteral("Option/OpenFolder"), gone);
    store.sync();
    RunProgram([&](CTonveloDlg& dlg) { EXPECT_EQ(OpenFrom(dlg, {}), QDir::currentPath()); });
}

} // namespace
