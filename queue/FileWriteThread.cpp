/*
 * Runs posted jobs in order on one worker thread. Post queues a job and wakes Run, which takes it
 * out under the lock and calls it with the lock released, so posting never waits for a write. The
 * destructor lets the queue drain before joining.
 */
#include "FileWriteThread.h"

#include <QCoreApplication>

FileWriteThread::FileWriteThread() : m_thread([this] { Run(); }) {}

FileWriteThread::~FileWriteThread() {
    {
        std::lock_guard lock(m_mutex);
        m_bEnding = true;
    }
    m_cvWork.notify_one();
    m_thread.join();
}

void FileWriteThread::Post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_cvWork.notify_one();
}

void FileWriteThread::WaitIdle() {
    std::unique_lock lock(m_mutex);
    // A running job has already left the queue, so an empty queue alone does not mean idle. A job
    // that called this would wait for itself.
    m_cvIdle.wait(lock, [this] { return m_jobs.empty() && !m_bRunning; });
}

void FileWriteThread::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cvWork.wait(lock, [this] { return !m_jobs.empty() || m_bEnding; });
        if (m_jobs.empty()) return; // ending, and all written
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_bRunning = true;
        lock.unlock();
        job();
        lock.lock();
        m_bRunning = false;
        if (m_jobs.empty()) m_cvIdle.notify_all();
    }
}

FileWriteThread& FileWriteThread::Shared() {
    static FileWriteThread s_writer;
    static const bool s_bDrainedAtQuit = [] {
        // Runs in the application object's destructor: after it, settings may no longer be
        // written.
        qAddPostRoutine([] { Shared().WaitIdle(); });
        return true;
    }();
    static_cast<void>(s_bDrainedAtQuit);
    return s_writer;
}
