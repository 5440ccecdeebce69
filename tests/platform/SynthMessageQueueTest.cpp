// The ring between the built-in synthesizer's senders and its audio callback: order, bytes that
// wrap around the ring's end, drops by sender, and what a full ring does to a sender.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "SynthMessageQueue.h"

using platform::SynthMessageQueue;
using Kind = SynthMessageQueue::Kind;

namespace {

struct Seen {
    std::uint32_t dwMsg;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Seen&) const = default;
};

// One callback period: takes every message due up to qwDueNs.
std::vector<Seen> TakeDue(SynthMessageQueue& queue, std::int64_t qwDueNs) {
    std::vector<Seen> seen;
    for (const auto& m : queue.Gather([&](std::int64_t qwDue) { return qwDue <= qwDueNs; }))
        seen.push_back({m.dwMsg, {m.pData, m.pData + m.dwLength}});
    queue.Release();
    return seen;
}

std::vector<std::uint8_t> SysEx(std::uint32_t n, std::uint8_t nFill) {
    std::vector<std::uint8_t> bytes(n, nFill & 0x7F);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

TEST(SynthMessageQueue, HandsOverWhatIsDueByDueTimeThenPushOrderAndKeepsTheRest) {
    SynthMessageQueue queue(4096);
    const int nOwner = queue.AddOwner();
    queue.Push(nOwner, 300, Kind::Short, 3);
    queue.Push(nOwner, 100, Kind::Short, 1);
    queue.Push(nOwner, 300, Kind::Short, 4); // same due time: after the one pushed before it
    queue.Push(nOwner, SynthMessageQueue::kImmediate, Kind::Short, 0);
    queue.Push(nOwner, 900, Kind::Short, 9);
    EXPECT_EQ(TakeDue(queue, 300), (std::vector<Seen>{{0, {}}, {1, {}}, {3, {}}, {4, {}}}));
    EXPECT_EQ(queue.Waiting(), 1u);
    EXPECT_TRUE(TakeDue(queue, 899).empty());
    EXPECT_EQ(TakeDue(queue, 900), (std::vector<Seen>{{9, {}}}));
    EXPECT_EQ(queue.Waiting(), 0u);
}

// The ring is reused many times over; system-exclusive messages of every length land across its
// end and come out byte for byte.
TEST(SynthMessageQueue, SystemExclusiveBytesSurviveTheRingsWrap) {
    SynthMessageQueue queue(1024);
    const int nOwner = queue.AddOwner();
    for (std::uint32_t n = 2; n < 300; n += 7) {
        const auto bytes = SysEx(n, std::uint8_t(n));
        ASSERT_EQ(queue.Push(nOwner, n, Kind::Long, 0, bytes.data(), n), 0) << n;
        ASSERT_EQ(queue.Push(nOwner, n, Kind::Short, n), 0);
        EXPECT_EQ(TakeDue(queue, n), (std::vector<Seen>{{0, bytes}, {n, {}}})) << n;
    }
    // Too large to ever fit: refused at once rather than waited for.
    const auto huge = SysEx(1000, 1);
    EXPECT_EQ(queue.Push(nOwner, 0, Kind::Long, 0, huge.data(), 1000), 1);
}

TEST(SynthMessageQueue, ADropTakesOnlyWhatItsSenderPushedBeforeIt) {
    SynthMessageQueue queue(4096);
    const int nStopped = queue.AddOwner(), nOther = queue.AddOwner();
    queue.Push(nStopped, 10, Kind::Short, 1);
    queue.Push(nOther, 10, Kind::Short, 2);
    queue.Push(nStopped, 500, Kind::Short, 3);
    queue.Drop(nStopped);
    queue.Push(nStopped, 20, Kind::Short, 4);
    EXPECT_EQ(TakeDue(queue, 1000), (std::vector<Seen>{{2, {}}, {4, {}}}));
    // A closed sender's number goes to the next one, which starts clean; a silence queued
    // before the close still goes out.
    queue.Push(nStopped, 30, Kind::Short, 5);
    queue.Push(nStopped, SynthMessageQueue::kImmediate, Kind::Silence, 0x55);
    queue.RemoveOwner(nStopped);
    EXPECT_EQ(queue.AddOwner(), nStopped);
    EXPECT_EQ(TakeDue(queue, 35), (std::vector<Seen>{{0x55, {}}}));
    queue.Push(nStopped, 40, Kind::Short, 6);
    queue.DropAll();
    queue.Push(nOther, 50, Kind::Short, 7);
    EXPECT_EQ(TakeDue(queue, 1000), (std::vector<Seen>{{7, {}}}));
    EXPECT_EQ(queue.Waiting(), 0u);
}

// A message due far ahead holds its room; once the ring is full a sender waits for the callback
// and, when none comes within the wait, is told so instead of losing the message.
TEST(SynthMessageQueue, AFullRingMakesTheSenderWaitThenRefuses) {
    SynthMessageQueue queue(1024, std::chrono::milliseconds(50));
    const int nOwner = queue.AddOwner();
    int nPushed = 0;
    while (queue.Push(nOwner, 1'000'000, Kind::Short, 0x80) == 0)
        ++nPushed;
    EXPECT_EQ(nPushed, 1024 / 32);
    EXPECT_EQ(queue.Waiting(), std::size_t(nPushed));
    // A callback that comes back in time lets the waiting sender through.
    std::thread callback([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        TakeDue(queue, 1'000'000);
    });
    EXPECT_EQ(queue.Push(nOwner, 0, Kind::Short, 0x81), 0);
    callback.join();
    EXPECT_EQ(TakeDue(queue, 0), (std::vector<Seen>{{0x81, {}}}));
}

// Two senders and a callback on their own threads: nothing is lost, each sender's messages keep
// their order, and the bytes are those sent.
TEST(SynthMessageQueue, SendersAndCallbackOnTheirOwnThreads) {
    SynthMessageQueue queue(2048);
    constexpr std::uint32_t kEach = 20'000;
    std::atomic<int> nSendersDone = 0;
    std::vector<std::thread> senders;
    for (std::uint32_t s = 0; s < 2; ++s)
        senders.emplace_back([&, s] {
            const int nOwner = queue.AddOwner();
            for (std::uint32_t i = 0; i < kEach; ++i) {
                const std::uint32_t dwMsg = s << 24 | i;
                const auto bytes = SysEx(2 + i % 40, std::uint8_t(i));
                const int r = i % 5 == 0 ? queue.Push(nOwner, i, Kind::Long, dwMsg, bytes.data(),
                                                      std::uint32_t(bytes.size()))
                                         : queue.Push(nOwner, i, Kind::Short, dwMsg);
                EXPECT_EQ(r, 0);
            }
            ++nSendersDone;
        });
    std::uint32_t aNext[2] = {0, 0};
    bool bBytesRight = true;
    for (;;) {
        const bool bLast = nSendersDone.load() == 2;
        for (const auto& m : queue.Gather([](std::int64_t) { return true; })) {
            const std::uint32_t s = m.dwMsg >> 24, i = m.dwMsg & 0xFFFFFF;
            EXPECT_EQ(i, aNext[s]);
            aNext[s] = i + 1;
            if (i % 5 == 0)
                bBytesRight &= std::vector<std::uint8_t>(m.pData, m.pData + m.dwLength) ==
                               SysEx(2 + i % 40, std::uint8_t(i));
        }
        queue.Release();
        if (bLast) break;
    }
    for (auto& sender : senders)
        sender.join();
    EXPECT_TRUE(bBytesRight);
    EXPECT_EQ(aNext[0], kEach);
    EXPECT_EQ(aNext[1], kEach);
    EXPECT_EQ(queue.Waiting(), 0u);
}

} // namespace
