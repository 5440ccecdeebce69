// Lengths read off the window's thread: set by id on the right song however the rows moved,
// broken songs told with a reason, nothing read twice, and a clean stop with reads in flight.
#include "SongLengthReader.h"
#include "PlaylistTestFiles.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

constexpr int kWaitMs = 10'000;

bool WaitIdle(const SongLengthReader& reader) {
    return QTest::qWaitFor([&] { return reader.Idle(); }, kWaitMs);
}

class SongLengthReaderTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    PlayQueue m_queue;
};

TEST_F(SongLengthReaderTest, FillsInLengthsAndMarksSongsThatDoNotOpen) {
    const std::string missing = QFile::encodeName(m_dir.filePath("gone.mid")).toStdString();
    m_queue.ReplaceAll({
        Entry(WriteFile(m_dir, "a.mid", SongOfLength(2500))),
        Entry(WriteFile(m_dir, "text.mid", Bytes{'h', 'e', 'l', 'l', 'o'})), Entry(missing),
        Entry(WriteFile(m_dir, "b.mid", SongOfLength(3'723'000))),
        Entry(QFile::encodeName(m_dir.path()).toStdString()), // a folder
    });
    SongLengthReader reader(m_queue);
    ASSERT_TRUE(WaitIdle(reader));
    EXPECT_EQ(m_queue.At(0).lengthMs, 2500);
    EXPECT_FALSE(m_queue.At(0).IsBroken());
    EXPECT_EQ(m_queue.At(1).broken, "Can't open file. Not a Standard MIDI File.");
    EXPECT_EQ(m_queue.At(2).broken, "Can't open file. No such file or directory.");
    EXPECT_EQ(m_queue.At(3).lengthMs, 3'723'000);
    EXPECT_EQ(m_queue.At(4).broken, "Can't open file. Is a directory.");
}

TEST_F(SongLengthReaderTest, SongsAddedLaterAreReadAndKnownLengthsAreLeftAlone) {
    SongLengthReader reader(m_queue);
    // A length a playlist gave is taken as it is: this file is not even a song.
    const std::string text = WriteFile(m_dir, "text.mid", Bytes{'x'});
    m_queue.ReplaceAll({Entry(text, 42'000)});
    m_queue.Insert(0, {Entry(WriteFile(m_dir, "a.mid", SongOfLength(1000)))});
    m_queue.Insert(2, {Entry(WriteFile(m_dir, "b.mid", SongOfLength(7000)))});
    ASSERT_TRUE(WaitIdle(reader));
    EXPECT_EQ(m_queue.At(0).lengthMs, 1000);
    EXPECT_EQ(m_queue.At(1).lengthMs, 42'000);
    EXPECT_FALSE(m_queue.At(1).IsBroken());
    EXPECT_EQ(m_queue.At(2).lengthMs, 7000);
}

TEST_F(SongLengthReaderTest, ResultsFindTheirSongByIdWhileRowsMoveAndGo) {
    std::vector<QueueEntry> entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back(Entry(WriteFile(m_dir, QStringLiteral("s%1.mid").arg(i),
                                          SongOfLength(1000 * std::uint32_t(i + 1)))));
    m_queue.ReplaceAll(std::move(entries));
    SongLengthReader reader(m_queue);
    // While the first batches are read: the order turns round and every third song goes.
    for (std::size_t i = 0; i < m_queue.Size(); ++i)
        m_queue.Move({m_queue.Size() - 1}, i);
    std::vector<std::size_t> gone;
    for (std::size_t row = 0; row < m_queue.Size(); row += 3)
        gone.push_back(row);
    m_queue.Remove(gone);
    ASSERT_TRUE(WaitIdle(reader));
    ASSERT_EQ(m_queue.Size(), 26u);
    for (const QueueEntry& entry : m_queue.Entries()) {
        // s<i>.mid is i + 1 seconds long.
        const int i = std::stoi(entry.title.substr(1));
        EXPECT_EQ(entry.lengthMs, 1000 * (i + 1)) << entry.title;
    }
}

TEST_F(SongLengthReaderTest, EachSongIsReadOnce) {
    const std::string path = WriteFile(m_dir, "a.mid", SongOfLength(1000));
    m_queue.ReplaceAll({Entry(path)});
    SongLengthReader reader(m_queue);
    ASSERT_TRUE(WaitIdle(reader));
    ASSERT_EQ(m_queue.At(0).lengthMs, 1000);
    // The song is made unknown again and the file changed: a second read would see 9 s.
    WriteFile(m_dir, "a.mid", SongOfLength(9000));
    m_queue.SetLength(0, -1);
    m_queue.Insert(1, {Entry(WriteFile(m_dir, "b.mid", SongOfLength(2000)))});
    ASSERT_TRUE(WaitIdle(reader));
    EXPECT_EQ(m_queue.At(0).lengthMs, -1);
    EXPECT_EQ(m_queue.At(1).lengthMs, 2000);
}

TEST_F(SongLengthReaderTest, GoesCleanlyWithReadsInFlightAndLeavesTheQueueAlone) {
    std::vector<QueueEntry> entries;
    const std::string path = WriteFile(m_dir, "a.mid", SongOfLength(1000));
    for (int i = 0; i < 500; ++i)
        entries.push_back(Entry(path));
    m_queue.ReplaceAll(std::move(entries));
    {
        SongLengthReader reader(m_queue);
        // Some batches done and their results posted back, more in flight or waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QTest::qWait(50); // results posted to the gone reader must not land
    std::size_t known = 0;
    for (const QueueEntry& entry : m_queue.Entries())
        known += entry.lengthMs >= 0;
    EXPECT_LT(known, 500u) << "the reader stopped before it was done";
    m_queue.Clear();
    m_queue.ReplaceAll({Entry(path)}); // no reader watches any more
    EXPECT_EQ(m_queue.At(0).lengthMs, -1);
}

} // namespace
