// The system timer and clock, for real: callbacks on the timer thread, cancelling, waiting for
// a user value to go idle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Clock.h"
#include "Timer.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// What one timer callback saw.
struct Fired {
    std::uint32_t uId;
    std::uintptr_t dwUser;
    std::thread::id thread;
    SteadyClock::time_point at;
};

struct Recorder {
    std::mutex mutex;
    std::vector<Fired> fired;

    static void Proc(std::uint32_t uId, std::uint32_t, std::uintptr_t dwUser, std::uintptr_t,
                     std::uintptr_t) {
        Recorder& self = Instance();
        std::lock_guard lock(self.mutex);
        self.fired.push_back({uId, dwUser, std::this_thread::get_id(), SteadyClock::now()});
    }
    static Recorder& Instance() {
        static Recorder recorder;
        return recorder;
    }
    std::vector<Fired> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(fired, {});
    }
};

class TimerTest : public testing::Test {
protected:
    void SetUp() override { Recorder::Instance().Take(); }
};

TEST(ClockTest, CountsMillisecondsOfTheSteadyClock) {
    const std::uint32_t dwBefore = platform::GetTickCount();
    const auto before = SteadyClock::now();
    std::this_thread::sleep_for(30ms);
    const std::uint32_t dwElapsed = platform::GetTickCount() - dwBefore;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - before);
    EXPECT_GE(dwElapsed, 30u);
    EXPECT_LE(dwElapsed, static_cast<std::uint32_t>(elapsed.count()) + 2);
}

TEST_F(TimerTest, FiresOnceOnItsOwnThreadWithItsIdAndUserValue) {
    const auto set = SteadyClock::now();
    const std::uint32_t uId = platform::TimeSetEvent(20, 20, Recorder::Proc, 0x5A5A);
    ASSERT_NE(uId, 0u);
    platform::TimeWaitIdle(0x5A5A);
    const auto fired = Recorder::Instance().Take();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].uId, uId);
    EXPECT_EQ(fired[0].dwUser, 0x5A5Au);
    EXPECT_NE(fired[0].thread, std::this_thread::get_id());
    EXPECT_GE(fired[0].at - set, 20ms); // never early
    // A one-shot: nothing more comes.
    EXPECT_EQ(platform::TimeKillEvent(uId), 1);
}

TEST_F(TimerTest, IdsAreNonZeroAndDistinctAndANullCallbackGivesZero) {
    std::set<std::uint32_t> ids;
    for (int i = 0; i < 50; ++i)
        ids.insert(platform::TimeSetEvent(1, 1, Recorder::Proc, 7));
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_EQ(ids.count(0), 0u);
    EXPECT_EQ(platform::TimeSetEvent(1, 1, nullptr, 7), 0u);
    platform::TimeWaitIdle(7);
    EXPECT_EQ(Recorder::Instance().Take().size(), 50u);
}

TEST_F(TimerTest, KilledBeforeItsDueTimeItNeverFires) {
    const std::uint32_t uKilled = platform::TimeSetEvent(30, 30, Recorder::Proc, 1);
    ASSERT_NE(uKilled, 0u);
    EXPECT_EQ(platform::TimeKillEvent(uKilled), 0);
    EXPECT_EQ(platform::TimeKillEvent(uKilled), 1); // once only
    // Timers fire in due order, so once a later one has fired the killed one would have too.
    const std::uint32_t uLater = platform::TimeSetEvent(45, 45, Recorder::Proc, 2);
    platform::TimeWaitIdle(2);
    const auto fired = Recorder::Instance().Take();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].uId, uLater);
}

TEST_F(TimerTest, FireInTheOrderOfTheirDueTimes) {
    const std::uint32_t uThird = platform::TimeSetEvent(40, 40, Recorder::Proc, 3);
    const std::uint32_t uFirst = platform::TimeSetEvent(10, 10, Recorder::Proc, 3);
    const std::uint32_t uSecond = platform::TimeSetEvent(25, 25, Recorder::Proc, 3);
    platform::TimeWaitIdle(3);
    const auto fired = Recorder::Instance().Take();
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0].uId, uFirst);
    EXPECT_EQ(fired[1].uId, uSecond);
    EXPECT_EQ(fired[2].uId, uThird);
}

// A callback that re-arms itself, like a sequencer tick, while other timers of the same user
// value are due at the same moments: no two of its callbacks may ever run at once.
struct Overlap {
    static inline std::atomic<int> nActive{0};
    static inline std::atomic<int> nMaxActive{0};
    static inline std::atomic<int> nCalls{0};
    static inline std::atomic<int> nRearms{0};

    static void Proc(std::uint32_t, std::uint32_t, std::uintptr_t dwUser, std::uintptr_t,
                     std::uintptr_t) {
        const int nNow = ++nActive;
        int nMax = nMaxActive;
        while (nNow > nMax && !nMaxActive.compare_exchange_weak(nMax, nNow)) {
        }
        std::this_thread::sleep_for(2ms);
        ++nCalls;
        if (nRearms > 0) {
            --nRearms;
            platform::TimeSetEvent(1, 1, Proc, dwUser);
        }
        --nActive;
    }
};

TEST_F(TimerTest, CallbacksForOneUserValueNeverOverlap) {
    Overlap::nRearms = 10;
    for (int i = 0; i < 10; ++i)
        platform::TimeSetEvent(5, 5, Overlap::Proc, 0xBEEF);
    std::thread other([] {
        for (int i = 0; i < 10; ++i)
            platform::TimeSetEvent(5, 5, Overlap::Proc, 0xBEEF);
    });
    other.join();
    // Waiting covers the re-armed ones too: each is set before its parent returns.
    platform::TimeWaitIdle(0xBEEF);
    EXPECT_EQ(Overlap::nCalls, 30);
    EXPECT_EQ(Overlap::nMaxActive, 1);
}

// A callback that holds until the test lets it go.
struct Gate {
    static inline std::atomic<bool> bEntered{false};
    static inline std::atomic<bool> bOpen{false};
    static inline std::atomic<bool> bLeft{false};

    static void Proc(std::uint32_t, std::uint32_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
        bEntered = true;
        while (!bOpen)
            std::this_thread::sleep_for(1ms);
        bLeft = true;
    }
};

TEST_F(TimerTest, WaitIdleWaitsForARunningCallbackOfThatUserOnly) {
    platform::TimeSetEvent(0, 0, Gate::Proc, 100);
    while (!Gate::bEntered)
        std::this_thread::sleep_for(1ms);
    // Another user value is idle although the timer thread is busy.
    platform::TimeWaitIdle(200);
    EXPECT_FALSE(Gate::bLeft);

    std::atomic<bool> bWaited{false};
    std::thread waiter([&] {
        platform::TimeWaitIdle(100);
        bWaited = true;
        EXPECT_TRUE(Gate::bLeft); // returned only after the callback had finished
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(bWaited);
    Gate::bOpen = true;
    waiter.join();
    EXPECT_TRUE(bWaited);
}

TEST_F(TimerTest, WaitIdleWaitsForAPendingTimerToFire) {
    const std::uint32_t uId = platform::TimeSetEvent(30, 30, Recorder::Proc, 9);
    platform::TimeWaitIdle(9);
    const auto fired = Recorder::Instance().Take();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].uId, uId);
}

TEST_F(TimerTest, WaitIdleReturnsAtOnceForAKilledTimer) {
    const std::uint32_t uId = platform::TimeSetEvent(60000, 20, Recorder::Proc, 11);
    EXPECT_EQ(platform::TimeKillEvent(uId), 0);
    platform::TimeWaitIdle(11); // would hang for a minute if the kill left it pending
    EXPECT_TRUE(Recorder::Instance().Take().empty());
}

} // namespace
