// Songs and queue entries for the playlist tests: small MIDI files written to a folder of the
// test's own.
#pragma once

#include "../midi/MidiBytes.h"
#include "PlayQueue.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

// One note held for lengthMs: at division 1000 and one quarter note a second a tick is a
// millisecond.
inline Bytes SongOfLength(std::uint32_t lengthMs) {
    return Cat(
        {Header(0, 1, 1000), TrackWithEnd(Cat({TempoEvent(0, 1'000'000), Event(0, {0x90, 60, 100}),
                                               Event(lengthMs, {0x80, 60, 0})}))});
}

inline std::string WriteFile(const QTemporaryDir& dir, const QString& name, const Bytes& bytes) {
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return QFile::encodeName(path).toStdString();
}

inline QueueEntry Entry(std::string path, std::int64_t lengthMs = -1, std::string broken = {}) {
    QueueEntry entry;
    entry.path = std::move(path);
    entry.title = entry.path.substr(entry.path.find_last_of('/') + 1);
    entry.lengthMs = lengthMs;
    entry.broken = std::move(broken);
    return entry;
}

// Entries /songs/<name>.mid with lengths unknown, named in order.
inline std::vector<QueueEntry> Entries(std::initializer_list<const char*> names) {
    std::vector<QueueEntry> entries;
    for (const char* name : names)
        entries.push_back(Entry(std::string("/songs/") + name + ".mid", 60'000));
    return entries;
}

inline std::vector<std::string> Titles(const PlayQueue& queue) {
    std::vector<std::string> titles;
    for (const QueueEntry& entry : queue.Entries())
        titles.push_back(entry.title);
    return titles;
}
