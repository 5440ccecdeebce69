// A clock and a timer that only move when a test advances them, so that anything driven by
// GetTickCount and TimeSetEvent runs exactly and at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Clock.h"
#include "Timer.h"

namespace platform {

// Takes the place of the system's clock and timer for its lifetime. Timer callbacks run on the
// thread that advances the clock, one at a time, each with the clock standing at its due time.
class VirtualTime final : public Clock, public TimerService {
public:
    explicit VirtualTime(std::uint32_t dwStart = 0);
    ~VirtualTime() override;
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    std::uint32_t Now() override;

    // Moves the clock dwMs forward. Every timer that falls due on the way fires, in the order of
    // due times (equal ones in the order they were set), including timers that the callbacks
    // themselves set within the span.
    void Advance(std::uint32_t dwMs);
    // Advances the clock to the next due time, firing what is due then; false when no timer is
    // pending (the clock stays).
    bool FireNext();
    std::size_t PendingCount();
    // Milliseconds until the next timer is due.
    std::optional<std::uint32_t> NextDueIn();

    std::uint32_t SetEvent(std::uint32_t uDelay, TimerProc pfnProc, std::uintptr_t dwUser) override;
    int KillEvent(std::uint32_t uTimerId) override;
    // Returns when no callback for dwUser runs on another thread. A pending timer of dwUser
    // would only fire if another thread advanced the clock; waiting for it here would hang,
    // so that is reported as a failure of the test (the process aborts).
    void WaitIdle(std::uintptr_t dwUser) override;

private:
    struct Entry {
        std::uint32_t uId;
        std::uint64_t qwDue; // in ms since the start, so ordering ignores the 32-bit wrap
        TimerProc pfnProc;
        std::uintptr_t dwUser;
    };

    // Fires the earliest timer due at or before qwLimit; false when there is none.
    bool FireOne(std::unique_lock<std::mutex>& lock, std::uint64_t qwLimit);

    std::mutex m_mutex;
    std::condition_variable m_cvIdle;
    std::uint32_t m_dwStart;
    std::uint64_t m_qwElapsed = 0;
    std::vector<Entry> m_Pending; // in the order they were set
    std::uint32_t m_uLastId = 0;
    std::vector<std::uintptr_t> m_Running; // users whose callback runs now (nested advances)
    int m_nAdvancing = 0;
};

} // namespace platform
