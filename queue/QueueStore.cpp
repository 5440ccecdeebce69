/*
 * Keeps a PlayQueue on disk between sessions: the songs as an M3U8 playlist, the current row,
 * Repeat and Shuffle as settings. QueueChanged and StateChanged only set a flag and start a timer.
 * When it fires, WriteInBackground copies what changed and posts it to the shared write thread,
 * while Flush writes at once on the caller's thread. Load fills the queue with both flags held
 * off.
 */
#include "QueueStore.h"

#include "FileWriteThread.h"
#include "M3uPlaylist.h"
#include "QueueSources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace {

// QSettings reads the slash as a group separator, so the keys share one section of the INI file.
QString Key(const char* name) {
    return QString::fromLatin1(QueueStore::kSection) + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

QueueStore::QueueStore(PlayQueue& queue, QString queueFile, QString settingsFile, QObject* parent)
    : QObject(parent), m_queue(queue), m_strQueueFile(std::move(queueFile)),
      m_strSettingsFile(std::move(settingsFile)) {
    // Each start() of a running timer begins the interval again, so a burst of changes ends in one
    // write, kCoalesceMs after the last of them.
    m_timerSave.setSingleShot(true);
    m_timerSave.setInterval(kCoalesceMs);
    connect(&m_timerSave, &QTimer::timeout, this, &QueueStore::WriteInBackground);
    m_queue.AddObserver(this);
}

QueueStore::~QueueStore() {
    // Flush reads the queue, so the queue must outlive the store. Flush also waits for the write
    // thread, whose posted work holds a pointer to this object.
    m_queue.RemoveObserver(this);
    Flush();
}

QString QueueStore::DefaultQueueFile() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') +
           QLatin1String(kQueueFileName);
}

QString QueueStore::DefaultSettingsFile() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
                     QCoreApplication::organizationName(), QCoreApplication::applicationName())
        .fileName();
}

void QueueStore::Load() {
    std::vector<QueueEntry> entries;
    QFile file(m_strQueueFile);
    // A missing file has size 0 and then fails to open, which leaves the list empty, as on a first
    // start.
    if (file.size() <= qint64(kMaxPlaylistBytes) && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // Only a whole file of our own making is read: a torn or foreign one gives an empty queue.
        if (bytes.startsWith("#EXTM3U\n") &&
            IsValidUtf8({bytes.constData(), std::size_t(bytes.size())})) {
            const std::string folder =
                QFile::encodeName(QFileInfo(m_strQueueFile).absolutePath()).toStdString();
            const M3uPlaylist playlist = ParseM3u({bytes.constData(), std::size_t(bytes.size())},
                                                  folder, M3uEncoding::kUtf8);
            for (const M3uEntry& kept : playlist.entries) {
                QueueEntry entry;
                entry.path = kept.path;
                entry.title = kept.title.empty() ? TitleFromPath(kept.path) : kept.title;
                entry.lengthMs = kept.lengthMs;
                struct stat info {};
                // A song that has gone stays as a broken entry; dropping it would shift the rows
                // below, and the saved current row would point at another song.
                if (::stat(entry.path.c_str(), &info) != 0)
                    entry.broken = std::generic_category().message(errno);
                entries.push_back(std::move(entry));
            }
        }
    }
    const QSettings settings(m_strSettingsFile, QSettings::IniFormat);
    // toInt gives 0 for a missing or unreadable value, which means the first row, Repeat Off and
    // Shuffle off.
    const int current = settings.value(Key("Current"), 0).toInt();
    const int repeat = settings.value(Key("Repeat"), 0).toInt();
    const bool shuffle = settings.value(Key("Shuffle"), 0).toInt() != 0;
    // The calls below notify observers, this store among them; the flag keeps a load from being
    // saved straight back.
    m_bLoading = true;
    // Shuffle is off until the current row is restored, so that SetShuffle at the end draws an
    // order starting from that song and not from row 0.
    m_queue.SetShuffle(false);
    m_queue.ReplaceAll(std::move(entries));
    // ReplaceAll has already made row 0 current, and a saved row beyond the end leaves it so.
    if (current > 0 && std::size_t(current) < m_queue.Size())
        m_queue.SetCurrent(std::size_t(current));
    m_queue.SetRepeat(repeat == 1   ? RepeatMode::kAll
                      : repeat == 2 ? RepeatMode::kOne
                                    : RepeatMode::kOff);
    m_queue.SetShuffle(shuffle);
    m_bLoading = false;
}

void QueueStore::QueueChanged() {
    if (m_bLoading) return;
    m_bQueueChanged = true;
    m_timerSave.start();
}

void QueueStore::StateChanged() {
    if (m_bLoading) return;
    m_bStateChanged = true;
    m_timerSave.start();
}

// Writes what is pending at once. The result speaks for the queue file only, and after a failure
// its flag stays set, so a later call tries again.
bool QueueStore::Flush() {
    m_timerSave.stop();
    // What the thread writes is older than what is written here.
    FileWriteThread::Shared().WaitIdle();
    bool written = true;
    if (m_bQueueChanged) {
        written = WriteQueueFile(m_strQueueFile, QueueText());
        m_bQueueChanged = !written;
    }
    if (m_bStateChanged) {
        WriteStateTo(m_strSettingsFile, CurrentState());
        m_bStateChanged = false;
    }
    return written;
}

void QueueStore::WriteInBackground() {
    if (!m_bQueueChanged && !m_bStateChanged) return;
    // Text and state are built here because the write thread must not read the queue while it
    // changes. An unset optional means nothing to write, which differs from the text of an empty
    // queue.
    std::optional<std::string> text;
    if (m_bQueueChanged) text = QueueText();
    std::optional<State> state;
    if (m_bStateChanged) state = CurrentState();
    // Cleared before posting, so that a change made while the thread is writing sets the flag
    // again and gets its own write.
    m_bQueueChanged = m_bStateChanged = false;
    ++m_nWritesUnderWay;
    // The lambda carries its own copies of the text, state and file names; this serves only to
    // address the callback.
    FileWriteThread::Shared().Post([this, text = std::move(text), state,
                                    strQueueFile = m_strQueueFile,
                                    strSettingsFile = m_strSettingsFile] {
        const bool written = !text || WriteQueueFile(strQueueFile, *text);
        if (state) WriteStateTo(strSettingsFile, *state);
        // The store waits for its writes before it goes, so this finds it.
        QMetaObject::invokeMethod(
            this,
            [this, written] {
                --m_nWritesUnderWay;
                // Tried again with the next change, as a write of the window's own.
                if (!written) m_bQueueChanged = true;
            },
            Qt::QueuedConnection);
    });
}

// Only path, title and length are kept. The reason a song is broken is not saved; Load checks each
// path afresh.
std::string QueueStore::QueueText() const {
    std::vector<M3uEntry> entries;
    entries.reserve(m_queue.Size());
    for (const QueueEntry& entry : m_queue.Entries())
        entries.push_back({entry.path, entry.title, entry.lengthMs});
    // Absolute paths: the user's data folder is no place to move songs along with.
    return WriteM3u8(entries, {});
}

// No current song is stored as 0, the same as the first row. The numbers of RepeatMode go out as
// they are and must match the 1 and 2 that Load tests for.
QueueStore::State QueueStore::CurrentState() const {
    const std::optional<std::size_t> current = m_queue.Current();
    return {current ? int(*current) : 0, int(m_queue.Repeat()), m_queue.Shuffle() ? 1 : 0};
}

bool QueueStore::WriteQueueFile(const QString& strFile, const std::string& text) {
    const QFileInfo info(strFile);
    if (!QDir().mkpath(info.absolutePath())) return false;
    // Written whole to a new file and renamed over the old one: a crash leaves one or the other.
    QSaveFile file(strFile);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The result needs no check here: QSaveFile remembers a failed write, and commit then returns
    // false and leaves the old file in place.
    file.write(text.data(), qint64(text.size()));
    return file.commit();
}

void QueueStore::WriteStateTo(const QString& strFile, const State& state) {
    // Uses a QSettings of its own, since this runs on the write thread as well as from Flush. Only
    // three keys are set, so other settings in the file remain.
    QSettings settings(strFile, QSettings::IniFormat);
    settings.setValue(Key("Current"), state.nCurrent);
    settings.setValue(Key("Repeat"), state.nRepeat);
    settings.setValue(Key("Shuffle"), state.nShuffle);
    // Writes the values out now instead of leaving it to the destructor.
    settings.sync();
}
