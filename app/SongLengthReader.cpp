/*
 * Finds the playing time of queued songs by loading each file on a pool thread. Ids of songs
 * without a length wait in a deque; StartTasks hands them out in batches, and each task posts its
 * results back to Apply, which writes them to the queue and calls StartTasks again. The
 * bookkeeping stays on the reader's own thread and needs no lock; tasks get copies of ids and
 * paths and share just the stop flag.
 */
#include "SongLengthReader.h"

#include "MidiFile.h"
#include "OpenFailures.h"

#include <QMetaObject>

SongLengthResult ReadSongLength(std::uint64_t id, const std::string& path) {
    SongLengthResult result;
    result.id = id;
    MidiFile file;
    if (file.Load(path) != 0) {
        result.broken = "Can't open file. " + FileOpenFailureReason(path);
        return result;
    }
    result.lengthMs = std::int64_t(file.m_dwSongTime);
    return result;
}

SongLengthReader::SongLengthReader(PlayQueue& queue, QObject* parent)
    : QObject(parent), m_queue(queue) {
    m_pool.setMaxThreadCount(kMaxTasks);
    m_queue.AddObserver(this);
    EnqueueRows(0, m_queue.Size());
    StartTasks();
}

SongLengthReader::~SongLengthReader() {
    // Unregistering comes first so that no queue change starts new tasks; the flag then ends
    // running batches between two files, while clear() drops those not yet started.
    m_queue.RemoveObserver(this);
    m_pbStopping->store(true);
    m_pool.clear();
    // Results posted back to this object die with it; the reads in flight are waited for so
    // that no task outlives the pool.
    m_pool.waitForDone();
}

void SongLengthReader::OnAfterReset() {
    m_waiting.clear();
    EnqueueRows(0, m_queue.Size());
    StartTasks();
}

void SongLengthReader::OnBeforeInsert(std::size_t row, std::size_t count) {
    // OnAfterInsert gets no arguments, so the range is kept here until the rows exist.
    m_nInsertRow = row;
    m_nInsertCount = count;
}

void SongLengthReader::OnAfterInsert() {
    EnqueueRows(m_nInsertRow, m_nInsertCount);
    StartTasks();
}

void SongLengthReader::EnqueueRows(std::size_t first, std::size_t count) {
    const std::size_t end = std::min(first + count, m_queue.Size());
    for (std::size_t row = first; row < end; ++row) {
        const QueueEntry& entry = m_queue.At(row);
        if (entry.lengthMs < 0 && !entry.IsBroken() && !m_setRead.contains(entry.id))
            m_waiting.push_back(entry.id);
    }
}

void SongLengthReader::StartTasks() {
    // With 20 songs waiting, two tasks take 8 each and the last 4 wait until Apply frees a slot.
    while (m_nTasks < kMaxTasks) {
        std::vector<std::pair<std::uint64_t, std::string>> batch;
        while (batch.size() < kBatchFiles && !m_waiting.empty()) {
            const std::uint64_t id = m_waiting.front();
            m_waiting.pop_front();
            const auto row = m_queue.RowOfId(id);
            // An id can wait twice, as EnqueueRows checks only ids already handed out; the failed
            // insert drops the second.
            if (!row || !m_setRead.insert(id).second) continue;
            const QueueEntry& entry = m_queue.At(*row);
            if (entry.lengthMs >= 0 || entry.IsBroken()) continue;
            batch.emplace_back(id, entry.path);
        }
        if (batch.empty()) break;
        ++m_nTasks;
        m_pool.start([this, batch = std::move(batch), stopping = m_pbStopping] {
            std::vector<SongLengthResult> results;
            results.reserve(batch.size());
            for (const auto& [id, path] : batch) {
                if (stopping->load()) return;
                results.push_back(ReadSongLength(id, path));
            }
            // Queued to this object: dropped unread if it is gone by then.
            QMetaObject::invokeMethod(
                this, [this, results = std::move(results)] { Apply(results); },
                Qt::QueuedConnection);
        });
    }
    // With nothing to read this fires inside the constructor, before a caller can connect; Idle()
    // tells the same afterwards.
    if (Idle()) emit idle();
}

void SongLengthReader::Apply(const std::vector<SongLengthResult>& results) {
    // Freed before StartTasks below, which counts the slots in use.
    --m_nTasks;
    for (const SongLengthResult& result : results) {
        // Rows move while files are read: the id finds the song, or tells that it is gone.
        const auto row = m_queue.RowOfId(result.id);
        if (!row) continue;
        const QueueEntry& entry = m_queue.At(*row);
        if (entry.IsBroken() || entry.lengthMs >= 0) continue;
        if (result.broken.empty())
            m_queue.SetLength(*row, result.lengthMs);
        else
            m_queue.MarkBroken(*row, result.broken);
    }
    StartTasks();
}
