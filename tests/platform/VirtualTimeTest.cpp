// The virtual clock and timer that tests drive by hand.
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "Clock.h"
#include "Timer.h"
#include "VirtualTime.h"

namespace {

// (user value, clock in the callback) of every callback, in the order they ran.
std::vector<std::pair<std::uintptr_t, std::uint32_t>> g_Fired;

void Record(std::uint32_t, std::uint32_t, std::uintptr_t dwUser, std::uintptr_t, std::uintptr_t) {
    g_Fired.emplace_back(dwUser, platform::GetTickCount());
}

// Re-arms itself 20 ms later until the clock reaches 100 ms past its start, like a song tick.
void Tick(std::uint32_t, std::uint32_t, std::uintptr_t dwUser, std::uintptr_t, std::uintptr_t) {
    g_Fired.emplace_back(dwUser, platform::GetTickCount());
    if (platform::GetTickCount() - static_cast<std::uint32_t>(dwUser) < 100)
        platform::TimeSetEvent(20, 20, Tick, dwUser);
}

class VirtualTimeTest : public testing::Test {
protected:
    void SetUp() override { g_Fired.clear(); }
};

TEST_F(VirtualTimeTest, ReplacesTheClockAndGivesItBack) {
    {
        platform::VirtualTime time(5000);
        EXPECT_EQ(platform::GetTickCount(), 5000u);
        time.Advance(123);
        EXPECT_EQ(platform::GetTickCount(), 5123u);
    }
    // The steady clock again, which has been running for longer than five seconds since boot
    // on any machine that runs tests; what matters is that it moves by itself.
    const std::uint32_t dwBefore = platform::GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(platform::GetTickCount(), dwBefore);
}

TEST_F(VirtualTimeTest, WrapsAt32BitsWhileDifferencesStayRight) {
    platform::VirtualTime time(0xFFFFFFF0u);
    const std::uint32_t dwStart = platform::GetTickCount();
    time.Advance(0x30);
    EXPECT_EQ(platform::GetTickCount(), 0x20u);
    EXPECT_EQ(platform::GetTickCount() - dwStart, 0x30u);
}

TEST_F(VirtualTimeTest, TimersFireInDueOrderAtTheirDueTimeAndEqualOnesInSettingOrder) {
    platform::VirtualTime time(1000);
    platform::TimeSetEvent(30, 30, Record, 'c');
    platform::TimeSetEvent(10, 10, Record, 'a');
    platform::TimeSetEvent(30, 30, Record, 'd');
    platform::TimeSetEvent(20, 20, Record, 'b');
    platform::TimeSetEvent(31, 31, Record, 'e');
    time.Advance(30);
    const std::vector<std::pair<std::uintptr_t, std::uint32_t>> expected = {
        {'a', 1010}, {'b', 1020}, {'c', 1030}, {'d', 1030}};
    EXPECT_EQ(g_Fired, expected);
    EXPECT_EQ(platform::GetTickCount(), 1030u);
    EXPECT_EQ(time.PendingCount(), 1u);
    EXPECT_EQ(time.NextDueIn(), 1u);
}

TEST_F(VirtualTimeTest, TimersSetByCallbacksFireWithinTheSameAdvance) {
    platform::VirtualTime time(0xFFFFFFF0u); // across the wrap
    const std::uintptr_t dwStart = platform::GetTickCount();
    platform::TimeSetEvent(20, 20, Tick, dwStart);
    time.Advance(95);
    std::vector<std::uint32_t> times;
    for (const auto& [dwUser, dwTime] : g_Fired)
        times.push_back(dwTime - static_cast<std::uint32_t>(dwStart));
    EXPECT_EQ(times, (std::vector<std::uint32_t>{20, 40, 60, 80}));
    EXPECT_EQ(time.NextDueIn(), 5u);
    EXPECT_TRUE(time.FireNext());
    EXPECT_EQ(platform::GetTickCount() - static_cast<std::uint32_t>(dwStart), 100u);
    EXPECT_EQ(g_Fired.size(), 5u);
    EXPECT_EQ(time.PendingCount(), 0u); // the tick at 100 did not re-arm
    EXPECT_FALSE(time.FireNext());
}

TEST_F(VirtualTimeTest, KilledTimersNeverFireAndIdsAreDistinct) {
    platform::VirtualTime time;
    const std::uint32_t uKept = platform::TimeSetEvent(10, 10, Record, 1);
    const std::uint32_t uKilled = platform::TimeSetEvent(5, 5, Record, 2);
    EXPECT_NE(uKept, 0u);
    EXPECT_NE(uKilled, 0u);
    EXPECT_NE(uKept, uKilled);
    EXPECT_EQ(platform::TimeKillEvent(uKilled), 0);
    EXPECT_EQ(platform::TimeKillEvent(uKilled), 1);
    time.Advance(50);
    ASSERT_EQ(g_Fired.size(), 1u);
    EXPECT_EQ(g_Fired[0].first, 1u);
    EXPECT_EQ(platform::TimeKillEvent(uKept), 1); // already fired
    EXPECT_EQ(platform::TimeSetEvent(1, 1, nullptr, 1), 0u);
}

TEST_F(VirtualTimeTest, ZeroDelayFiresOnTheNextAdvanceEvenByNothing) {
    platform::VirtualTime time(7);
    platform::TimeSetEvent(0, 0, Record, 3);
    EXPECT_TRUE(g_Fired.empty()); // never inside TimeSetEvent
    time.Advance(0);
    ASSERT_EQ(g_Fired.size(), 1u);
    EXPECT_EQ(g_Fired[0].second, 7u);
}

TEST_F(VirtualTimeTest, WaitIdleReturnsWhenNothingOfThatUserIsPendingOrRunning) {
    platform::VirtualTime time;
    platform::TimeSetEvent(10, 10, Record, 1);
    platform::TimeWaitIdle(2); // other users do not count
    time.Advance(10);
    platform::TimeWaitIdle(1);
    EXPECT_EQ(g_Fired.size(), 1u);
}

TEST_F(VirtualTimeTest, WaitIdleOnAPendingTimerThatNothingAdvancesIsATestError) {
    EXPECT_DEATH(
        {
            platform::VirtualTime time;
            platform::TimeSetEvent(10, 10, Record, 1);
            platform::TimeWaitIdle(1);
        },
        "kill it first");
}

} // namespace
