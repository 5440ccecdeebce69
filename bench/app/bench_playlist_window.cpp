// A 1,000-song queue shown in the playlist window: the time from PlayQueue::ReplaceAll until the
// list has all its rows and has painted, and the longest stall of the window's event loop while
// the song lengths are read (a 10 ms timer's lateness). The peer is the same queue with every
// length already known, as a playlist with #EXTINF lines gives it, so nothing is read.
//
//   bench_playlist_window [--songs N] [--runs N] [--notes N]
#include "PlaylistModel.h"
#include "PlaylistWindow.h"
#include "SongLengthReader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutVarLen(Bytes& out, std::uint32_t value) {
    std::uint8_t buffer[5];
    int n = 0;
    buffer[n++] = value & 0x7F;
    while (value >>= 7)
        buffer[n++] = std::uint8_t(0x80 | (value & 0x7F));
    while (n > 0)
        out.push_back(buffer[--n]);
}

void PutBe32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// A format 0 song of `notes` eighth notes at 120 beats per minute, a few kilobytes.
Bytes SmallSong(int notes, int seed) {
    Bytes events = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xC0, std::uint8_t(seed % 128)};
    for (int i = 0; i < notes; ++i) {
        const std::uint8_t key = std::uint8_t(48 + (i * 7 + seed) % 36);
        PutVarLen(events, 0);
        events.insert(events.end(), {0x90, key, 90});
        PutVarLen(events, 240);
        events.insert(events.end(), {0x80, key, 0});
    }
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    PutBe32(out, std::uint32_t(events.size()));
    out.insert(out.end(), events.begin(), events.end());
    return out;
}

struct RunResult {
    double fillMs = 0;       // ReplaceAll to all rows in the model and a paint of the list
    double allLengthsMs = 0; // ReplaceAll to the last length set (0 when none was read)
    double maxStallMs = 0;   // longest lateness of a 10 ms timer meanwhile
};

// Times the end of the list's first paint that shows rows: the paint is delivered from within
// the filter, so that the clock is read once it is done.
class PaintWatch : public QObject {
public:
    PaintWatch(const QElapsedTimer& clock, const QAbstractItemModel& model)
        : m_clock(clock), m_model(model) {}
    double m_dPaintedMs = -1;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_dPaintedMs >= 0 || m_model.rowCount() == 0)
            return false;
        watched->removeEventFilter(this);
        QApplication::sendEvent(watched, event);
        m_dPaintedMs = m_clock.nsecsElapsed() / 1e6;
        return true;
    }

private:
    const QElapsedTimer& m_clock;
    const QAbstractItemModel& m_model;
};

RunResult RunOnce(const std::vector<QueueEntry>& entries) {
    QWidget owner;
    PlayQueue queue;
    QTemporaryDir settings;
    PlaylistWindow window(queue, &owner, settings.filePath("bench.ini"));
    window.resize(480, 600);
    window.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    RunResult result;
    QElapsedTimer clock;
    PaintWatch watch(clock, window.Model());
    window.View().viewport()->installEventFilter(&watch);
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    qint64 lastTickNs = 0;
    bool filled = false;
    qint64 quietSinceNs = -1;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        result.maxStallMs = std::max(result.maxStallMs, (now - lastTickNs) / 1e6 - 10.0);
        lastTickNs = now;
        if (!filled && watch.m_dPaintedMs >= 0 &&
            window.Model().rowCount() == int(entries.size())) {
            filled = true;
            result.fillMs = watch.m_dPaintedMs;
        }
        // Done once filled, every length read and a further 100 ms watched.
        if (filled && window.LengthReader().Idle()) {
            if (quietSinceNs < 0) quietSinceNs = now;
            if (now - quietSinceNs > 100'000'000) loop.quit();
        }
    });
    QObject::connect(&window.Model(), &QAbstractItemModel::dataChanged,
                     [&] { result.allLengthsMs = clock.nsecsElapsed() / 1e6; });

    clock.start();
    queue.ReplaceAll(entries);
    tick.start();
    lastTickNs = clock.nsecsElapsed();
    // Events already due run first: the rows and their paint may come before the first tick.
    loop.exec();
    for (const QueueEntry& entry : queue.Entries())
        if (entry.lengthMs < 0 || entry.IsBroken()) {
            std::fprintf(stderr, "a length was not read: %s\n", entry.path.c_str());
            std::exit(1);
        }
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int songs = 1000, runs = 7, notes = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--songs")) songs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--notes")) notes = std::atoi(argv[i + 1]);
    }
    QTemporaryDir dir;
    std::vector<QueueEntry> unknown, known;
    std::size_t bytes = 0;
    for (int i = 0; i < songs; ++i) {
        const QString path = dir.filePath(QStringLiteral("song %1.mid").arg(i, 4, 10, QChar('0')));
        const Bytes song = SmallSong(notes, i);
        bytes += song.size();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(song.data()), qint64(song.size())) !=
                qint64(song.size()))
            return 1;
        QueueEntry entry;
        entry.path = QFile::encodeName(path).toStdString();
        entry.title = QFileInfo(path).fileName().toStdString();
        unknown.push_back(entry);
        entry.lengthMs = std::int64_t(notes) * 250;
        known.push_back(entry);
    }
    std::printf("%d songs of %d notes (%zu bytes in all), %d runs each, alternating\n", songs,
                notes, bytes, runs);

    std::vector<double> fill[2], stall[2], lengths;
    for (int run = 0; run < runs; ++run)
        for (int mode = 0; mode < 2; ++mode) {
            const RunResult r = RunOnce(mode == 0 ? unknown : known);
            fill[mode].push_back(r.fillMs);
            stall[mode].push_back(r.maxStallMs);
            if (mode == 0) lengths.push_back(r.allLengthsMs);
        }
    const char* names[2] = {"lengths read", "lengths known (peer)"};
    std::printf("%-22s %14s %14s %16s %16s\n", "", "fill median", "fill max", "stall median",
                "stall max");
    for (int mode = 0; mode < 2; ++mode)
        std::printf("%-22s %11.1f ms %11.1f ms %13.1f ms %13.1f ms\n", names[mode],
                    Median(fill[mode]), *std::max_element(fill[mode].begin(), fill[mode].end()),
                    Median(stall[mode]), *std::max_element(stall[mode].begin(), stall[mode].end()));
    std::printf("all %d lengths read: median %.1f ms, max %.1f ms\n", songs, Median(lengths),
                *std::max_element(lengths.begin(), lengths.end()));
    std::printf("ratios (read / peer, medians): fill %.2f, stall %.2f\n",
                Median(fill[0]) / Median(fill[1]), Median(stall[0]) / Median(stall[1]));
    return 0;
}
