/*
 * Keeps a simulated millisecond clock with its pending timers, and stands in for the process's
 * clock and timer service while it exists. Advance moves time by calling FireOne until nothing
 * more is due within the span, and FireNext picks the span that reaches the next timer. The mutex
 * is released during a callback, so callbacks may set or kill timers, read the clock or advance it
 * further.
 */
#include "VirtualTime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ServiceOverrides.h"

namespace platform {

VirtualTime::VirtualTime(std::uint32_t dwStart) : m_dwStart(dwStart) {
    OverrideClock(this);
    OverrideTimerService(this);
}

VirtualTime::~VirtualTime() {
    OverrideTimerService(nullptr);
    OverrideClock(nullptr);
}

std::uint32_t VirtualTime::Now() {
    std::lock_guard lock(m_mutex);
    // The sum wraps at 32 bits as a tick count does: a start of 0xFFFFFFFF and 2 ms elapsed give
    // 1.
    return m_dwStart + static_cast<std::uint32_t>(m_qwElapsed);
}

void VirtualTime::Advance(std::uint32_t dwMs) {
    std::unique_lock lock(m_mutex);
    const std::uint64_t qwTarget = m_qwElapsed + dwMs;
    ++m_nAdvancing;
    while (FireOne(lock, qwTarget)) {
    }
    // A callback may have advanced the clock past this target, and time must not run back: with a
    // target of 100, a timer at 40 that advances by 100 leaves 140.
    m_qwElapsed = std::max(m_qwElapsed, qwTarget);
    --m_nAdvancing;
}

bool VirtualTime::FireNext() {
    std::uint64_t qwDelta;
    {
        std::lock_guard lock(m_mutex);
        if (m_Pending.empty()) return false;
        std::uint64_t qwDue = m_Pending.front().qwDue;
        for (const Entry& e : m_Pending)
            qwDue = std::min(qwDue, e.qwDue);
        qwDelta = qwDue > m_qwElapsed ? qwDue - m_qwElapsed : 0;
    }
    // A delta of 0 still fires the timers that are due right now.
    Advance(static_cast<std::uint32_t>(qwDelta));
    return true;
}

bool VirtualTime::FireOne(std::unique_lock<std::mutex>& lock, std::uint64_t qwLimit) {
    const auto next =
        std::min_element(m_Pending.begin(), m_Pending.end(),
                         [](const Entry& a, const Entry& b) { return a.qwDue < b.qwDue; });
    // min_element returns the first of equal entries, which keeps timers with the same due time in
    // the order they were set.
    if (next == m_Pending.end() || next->qwDue > qwLimit) return false;
    const Entry entry = *next;
    m_Pending.erase(next);
    m_qwElapsed = std::max(m_qwElapsed, entry.qwDue);
    // Entered under the same lock that removed the pending entry, so WaitIdle cannot find the user
    // neither pending nor running before its callback has run.
    m_Running.push_back(entry.dwUser);
    lock.unlock();
    entry.pfnProc(entry.uId, 0, entry.dwUser, 0, 0);
    lock.lock();
    // Removes one entry only, as nested advances can list the same user more than once.
    m_Running.erase(std::find(m_Running.begin(), m_Running.end(), entry.dwUser));
    m_cvIdle.notify_all();
    return true;
}

std::size_t VirtualTime::PendingCount() {
    std::lock_guard lock(m_mutex);
    return m_Pending.size();
}

std::optional<std::uint32_t> VirtualTime::NextDueIn() {
    std::lock_guard lock(m_mutex);
    if (m_Pending.empty()) return std::nullopt;
    std::uint64_t qwDue = m_Pending.front().qwDue;
    for (const Entry& e : m_Pending)
        qwDue = std::min(qwDue, e.qwDue);
    return static_cast<std::uint32_t>(qwDue > m_qwElapsed ? qwDue - m_qwElapsed : 0);
}

std::uint32_t VirtualTime::SetEvent(std::uint32_t uDelay, TimerProc pfnProc,
                                    std::uintptr_t dwUser) {
    if (!pfnProc) return 0;
    std::lock_guard lock(m_mutex);
    // 0 means failure to the caller, so the counter skips it when it wraps.
    if (++m_uLastId == 0) ++m_uLastId;
    m_Pending.push_back({m_uLastId, m_qwElapsed + uDelay, pfnProc, dwUser});
    return m_uLastId;
}

int VirtualTime::KillEvent(std::uint32_t uTimerId) {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_Pending.begin(), m_Pending.end(),
                           [uTimerId](const Entry& e) { return e.uId == uTimerId; });
    // Also the answer for a timer whose callback has begun, since FireOne removes the entry first.
    if (it == m_Pending.end()) return 1;
    m_Pending.erase(it);
    m_cvIdle.notify_all();
    return 0;
}

void VirtualTime::WaitIdle(std::uintptr_t dwUser) {
    std::unique_lock lock(m_mutex);
    const auto pendingFor = [&] {
        return std::any_of(m_Pending.begin(), m_Pending.end(),
                           [dwUser](const Entry& e) { return e.dwUser == dwUser; });
    };
    if (pendingFor() && m_nAdvancing == 0) {
        std::fprintf(stderr, "VirtualTime::WaitIdle: a timer for this user is pending and no "
                             "thread advances the clock; kill it first\n");
        std::abort();
    }
    m_cvIdle.wait(lock, [&] {
        return !pendingFor() &&
               std::find(m_Running.begin(), m_Running.end(), dwUser) == m_Running.end();
    });
}

} // namespace platform
