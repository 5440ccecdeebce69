// Reads the length of each queued song whose length is not known yet, off the window's thread,
// a few files at a time, and sets it on the queue on the window's thread; a song that does not
// load is marked broken with the reason. Each entry is read once: a song whose length a playlist
// gave, or that was read before, is left alone.
#pragma once

#include "PlayQueue.h"

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// What reading one song gave: its length in milliseconds, or why it does not open.
struct SongLengthResult {
    std::uint64_t id = 0;
    std::int64_t lengthMs = -1;
    std::string broken; // empty when it loaded
};

// Loads the file as the player would; blocking, for a worker thread.
SongLengthResult ReadSongLength(std::uint64_t id, const std::string& path);

class SongLengthReader : public QObject, public PlayQueueObserver {
    Q_OBJECT
public:
    // Files read by one task before its results come back together.
    static constexpr std::size_t kBatchFiles = 8;
    // Tasks in flight at once, each on a thread of the reader's own pool: a long queue is read a
    // few files at a time rather than with every thread the machine has.
    static constexpr int kMaxTasks = 2;

    // Watches queue from now on and starts on the songs already in it; it must go before the
    // queue does. Stopping waits only for the files being read at that moment.
    explicit SongLengthReader(PlayQueue& queue, QObject* parent = nullptr);
    ~SongLengthReader() override;

    // No song waits to be read and no read is in flight.
    bool Idle() const { return m_waiting.empty() && m_nTasks == 0; }

    void OnAfterReset() override;
    void OnBeforeInsert(std::size_t row, std::size_t count) override;
    void OnAfterInsert() override;

signals:
    // Everything known has been read (also when there was nothing to read).
    void idle();

private:
    void EnqueueRows(std::size_t first, std::size_t count);
    void StartTasks();
    void Apply(const std::vector<SongLengthResult>& results);

    PlayQueue& m_queue;
    // Ids waiting to be read, in queue order as they came; removed songs are skipped at start.
    std::deque<std::uint64_t> m_waiting;
    // Every id handed to a task: never read twice.
    std::unordered_set<std::uint64_t> m_setRead;
    int m_nTasks = 0;
    std::size_t m_nInsertRow = 0, m_nInsertCount = 0;
    // Set when the reader goes: tasks still queued return without reading.
    std::shared_ptr<std::atomic<bool>> m_pbStopping = std::make_shared<std::atomic<bool>>(false);
    QThreadPool m_pool;
};
