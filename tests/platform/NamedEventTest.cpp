// The event object used as the players' shared lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "NamedEvent.h"

namespace {

using namespace std::chrono_literals;

TEST(NamedEventTest, CreatedSignalledItIsTakenByOneWaitAndGivenBackBySet) {
    const platform::NamedEvent lock("NamedEventTest.take", true);
    lock.Wait();
    EXPECT_FALSE(lock.WaitFor(0)); // taken: a second waiter does not get it
    lock.Set();
    EXPECT_TRUE(lock.WaitFor(0));
    EXPECT_FALSE(lock.WaitFor(0));
}

TEST(NamedEventTest, CreatedNonSignalledOrResetItIsNotTaken) {
    const platform::NamedEvent lock("NamedEventTest.reset", false);
    EXPECT_FALSE(lock.WaitFor(0));
    lock.Set();
    lock.Reset();
    EXPECT_FALSE(lock.WaitFor(0));
}

TEST(NamedEventTest, TheSameNameOpensTheSameObjectWhateverTheInitialState) {
    const platform::NamedEvent first("NamedEventTest.shared", true);
    const platform::NamedEvent second("NamedEventTest.shared", true);
    const platform::NamedEvent other("NamedEventTest.other", true);
    first.Wait();
    EXPECT_FALSE(second.WaitFor(0));
    EXPECT_TRUE(other.WaitFor(0)); // another name, another object
    first.Set();
    EXPECT_TRUE(second.WaitFor(0));

    // Taken now; a third handle asking for a signalled object still gets the taken one.
    const platform::NamedEvent third("NamedEventTest.shared", true);
    EXPECT_FALSE(third.WaitFor(0));
    second.Set();
    EXPECT_TRUE(third.WaitFor(0));
}

TEST(NamedEventTest, WithItsLastHandleClosedTheNameStartsAFreshObject) {
    {
        const platform::NamedEvent lock("NamedEventTest.fresh", true);
        lock.Wait(); // left taken
    }
    const platform::NamedEvent again("NamedEventTest.fresh", true);
    EXPECT_TRUE(again.WaitFor(0));

    platform::NamedEvent closed("NamedEventTest.closed", true);
    const platform::NamedEvent kept("NamedEventTest.closed", true);
    closed.Close();
    EXPECT_FALSE(closed);
    closed.Wait();                // a closed handle does nothing and never blocks
    EXPECT_TRUE(kept.WaitFor(0)); // the object lives on with its other handle
}

TEST(NamedEventTest, UnnamedObjectsAreDistinct) {
    const platform::NamedEvent a("", true);
    const platform::NamedEvent b("", true);
    a.Wait();
    EXPECT_TRUE(b.WaitFor(0));
}

TEST(NamedEventTest, WaitBlocksUntilSetAndEachSetLetsExactlyOneWaiterThrough) {
    const platform::NamedEvent lock("NamedEventTest.waiters", false);
    std::atomic<int> nThrough{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            platform::NamedEvent("NamedEventTest.waiters", true).Wait();
            ++nThrough;
        });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(nThrough, 0);
    for (int nSets = 1; nSets <= 3; ++nSets) {
        lock.Set();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (nThrough < nSets && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(10ms); // room for a second waiter to slip through wrongly
        EXPECT_EQ(nThrough, nSets);
    }
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_FALSE(lock.WaitFor(0)); // the last waiter took it
}

TEST(NamedEventTest, MutualExclusionUnderContention) {
    const platform::NamedEvent lock("NamedEventTest.contention", true);
    int nCounter = 0; // guarded by the event only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            const platform::NamedEvent mine("NamedEventTest.contention", true);
            for (int i = 0; i < 5000; ++i) {
                mine.Wait();
                ++nCounter;
                mine.Set();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(nCounter, 20000);
}

} // namespace
