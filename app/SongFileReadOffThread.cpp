#include "SongFileReadOffThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <system_error>
#include <thread>

namespace {
// Reads running on the window's thread, counted there only.
int g_nReadsRunning = 0;
} // namespace

int ReadSongFileOffThread(MidiFile& file, const std::filesystem::path& path,
                          const LibSMIDI::SongFileReader& read) {
    const auto readHere = [&] { return read ? read(file, path) : file.Load(path); };
    std::error_code error;
    const std::uintmax_t uBytes = std::filesystem::file_size(path, error);
    QCoreApplication* pApp = QCoreApplication::instance();
    // A read asked for while another one waits is done at once: the one waiting then finds the
    // holder as that read left it.
    if (error || uBytes < kSongReadOffThreadFromBytes || g_nReadsRunning > 0 || !pApp ||
        QThread::currentThread() != pApp->thread())
        return readHere();

    ++g_nReadsRunning;
    QEventLoop loop;
    std::atomic<int> nResult{1};
    std::thread reader([&] {
        nResult.store(readHere());
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Input is held, not dropped: a click made meanwhile arrives once the song is in.
    loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    // The loop also ends when the program quits; the file is the caller's until the read ends.
    reader.join();
    --g_nReadsRunning;
    return nResult.load();
}
