/*
 * Reads milliseconds from a replaceable clock, or from the steady clock while none is set.
 */
#include "Clock.h"

#include <atomic>
#include <chrono>

#include "ServiceOverrides.h"

namespace platform {

namespace {
std::atomic<Clock*> g_pClock{nullptr};
} // namespace

std::uint32_t GetTickCount() {
    if (Clock* pClock = g_pClock.load(std::memory_order_acquire)) return pClock->Now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count()); // keeps the low 32 bits: the clock wraps
}

// Null restores the steady clock; pClock is not owned and must outlive any GetTickCount call still
// using it.
void OverrideClock(Clock* pClock) {
    g_pClock.store(pClock, std::memory_order_release);
}

} // namespace platform
