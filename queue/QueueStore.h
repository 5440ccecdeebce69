// Keeps the play queue across runs: the entries as an M3U8 file (by default queue.m3u8 in the
// user's data folder), the current song, Repeat and Shuffle as keys of [Queue] in the settings
// file. Every change is written, a burst of changes at once on the program's file-writing
// thread, and what is pending at the end is written when the store goes.
#pragma once

#include "PlayQueue.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <string>
#include <vector>

class QueueStore : public QObject, public PlayQueueObserver {
    Q_OBJECT
public:
    static constexpr char kSection[] = "Queue";
    static constexpr char kQueueFileName[] = "queue.m3u8";
    // How long a burst of changes may last before it is written.
    static constexpr int kCoalesceMs = 250;

    // Watches queue from now on; queue must outlive the store.
    QueueStore(PlayQueue& queue, QString queueFile, QString settingsFile,
               QObject* parent = nullptr);
    ~QueueStore() override;

    // QStandardPaths::AppDataLocation + "/queue.m3u8".
    static QString DefaultQueueFile();
    // The INI file of the program's other settings: [Option] and [Queue] share it.
    static QString DefaultSettingsFile();

    // Replaces the queue with the one kept, and restores the current song, Repeat and Shuffle.
    // A missing or corrupt file gives an empty queue; a kept song that is gone is marked broken.
    // Files named on the command line replace it afterwards (PlayQueue::ReplaceAll), which is
    // then written as any other change.
    void Load();
    // Writes what changed now, after what is being written; false when the queue file could not
    // be written.
    bool Flush();
    // Something changed that is not on the disk yet.
    bool Pending() const { return m_bQueueChanged || m_bStateChanged || m_nWritesUnderWay > 0; }

    void OnAfterReset() override { QueueChanged(); }
    void OnAfterInsert() override { QueueChanged(); }
    void OnAfterRemove() override { QueueChanged(); }
    void OnAfterMove() override { QueueChanged(); }
    void OnEntryChanged(std::size_t) override { QueueChanged(); }
    void OnCurrentChanged(std::optional<std::size_t>) override { StateChanged(); }
    void OnModesChanged() override { StateChanged(); }

private:
    struct State {
        int nCurrent, nRepeat, nShuffle;
    };
    void QueueChanged();
    void StateChanged();
    // The end of a burst: what changed goes to the file-writing thread.
    void WriteInBackground();
    std::string QueueText() const;
    State CurrentState() const;
    static bool WriteQueueFile(const QString& strFile, const std::string& text);
    static void WriteStateTo(const QString& strFile, const State& state);

    PlayQueue& m_queue;
    QString m_strQueueFile;
    QString m_strSettingsFile;
    QTimer m_timerSave;
    bool m_bQueueChanged = false;
    bool m_bStateChanged = false;
    bool m_bLoading = false;
    int m_nWritesUnderWay = 0;
};
