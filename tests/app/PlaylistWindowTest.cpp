// The playlist window as the user works it: keys, mouse, buttons, the modes, saving, its place
// on screen and its work beside the main window's modal loop.
#include "PlaylistWindow.h"
#include "FileWriteThread.h"
#include "M3uPlaylist.h"
#include "PlaylistModel.h"
#include "PlaylistTestFiles.h"
#include "SongLengthReader.h"
#include "WindowRig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace {

using Strings = std::vector<std::string>;

// Matches the whole label, dots included, and gives null when no button has it.
QPushButton* Button(QWidget& window, const QString& text) {
    for (auto* button : window.findChildren<QPushButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

class PlaylistWindowTest : public ::testing::Test {
protected:
    // Waits until the window is on screen, since the tests click at positions taken from its
    // layout. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        m_queue.ReplaceAll(Entries({"a", "b", "c", "d", "e"}));
        m_window = MakeWindow();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Each window made here shares the queue, the owner and the settings file, so a second one
    // shows what the first left behind.
    std::unique_ptr<PlaylistWindow> MakeWindow() {
        return std::make_unique<PlaylistWindow>(m_queue, &m_owner, m_dir.filePath("tonvelo.ini"));
    }
    QTableView& View() { return m_window->View(); }
    QModelIndex Index(int row, int column = 0) { return m_window->Model().index(row, column); }
    // Clears first, so the selection is exactly the rows given, whatever an earlier step selected.
    // The Rows flag widens each index to its whole row.
    void SelectRows(std::initializer_list<int> rows) {
        View().selectionModel()->clear();
        for (int row : rows)
            View().selectionModel()->select(Index(row), QItemSelectionModel::Select |
                                                            QItemSelectionModel::Rows);
    }
    // Found by type alone, as is the check box below; a second control of the same type in the
    // window would make these lookups ambiguous.
    QComboBox& Repeat() { return *m_window->findChild<QComboBox*>(); }
    QCheckBox& Shuffle() { return *m_window->findChild<QCheckBox*>(); }

    QTemporaryDir m_dir;
    PlayQueue m_queue;
    QWidget m_owner; // stands for the main window
    // Declared last so that it is destroyed first: the window is also a child of m_owner, which
    // would otherwise delete it before this pointer does.
    std::unique_ptr<PlaylistWindow> m_window;
};

TEST_F(PlaylistWindowTest, IsAResizableWindowOfItsOwnThatIsNotModal) {
    EXPECT_EQ(m_window->parentWidget(), &m_owner);
    EXPECT_TRUE(m_window->isWindow());
    EXPECT_FALSE(m_window->isModal());
    // A window of fixed size would have equal limits.
    EXPECT_NE(m_window->minimumSize(), m_window->maximumSize());
    EXPECT_EQ(m_window->Model().rowCount(), 5);
    EXPECT_EQ(View().model(), &m_window->Model());
}

TEST_F(PlaylistWindowTest, DeleteAndRemoveTakeTheSelectedRowsOut) {
    QPushButton* remove = Button(*m_window, "Remove");
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->isEnabled()) << "nothing selected";
    SelectRows({1, 3});
    View().setFocus();
    QTest::keyClick(&View(), Qt::Key_Delete);
    EXPECT_EQ(Titles(m_queue), (Strings{"a.mid", "c.mid", "e.mid"}));

    // Row numbers are those of the shortened list: a, c, e without rows 0 and 2 leaves c.
    SelectRows({0, 2});
    ASSERT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(Titles(m_queue), (Strings{"c.mid"}));

    QPushButton* clear = Button(*m_window, "Clear");
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(m_queue.Empty());
    EXPECT_FALSE(clear->isEnabled());
}

TEST_F(PlaylistWindowTest, EnterAndDoubleClickAskToPlayTheRow) {
    QSignalSpy play(m_window.get(), &PlaylistWindow::playRequested);
    View().setFocus();
    View().setCurrentIndex(Index(2));
    // Qt has separate codes for the main Return key and the keypad's Enter, so both are pressed.
    QTest::keyClick(&View(), Qt::Key_Return);
    View().setCurrentIndex(Index(3));
    QTest::keyClick(&View(), Qt::Key_Enter);
    const QPoint at = View().visualRect(Index(4, 1)).center();
    // The single click before the double click must not ask to play: three signals are expected in
    // all, for rows 2, 3 and 4.
    QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(View().viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(play.size(), 3);
    EXPECT_EQ(play[0][0].toInt(), 2);
    EXPECT_EQ(play[1][0].toInt(), 3);
    EXPECT_EQ(play[2][0].toInt(), 4);
    EXPECT_EQ(m_queue.Size(), 5u);
    EXPECT_TRUE(m_window->isVisible()) << "Enter is not the dialog's to close or accept";
}

TEST_F(PlaylistWindowTest, FilesDroppedOnARowAreAskedForBeforeIt) {
    QSignalSpy add(m_window.get(), &PlaylistWindow::addRequested);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/music/x.mid"), QUrl::fromLocalFile("/music/folder")});
    const QPoint at = View().visualRect(Index(1)).center();
    // The events go to the viewport in the order of a real drag: enter, move, drop. The point is
    // the middle of row 1, a drop on a cell, which asks for the place before that row. The folder
    // is passed on as it is, not opened here.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View().viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View().viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View().viewport(), &drop);
    ASSERT_EQ(add.size(), 1);
    EXPECT_EQ(add[0][0].toInt(), 1);
    EXPECT_EQ(add[0][1].toStringList(), (QStringList{"/music/x.mid", "/music/folder"}));
    EXPECT_EQ(m_queue.Size(), 5u) << "added by the owner, never replaced";
}

TEST_F(PlaylistWindowTest, AddOffersSongsAndPlaylistsAndAsksForTheChosenFilesAtTheEnd) {
    const std::string song = WriteFile(m_dir, "new.mid", SongOfLength(1000));
    QSignalSpy add(m_window.get(), &PlaylistWindow::addRequested);
    QStringList filters;
    bool answered = false;
    // The answer is set up before the click, because the dialog has to be answered by the time the
    // click returns.
    AnswerModal<QFileDialog>(
        [&](QFileDialog& dlg) {
            filters = dlg.nameFilters();
            EXPECT_EQ(dlg.fileMode(), QFileDialog::ExistingFiles);
            ChooseFile(dlg, song);
        },
        &answered);
    QTest::mouseClick(Button(*m_window, "Add..."), Qt::LeftButton);
    ASSERT_TRUE(answered);
    EXPECT_EQ(filters, (QStringList{"MIDI Files (*.mid *.midi *.kar *.rmi)",
                                    "Playlists (*.m3u *.m3u8)", "All Files (*)"}));
    ASSERT_EQ(add.size(), 1);
    // -1 stands for the end of the queue, as in a drop below the last row.
    EXPECT_EQ(add[0][0].toInt(), -1);
    EXPECT_EQ(add[0][1].toStringList(), QStringList{QString::fromStdString(song)});
}

TEST_F(PlaylistWindowTest, RepeatAndShuffleFollowTheQueueBothWays) {
    ASSERT_EQ(Repeat().currentText(), "Off");
    Repeat().setFocus();
    // Down steps through the box's entries in the order Off, All, One, and each step must reach
    // the queue at once.
    QTest::keyClick(&Repeat(), Qt::Key_Down);
    EXPECT_EQ(m_queue.Repeat(), RepeatMode::kAll);
    QTest::keyClick(&Repeat(), Qt::Key_Down);
    EXPECT_EQ(m_queue.Repeat(), RepeatMode::kOne);
    QTest::mouseClick(&Shuffle(), Qt::LeftButton);
    EXPECT_TRUE(m_queue.Shuffle());

    // Changed elsewhere (the main window, MPRIS): the controls follow.
    m_queue.SetRepeat(RepeatMode::kOff);
    m_queue.SetShuffle(false);
    EXPECT_EQ(Repeat().currentText(), "Off");
    EXPECT_FALSE(Shuffle().isChecked());
    m_queue.SetRepeat(RepeatMode::kAll);
    EXPECT_EQ(Repeat().currentText(), "All");
    // A new window shows the queue's modes from the start.
    m_queue.SetShuffle(true);
    auto second = MakeWindow();
    EXPECT_EQ(second->findChild<QComboBox*>()->currentText(), "All");
    EXPECT_TRUE(second->findChild<QCheckBox*>()->isChecked());
}

// The file is written on the program's file-writing thread: a flush that a busy disk keeps
// waiting never stops the window.
TEST_F(PlaylistWindowTest, SaveAsWritesAnM3u8WithLengthsAndPathsRelativeToIt) {
    const std::string inside = WriteFile(m_dir, "songs/one.mid", SongOfLength(1000));
    const std::string outside = "/elsewhere/two.mid";
    m_queue.ReplaceAll({Entry(inside, 61'000), Entry(outside, -1)});
    m_queue.SetTitle(1, "Second Song");
    // The list ends up in the test's folder itself, so the song there must be written as
    // songs/one.mid. The folder "lists" is made below so that the path through it can be resolved.
    const QString list = m_dir.filePath("lists/../mine"); // no suffix: m3u8 is added
    QDir().mkpath(m_dir.filePath("lists"));
    bool answered = false;
    AnswerModal<QFileDialog>(
        [&](QFileDialog& dlg) {
            EXPECT_EQ(dlg.nameFilters(), QStringList{"Playlists (*.m3u *.m3u8)"});
            ChooseFile(dlg, list.toStdString());
        },
        &answered);
    std::mutex busyDisk;
    std::unique_lock hold(busyDisk);
    // This job holds up the writing thread until the lock is let go, so the save has to queue
    // behind it. The click still returns, and the missing file shows that nothing was written on
    // the window's thread.
    FileWriteThread::Shared().Post([&] { const std::lock_guard wait(busyDisk); });
    QTest::mouseClick(Button(*m_window, "Save As..."), Qt::LeftButton);
    ASSERT_TRUE(answered);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("mine.m3u8")));
    // The lock must go before WaitIdle, which would otherwise wait for a job that waits for this
    // thread.
    hold.unlock();
    FileWriteThread::Shared().WaitIdle();

    QFile file(m_dir.filePath("mine.m3u8"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.contains("\nsongs/one.mid\n")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("#EXTINF:61,one.mid\n")) << bytes.toStdString();
    // The folder of the list is given so that relative paths become full ones again. The length
    // goes out as 61 seconds and comes back as 61'000 ms; the unknown one comes back as -1.
    const M3uPlaylist parsed =
        ParseM3u({bytes.constData(), std::size_t(bytes.size())},
                 QFile::encodeName(m_dir.path()).toStdString(), M3uEncoding::kUtf8);
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[0].path, inside);
    EXPECT_EQ(parsed.entries[0].lengthMs, 61'000);
    EXPECT_EQ(parsed.entries[1].path, outside);
    EXPECT_EQ(parsed.entries[1].title, "Second Song");
    EXPECT_EQ(parsed.entries[1].lengthMs, -1);
}

TEST_F(PlaylistWindowTest, ASaveThatFailsIsToldAndLeavesNoFile) {
    const QString list = m_dir.filePath("no such folder/list.m3u8");
    bool chose = false, told = false;
    QString text;
    AnswerModal<QFileDialog>(
        [&](QFileDialog& dlg) {
            // The dialog would not take a missing folder: the name is taken as typed.
            dlg.selectFile(list);
            // Finishing the dialog by hand skips the check that accept would make of the name. The
            // cast is needed because QFileDialog declares done as protected.
            emit dlg.fileSelected(list);
            static_cast<QDialog&>(dlg).done(QDialog::Accepted);
            // Set up only now, since the message box follows the file dialog.
            AnswerModal<QMessageBox>(
                [&](QMessageBox& box) {
                    text = box.text();
                    box.accept();
                },
                &told);
        },
        &chose);
    QTest::mouseClick(Button(*m_window, "Save As..."), Qt::LeftButton);
    ASSERT_TRUE(chose);
    // The click may return before the failure is known, so the box is waited for with the event
    // loop running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return told; }, 5000));
    EXPECT_TRUE(text.startsWith("Can't save the playlist.")) << text.toStdString();
    EXPECT_FALSE(QFile::exists(list));
    QString error;
    // Called directly, the save reports the same failure by its return value and fills in the
    // reason.
    EXPECT_FALSE(m_window->SavePlaylist(list, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(PlaylistWindowTest, SizeAndPlaceAreKeptForTheNextWindow) {
    const QRect chosen(140, 90, 520, 410);
    m_window->setGeometry(chosen);
    QApplication::processEvents();
    // The place is read back instead of taken from the rectangle asked for, because the window
    // system may adjust it.
    const QRect before = m_window->geometry();
    m_window->hide();
    m_window.reset();
    // Without this wait the settings could be read before the writing thread has stored them.
    FileWriteThread::Shared().WaitIdle(); // written on the file-writing thread
    const QSettings settings(m_dir.filePath("tonvelo.ini"), QSettings::IniFormat);
    EXPECT_TRUE(settings.contains("Playlist/Geometry"));

    auto next = MakeWindow();
    next->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(next.get()));
    EXPECT_EQ(next->geometry().size(), before.size());
    EXPECT_EQ(next->geometry().topLeft(), before.topLeft());
}

// Reopened while the disk is busy (the writer still at an earlier file), the window finds the
// place it was closed in at once: the window's thread never waits for the disk.
TEST_F(PlaylistWindowTest, AWindowReopenedWhileTheDiskIsBusyFindsItsPlaceWithoutWaiting) {
    std::timed_mutex busyDisk;
    std::unique_lock hold(busyDisk);
    std::atomic<bool> bWaitedFor{false};
    // If the window did wait for the writer, the lock would never be released, as this thread
    // holds it. The limit of ten seconds breaks that deadlock and records it in the flag, so the
    // test fails instead of hanging.
    FileWriteThread::Shared().Post([&] {
        if (!busyDisk.try_lock_for(std::chrono::seconds(10))) {
            bWaitedFor = true; // nobody let the disk go: the window was waiting for it
            return;
        }
        busyDisk.unlock();
    });
    m_window->setGeometry(QRect(150, 100, 530, 420));
    QApplication::processEvents();
    const QRect before = m_window->geometry();
    m_window->hide();
    m_window.reset();

    // The writer is still held up here, so the place can't come from a file that waits its turn
    // behind that job. The lock is released only once the new window has been shown.
    auto next = MakeWindow();
    next->show();
    hold.unlock();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(next.get()));
    EXPECT_EQ(next->geometry().size(), before.size());
    EXPECT_EQ(next->geometry().topLeft(), before.topLeft());
    // Waiting first makes sure the job has ended and the flag is final before it is read.
    FileWriteThread::Shared().WaitIdle();
    EXPECT_FALSE(bWaitedFor);
    EXPECT_TRUE(QSettings(m_dir.filePath("tonvelo.ini"), QSettings::IniFormat)
                    .contains("Playlist/Geometry"));
}

TEST_F(PlaylistWindowTest, TakesInputWhileTheMainWindowRunsItsModalLoop) {
    QDialog mainWindow;
    mainWindow.setWindowModality(Qt::ApplicationModal);
    // Only the parent differs in what counts here: Qt lets the children of a modal window take
    // input and blocks windows outside its family. The second window has its own settings file.
    PlaylistWindow child(m_queue, &mainWindow, m_dir.filePath("tonvelo.ini"));
    PlaylistWindow stranger(m_queue, nullptr, m_dir.filePath("other.ini"));
    mainWindow.show();
    child.show();
    stranger.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&child));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stranger));
    ASSERT_EQ(QApplication::activeModalWidget(), &mainWindow);
    // A click as the window system delivers it, which a modal window blocks for the others.
    const auto clickShuffle = [](PlaylistWindow& window) {
        auto* box = window.findChild<QCheckBox*>();
        // The click is sent to the native window, not to the check box, since an event given
        // straight to a widget would get past the modal block. The point lies near the left edge
        // at half height, over the box's mark.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                          box->mapTo(&window, QPoint(4, box->height() / 2)));
    };
    // Both windows drive the same queue, so the blocked click has to come first, while shuffle is
    // still off.
    clickShuffle(stranger);
    EXPECT_FALSE(m_queue.Shuffle()) << "a window outside the modal loop takes no input";
    clickShuffle(child);
    EXPECT_TRUE(m_queue.Shuffle());
}

TEST_F(PlaylistWindowTest, LengthsFillInAsTheyAreRead) {
    // Both entries start with length -1, and replacing the queue is enough to set the reader
    // going. The song of 95'000 ms must then show 1:35, while the four bytes that are no MIDI file
    // mark their row as broken with the reason.
    m_queue.ReplaceAll({Entry(WriteFile(m_dir, "a.mid", SongOfLength(95'000))),
                        Entry(WriteFile(m_dir, "bad.mid", Bytes{'n', 'o', 'p', 'e'}))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->LengthReader().Idle(); }, 10'000));
    EXPECT_EQ(m_window->Model().data(Index(0, 1)).toString(), "1:35");
    EXPECT_EQ(m_window->Model().data(Index(1, 0), Qt::ToolTipRole).toString(),
              "Can't open file. Not a Standard MIDI File.");
}

} // namespace
