// One-shot timers whose callbacks run on the timer's own thread.
#pragma once

#include <cstdint>

namespace platform {

// Called once when the timer is due, on the timer thread, with the id TimeSetEvent returned and
// the user value given to it; uMsg, dw1 and dw2 are always 0.
using TimerProc = void (*)(std::uint32_t uTimerId, std::uint32_t uMsg, std::uintptr_t dwUser,
                           std::uintptr_t dw1, std::uintptr_t dw2);

// Arms a one-shot timer that calls pfnProc uDelay ms from now. Returns its id, never 0, or 0
// when no timer could be set (pfnProc null). uResolution is accepted for the callers' sake
// only: every timer fires as close to its due time as the system allows. Timers fire in the
// order of their due times, one callback at a time; a slow callback delays the ones after it.
std::uint32_t TimeSetEvent(std::uint32_t uDelay, std::uint32_t uResolution, TimerProc pfnProc,
                           std::uintptr_t dwUser);

// Cancels a timer that has not fired yet: 0 when it was pending, 1 when it had already fired
// (its callback may still be running), was cancelled before or never existed.
int TimeKillEvent(std::uint32_t uTimerId);

// Returns once no callback for dwUser is running or pending. A pending timer is waited for
// until it has fired and its callback has returned, so stop re-arming first. Must be called
// without holding any lock that such a callback takes, and never from a timer callback.
void TimeWaitIdle(std::uintptr_t dwUser);

// The timer service behind the functions above. The system timer thread serves by default;
// tests put a virtual one in its place (ServiceOverrides.h).
class TimerService {
public:
    virtual ~TimerService() = default;
    virtual std::uint32_t SetEvent(std::uint32_t uDelay, TimerProc pfnProc,
                                   std::uintptr_t dwUser) = 0;
    virtual int KillEvent(std::uint32_t uTimerId) = 0;
    virtual void WaitIdle(std::uintptr_t dwUser) = 0;
};

} // namespace platform
