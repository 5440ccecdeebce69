// A large song is read on a thread of its own while the window's timers and posted events go
// on; small songs, and a read asked for during another, are read where they are asked for.
#include "SongFileReadOffThread.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../midi/MidiBytes.h"

namespace {

Bytes LargeSong() {
    const Bytes note = Cat({Event(10, {0x90, 60, 100}), Event(10, {0x80, 60, 0})});
    Bytes events;
    while (events.size() < kSongReadOffThreadFromBytes)
        events.insert(events.end(), note.begin(), note.end());
    return Cat({Header(0, 1, 480), TrackWithEnd(events)});
}

// Holds a read until the test lets it go; a read that is never let go fails after a bound.
class ReadGate {
public:
    void Open() {
        const std::lock_guard lock(m_mutex);
        m_bOpen = true;
        m_opened.notify_all();
    }
    bool WaitOpen() {
        std::unique_lock lock(m_mutex);
        return m_opened.wait_for(lock, std::chrono::seconds(5), [this] { return m_bOpen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_bOpen = false;
};

TEST(SongFileReadOffThread, ALargeSongIsReadAwayWhileTimersRun) {
    const TempMidiFile song(LargeSong());
    ReadGate gate;
    int nTimerRuns = 0;
    QTimer timer;
    // The read goes on until the window's timer has run a few times.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++nTimerRuns == 3) gate.Open();
    });
    timer.start(1);
    std::thread::id reader;
    MidiFile file;
    const int nResult =
        ReadSongFileOffThread(file, song.Path(), [&](MidiFile& f, const std::filesystem::path& p) {
            reader = std::this_thread::get_id();
            return gate.WaitOpen() ? f.Load(p) : 1;
        });
    EXPECT_EQ(nResult, 0);
    EXPECT_NE(reader, std::this_thread::get_id());
    EXPECT_GE(nTimerRuns, 3);
    EXPECT_GT(file.TrackAt(0)->m_ShortEvents.Count(), 30000);
}

TEST(SongFileReadOffThread, SmallSongsAndAReadDuringAnotherAreReadInPlace) {
    const TempMidiFile small(Cat({Header(0, 1, 480), TrackWithEnd(Event(0, {0x90, 60, 100}))}));
    const TempMidiFile large(LargeSong());
    const std::thread::id here = std::this_thread::get_id();
    const auto readOn = [](std::thread::id& thread) {
        return [&thread](MidiFile& f, const std::filesystem::path& p) {
            thread = std::this_thread::get_id();
            return f.Load(p);
        };
    };

    std::thread::id smallReader;
    MidiFile smallFile;
    EXPECT_EQ(ReadSongFileOffThread(smallFile, small.Path(), readOn(smallReader)), 0);
    EXPECT_EQ(smallReader, here);

    ReadGate gate;
    std::thread::id innerReader;
    int nInner = -1;
    MidiFile inner;
    QTimer::singleShot(0, [&] {
        nInner = ReadSongFileOffThread(inner, large.Path(), readOn(innerReader));
        gate.Open();
    });
    MidiFile outer;
    EXPECT_EQ(ReadSongFileOffThread(outer, large.Path(),
                                    [&](MidiFile& f, const std::filesystem::path& p) {
                                        return gate.WaitOpen() ? f.Load(p) : 1;
                                    }),
              0);
    EXPECT_EQ(nInner, 0);
    EXPECT_EQ(innerReader, here);
}

} // namespace
