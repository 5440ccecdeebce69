#include "Timer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ServiceOverrides.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One thread sleeps until the earliest pending timer is due and runs its callback. A single
// thread keeps the callbacks of one user value from ever overlapping, as a re-arming sequencer
// tick relies on.
class SystemTimer final : public TimerService {
public:
    ~SystemTimer() override {
        {
            std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_cvWake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    std::uint32_t SetEvent(std::uint32_t uDelay, TimerProc pfnProc,
                           std::uintptr_t dwUser) override {
        if (!pfnProc) return 0;
        const auto due = SteadyClock::now() + std::chrono::milliseconds(uDelay);
        std::uint32_t uId;
        {
            std::lock_guard lock(m_mutex);
            if (m_bStop) return 0;
            if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
            if (++m_uLastId == 0) ++m_uLastId;
            uId = m_uLastId;
            m_Pending.push_back({uId, due, pfnProc, dwUser});
        }
        m_cvWake.notify_one();
        return uId;
    }

    int KillEvent(std::uint32_t uTimerId) override {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_Pending.begin(), m_Pending.end(),
                               [uTimerId](const Entry& e) { return e.uId == uTimerId; });
        if (it == m_Pending.end()) return 1;
        m_Pending.erase(it);
        m_cvIdle.notify_all();
        return 0;
    }

    void WaitIdle(std::uintptr_t dwUser) override {
        std::unique_lock lock(m_mutex);
        // The timer thread itself could only wait for itself.
        if (std::this_thread::get_id() == m_thread.get_id()) return;
        m_cvIdle.wait(lock, [&] {
            return !(m_bRunning && m_dwRunningUser == dwUser) &&
                   std::none_of(m_Pending.begin(), m_Pending.end(),
                                [dwUser](const Entry& e) { return e.dwUser == dwUser; });
        });
    }

private:
    struct Entry {
        std::uint32_t uId;
        SteadyClock::time_point due;
        TimerProc pfnProc;
        std::uintptr_t dwUser;
    };

    void Run() {
        // Wake up on time rather than up to the default 50 us late, and ahead of ordinary
        // threads where the system allows real-time scheduling (it is no error when not).
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        sched_param param{};
        param.sched_priority = 1;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        std::unique_lock lock(m_mutex);
        while (!m_bStop) {
            if (m_Pending.empty()) {
                m_cvWake.wait(lock);
                continue;
            }
            // Earliest due first; among equal due times the one set first.
            auto next =
                std::min_element(m_Pending.begin(), m_Pending.end(),
                                 [](const Entry& a, const Entry& b) { return a.due < b.due; });
            if (const auto due = next->due; SteadyClock::now() < due) {
                m_cvWake.wait_until(lock, due);
                continue;
            }
            const Entry entry = *next;
            m_Pending.erase(next);
            m_bRunning = true;
            m_dwRunningUser = entry.dwUser;
            lock.unlock();
            entry.pfnProc(entry.uId, 0, entry.dwUser, 0, 0);
            lock.lock();
            m_bRunning = false;
            m_cvIdle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cvWake;
    std::condition_variable m_cvIdle;
    std::vector<Entry> m_Pending; // in the order they were set
    std::uint32_t m_uLastId = 0;
    bool m_bRunning = false;
    std::uintptr_t m_dwRunningUser = 0;
    bool m_bStop = false;
    std::thread m_thread;
};

SystemTimer& TheSystemTimer() {
    static SystemTimer timer;
    return timer;
}

std::atomic<TimerService*> g_pTimer{nullptr};

TimerService& CurrentTimer() {
    if (TimerService* pTimer = g_pTimer.load(std::memory_order_acquire)) return *pTimer;
    return TheSystemTimer();
}

} // namespace

std::uint32_t TimeSetEvent(std::uint32_t uDelay, std::uint32_t /*uResolution*/, TimerProc pfnProc,
                           std::uintptr_t dwUser) {
    return CurrentTimer().SetEvent(uDelay, pfnProc, dwUser);
}

int TimeKillEvent(std::uint32_t uTimerId) {
    return CurrentTimer().KillEvent(uTimerId);
}

void TimeWaitIdle(std::uintptr_t dwUser) {
    CurrentTimer().WaitIdle(dwUser);
}

void OverrideTimerService(TimerService* pTimer) {
    g_pTimer.store(pTimer, std::memory_order_release);
}

} // namespace platform
