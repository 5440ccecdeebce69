// Writes files one after another on a thread of its own. A write that flushes to the disk
// (QSaveFile::commit, QSettings::sync) may wait a tenth of a second or more for a busy disk, and
// the window's thread must not.
//
// Threads: Post and WaitIdle from any thread; the jobs run on the writer's own thread, in the
// order they were posted.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class FileWriteThread {
public:
    FileWriteThread();
    // Runs what was posted, then ends.
    ~FileWriteThread();
    FileWriteThread(const FileWriteThread&) = delete;
    FileWriteThread& operator=(const FileWriteThread&) = delete;

    void Post(std::function<void()> job);
    // Returns once every job posted before has run.
    void WaitIdle();

    // The program's writer. What it was given is written before the application object goes,
    // while Qt's settings still work.
    static FileWriteThread& Shared();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvIdle;
    std::deque<std::function<void()>> m_jobs;
    bool m_bRunning = false; // a job is under way
    bool m_bEnding = false;
    std::thread m_thread;
};
