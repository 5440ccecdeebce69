// A clock and timer for timing one tick alone: the benchmark moves the clock and fires the
// pending one-shot itself, so that the time measured around the callback is the tick's own,
// with none of a timer service's bookkeeping around it.
#pragma once

#include <cstdint>

#include "Clock.h"
#include "ServiceOverrides.h"
#include "Timer.h"

class StepTime final : public platform::Clock, public platform::TimerService {
public:
    explicit StepTime(std::uint32_t dwStart) : m_dwNow(dwStart) {
        platform::OverrideClock(this);
        platform::OverrideTimerService(this);
    }
    ~StepTime() override {
        platform::OverrideTimerService(nullptr);
        platform::OverrideClock(nullptr);
    }
    StepTime(const StepTime&) = delete;
    StepTime& operator=(const StepTime&) = delete;

    std::uint32_t Now() override { return m_dwNow; }

    // The sequencer keeps one one-shot pending at a time; a second one replaces the first.
    std::uint32_t SetEvent(std::uint32_t uDelay, platform::TimerProc pfnProc,
                           std::uintptr_t dwUser) override {
        if (!pfnProc) return 0;
        m_Pending = {++m_uLastId, m_dwNow + uDelay, pfnProc, dwUser};
        return m_uLastId;
    }
    int KillEvent(std::uint32_t uTimerId) override {
        if (!m_Pending.pfnProc || m_Pending.uId != uTimerId) return 1;
        m_Pending = {};
        return 0;
    }
    void WaitIdle(std::uintptr_t) override {} // callbacks only ever run inside Fire

    bool Pending() const { return m_Pending.pfnProc != nullptr; }

    // Moves the clock to the pending timer's due time and takes the timer off; call the
    // returned entry's Run to fire it.
    struct Entry {
        std::uint32_t uId = 0;
        std::uint32_t dwDue = 0;
        platform::TimerProc pfnProc = nullptr;
        std::uintptr_t dwUser = 0;
        void Run() const { pfnProc(uId, 0, dwUser, 0, 0); }
    };
    Entry TakeDue() {
        const Entry entry = m_Pending;
        m_Pending = {};
        m_dwNow = entry.dwDue;
        return entry;
    }

private:
    std::uint32_t m_dwNow;
    std::uint32_t m_uLastId = 0;
    Entry m_Pending;
};
