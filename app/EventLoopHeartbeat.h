// How late the window's thread gets to its events, for the soak: a 10 ms timer whose every
// firing writes the time and how much later than its period it came. Only when asked
// (TONVELO_HEARTBEAT names the file); the program otherwise runs no such timer.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class EventLoopHeartbeat : public QObject {
public:
    static constexpr int kPeriodMs = 10;

    // Writes to strPath, one line per firing: the steady clock's seconds (the clock of
    // CLOCK_MONOTONIC) and the milliseconds by which the gap since the previous firing
    // exceeded the period.
    explicit EventLoopHeartbeat(const std::string& strPath);
    ~EventLoopHeartbeat() override;
    EventLoopHeartbeat(const EventLoopHeartbeat&) = delete;
    EventLoopHeartbeat& operator=(const EventLoopHeartbeat&) = delete;

    // A running heartbeat when TONVELO_HEARTBEAT names a file that opens; null otherwise.
    static std::unique_ptr<EventLoopHeartbeat> FromEnvironment();

    bool Running() const { return m_pFile != nullptr; }

private:
    void Beat();

    QTimer m_timer;
    std::FILE* m_pFile = nullptr;
    std::int64_t m_qwLastNs = 0;
};
