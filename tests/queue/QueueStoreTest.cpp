// The queue kept across runs: written on changes, read back whole, and an empty queue from a
// missing or corrupt file.
#include "QueueStore.h"
#include "FileWriteThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Runs a QueueStore against files in a temporary folder, with the real writer thread and event
// loop behind it. A change to the PlayQueue makes the store pending, a pause lets it hand the
// write to the writer, and Pending turns false once the file is written; the store's destructor
// does the same at once. Load goes the other way and fills the queue from the playlist and the
// settings. The queue is declared before its store in each test, so the store is destroyed first
// and can still read it. The event loop needs the application object that main creates.
class QueueStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_strQueueFile = m_dir.filePath(QStringLiteral("data/Brasken/Tonvelo/queue.m3u8"));
        m_strSettings = m_dir.filePath(QStringLiteral("config/Brasken/Tonvelo.ini"));
        // An ofstream makes no folders, so songs needs to be there before Song writes into it. The
        // folders for the queue file are not made here, which leaves that to the store.
        QDir(m_dir.path()).mkpath(QStringLiteral("songs"));
    }
    std::string Song(const char* name) {
        // Turned into the file system's own encoding, since the queue holds paths as raw bytes.
        const std::string path =
            QFile::encodeName(m_dir.filePath(QStringLiteral("songs/") + QString::fromUtf8(name)))
                .toStdString();
        std::ofstream(path) << "MThd";
        return path;
    }
    QueueEntry Entry(const std::string& path, std::int64_t lengthMs = -1) {
        QueueEntry entry;
        entry.path = path;
        // A path without a slash works too: rfind gives npos, npos + 1 wraps to 0, and the whole
        // path is taken.
        entry.title = path.substr(path.rfind('/') + 1);
        entry.lengthMs = lengthMs;
        return entry;
    }
    QByteArray QueueBytes() const {
        QFile file(m_strQueueFile);
        // A missing file and an empty one look the same here, which suits the tests that check
        // that nothing was written yet.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QString m_strQueueFile, m_strSettings;
};

TEST_F(QueueStoreTest, RoundTripKeepsEntriesCurrentAndModes) {
    const std::string a = Song("a.mid"), b = Song("Café b.mid"), gone = Song("gone.mid");
    {
        PlayQueue queue;
        QueueStore store(queue, m_strQueueFile, m_strSettings);
        queue.ReplaceAll({Entry(a, 61'000), Entry(b), Entry(gone, 2000)});
        queue.SetCurrent(1);
        queue.SetRepeat(RepeatMode::kOne);
        queue.SetShuffle(true);
        EXPECT_TRUE(store.Pending());
    } // the store's end writes what is pending
    EXPECT_TRUE(QueueBytes().startsWith("#EXTM3U\n#EXTINF:61,a.mid\n" +
                                        QByteArray::fromStdString(a) + "\n"))
        << QueueBytes().toStdString();
    // Deleted between the two runs, so the second must find the song missing. It has to stay in
    // the list with its reason instead of being dropped.
    std::filesystem::remove(gone);

    PlayQueue queue;
    QueueStore store(queue, m_strQueueFile, m_strSettings);
    store.Load();
    ASSERT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.At(0).path, a);
    // Lengths are stored in whole seconds, so 61000 ms comes back exact.
    EXPECT_EQ(queue.At(0).lengthMs, 61'000);
    EXPECT_EQ(queue.At(1).path, b);
    EXPECT_EQ(queue.At(1).title, "Café b.mid");
    EXPECT_FALSE(queue.At(1).IsBroken());
    EXPECT_EQ(queue.At(2).broken, "No such file or directory");
    EXPECT_EQ(queue.Current(), std::optional<std::size_t>(1));
    EXPECT_EQ(queue.Repeat(), RepeatMode::kOne);
    EXPECT_TRUE(queue.Shuffle());
    EXPECT_FALSE(store.Pending()); // loading is no change to write back
    const QSettings settings(m_strSettings, QSettings::IniFormat);
    // The mode is kept as a number, 2 for kOne. Giving the modes other numbers would change the
    // meaning of files already saved.
    EXPECT_EQ(settings.value(QStringLiteral("Queue/Repeat")).toInt(), 2);
}

TEST_F(QueueStoreTest, BurstsAreWrittenOnceAfterTheyEnd) {
    PlayQueue queue;
    QueueStore store(queue, m_strQueueFile, m_strSettings);
    queue.ReplaceAll({Entry(Song("a.mid"))});
    // The loop never returns to the event loop, so all 51 changes belong to one burst and the file
    // is still empty after it.
    for (int i = 0; i < 50; ++i)
        queue.Insert(queue.Size(), {Entry(Song("b.mid"))});
    EXPECT_TRUE(QueueBytes().isEmpty());
    // Keeps events running while it waits, which the store's delay depends on; a plain sleep would
    // stop them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store.Pending(); }, 5000));
    EXPECT_EQ(QueueBytes().count("/songs/b.mid\n"), 50);
}

// The end of a burst only hands the write over: a disk that is slow to flush holds up the
// writer's thread, while the window's events go on.
TEST_F(QueueStoreTest, ABurstIsWrittenOnTheWritersThreadWhileEventsGoOn) {
    std::mutex busyDisk;
    std::unique_lock hold(busyDisk);
    // Stands in for a slow disk: the job blocks the shared writer thread until the test lets go of
    // the mutex, and the store's write has to queue up behind it.
    FileWriteThread::Shared().Post([&busyDisk] { std::lock_guard wait(busyDisk); });
    PlayQueue queue;
    QueueStore store(queue, m_strQueueFile, m_strSettings);
    queue.ReplaceAll({Entry(Song("a.mid"))});
    // Long enough for the delay to pass and the write to be handed over. Pending must still be
    // true then, because it covers the write itself and not just the wait before it.
    QTest::qWait(QueueStore::kCoalesceMs + 200);
    EXPECT_TRUE(store.Pending());
    EXPECT_TRUE(QueueBytes().isEmpty());
    hold.unlock();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store.Pending(); }, 5000));
    EXPECT_EQ(QueueBytes().count("/songs/a.mid\n"), 1);
}

// The two containers live outside the writer's scope because its jobs use them until its
// destructor is done.
TEST(FileWriteThreadTest, JobsRunInOrderOnOneOtherThreadAndAreAllRunAtTheEnd) {
    std::vector<int> done;
    std::set<std::thread::id> threads;
    {
        FileWriteThread writer;
        for (int i = 0; i < 20; ++i)
            writer.Post([&, i] {
                // Some jobs are slower than their neighbours. With more than one thread, later
                // ones would overtake them and the order below would break.
                if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                done.push_back(i);
                threads.insert(std::this_thread::get_id());
            });
        // After this no job is running, so done can be read from this thread without a lock.
        writer.WaitIdle();
        EXPECT_EQ(done.size(), 20u);
        // Still asleep when the scope ends, so the destructor has to wait for it. Number 20 would
        // be absent if waiting jobs were thrown away.
        writer.Post([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done.push_back(20);
        });
    }
    ASSERT_EQ(done.size(), 21u);
    for (int i = 0; i <= 20; ++i)
        EXPECT_EQ(done[std::size_t(i)], i);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST_F(QueueStoreTest, MissingOrCorruptFileGivesAnEmptyQueue) {
    // The second one has the header and a usable path in front of bytes that are not UTF-8.
    // Nothing of it may be taken over: a damaged file gives no queue at all, not half of one.
    const QByteArray bad[] = {
        QByteArray(), QByteArray("#EXTM3U\n/x/a.mid\n\xFF\xFE garbage"),
        QByteArray("\x00\x01\x02 not a playlist", 20),
        QByteArray("songs/a.mid\n"), // not written by us: no header
    };
    for (const QByteArray& bytes : bad) {
        QDir().mkpath(QFileInfo(m_strQueueFile).absolutePath());
        QFile file(m_strQueueFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        PlayQueue queue;
        // Filled beforehand, so an empty queue afterwards shows that Load clears it and doesn't
        // just give up.
        queue.ReplaceAll({Entry("/old.mid")});
        QueueStore store(queue, m_strQueueFile, m_strSettings);
        store.Load();
        EXPECT_TRUE(queue.Empty()) << bytes.toStdString();
        EXPECT_EQ(queue.Current(), std::nullopt);
    }
    QFile::remove(m_strQueueFile);
    // The temporary object writes the setting as it is destroyed. Row 7 is kept there while the
    // list itself is gone, so Load has to cope with a current row beyond the end.
    QSettings(m_strSettings, QSettings::IniFormat).setValue(QStringLiteral("Queue/Current"), 7);
    PlayQueue queue;
    QueueStore store(queue, m_strQueueFile, m_strSettings);
    store.Load();
    EXPECT_TRUE(queue.Empty());
}

TEST_F(QueueStoreTest, DefaultFilesFollowTheUsersFolders) {
    // These stay set for the rest of the process. The other tests here are not affected, as they
    // pass their file names to the store.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("xdg-data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("xdg-config"))));
    EXPECT_EQ(QueueStore::DefaultQueueFile(),
              m_dir.filePath(QStringLiteral("xdg-data/Brasken/Tonvelo/queue.m3u8")));
    EXPECT_EQ(QueueStore::DefaultSettingsFile(),
              m_dir.filePath(QStringLiteral("xdg-config/Brasken/Tonvelo.ini")));
}

} // namespace

// Has its own main because the tests need a Qt application for timers and events. The organization
// and application names must be set before the tests run, since they are part of the default paths
// that are checked.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brasken"));
    QCoreApplication::setApplicationName(QStringLiteral("Tonvelo"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
