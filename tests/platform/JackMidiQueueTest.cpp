// The queue between the senders and the JACK process callback, driven with made-up cycles: no
// server needed, so it runs under the sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "JackMidiQueue.h"

namespace {

using platform::JackCycle;
using platform::JackMidiQueue;
using Bytes = std::vector<std::uint8_t>;

struct Written {
    std::uint32_t dwOffset;
    Bytes bytes;
    bool operator==(const Written&) const = default;
};

// Stands in for a cycle's MIDI buffer: takes up to nRoom messages.
struct CycleBuffer {
    std::size_t nRoom = 1000;
    std::vector<Written> written;

    static bool Write(void* pSelf, std::uint32_t dwOffset, const std::uint8_t* pData,
                      std::uint32_t dwLength) {
        auto& self = *static_cast<CycleBuffer*>(pSelf);
        if (self.written.size() >= self.nRoom) return false;
        self.written.push_back({dwOffset, Bytes(pData, pData + dwLength)});
        return true;
    }
};

// Cycles of 100 frames, 1000 µs each, the first starting at 10000 µs: 10 µs per frame.
JackCycle Cycle(int n) {
    return {10000 + 1000 * std::int64_t{n}, 11000 + 1000 * std::int64_t{n}, 100};
}

std::vector<Written> Drain(JackMidiQueue& queue, int nCycle, std::size_t nRoom = 1000) {
    CycleBuffer buffer{nRoom, {}};
    queue.Drain(Cycle(nCycle), CycleBuffer::Write, &buffer);
    return buffer.written;
}

const std::atomic<bool> kNeverAbandoned{false};

int Push(JackMidiQueue& queue, Bytes bytes, std::int64_t qwDueUs) {
    return queue.Push(bytes.data(), static_cast<std::uint32_t>(bytes.size()), qwDueUs,
                      kNeverAbandoned);
}

TEST(JackMidiQueue, WritesEachCycleItsMessagesInTimeOrderAtTheirFrames) {
    JackMidiQueue queue(4096);
    struct Case {
        Bytes bytes;
        std::int64_t qwDueUs;
    };
    // Pushed in this order; the due times are out of order, two are equal, two have passed.
    const std::vector<Case> pushed = {
        {{0x90, 60, 100}, 10500},                    // cycle 0, frame 50
        {{0x90, 61, 100}, 10200},                    // cycle 0, frame 20: before the first
        {{0x80, 60, 0}, 11250},                      // cycle 1, frame 25
        {{0xC0, 5}, 10500},                          // equal to the first: after it
        {{0x90, 62, 1}, 9000},                       // already due: frame 0
        {{0xF0, 1, 2, 3, 0xF7}, 10999},              // the last frame of cycle 0
        {{0xB0, 7, 100}, JackMidiQueue::kImmediate}, // frame 0, after the earlier late one
        {{0x80, 61, 0}, 13000},                      // cycle 3, frame 0
    };
    for (const Case& c : pushed)
        ASSERT_EQ(Push(queue, c.bytes, c.qwDueUs), 0);

    const std::vector<Written> cycle0 = {{0, {0x90, 62, 1}},    {0, {0xB0, 7, 100}},
                                         {20, {0x90, 61, 100}}, {50, {0x90, 60, 100}},
                                         {50, {0xC0, 5}},       {99, {0xF0, 1, 2, 3, 0xF7}}};
    EXPECT_EQ(Drain(queue, 0), cycle0);
    EXPECT_EQ(Drain(queue, 1), (std::vector<Written>{{25, {0x80, 60, 0}}}));
    EXPECT_TRUE(Drain(queue, 2).empty());
    EXPECT_FALSE(queue.Empty());
    EXPECT_EQ(Drain(queue, 3), (std::vector<Written>{{0, {0x80, 61, 0}}}));
    EXPECT_TRUE(queue.Empty());
}

TEST(JackMidiQueue, WhatAFullBufferCannotTakeLeadsTheNextCycleInOrder) {
    JackMidiQueue queue(4096);
    for (std::uint8_t note = 0; note < 5; ++note)
        ASSERT_EQ(Push(queue, {0x90, note, 1}, 10100 + 100 * note), 0);
    ASSERT_EQ(Push(queue, {0x80, 9, 0}, 11500), 0); // due in cycle 1 anyway

    EXPECT_EQ(Drain(queue, 0, 3),
              (std::vector<Written>{{10, {0x90, 0, 1}}, {20, {0x90, 1, 1}}, {30, {0x90, 2, 1}}}));
    EXPECT_EQ(Drain(queue, 1),
              (std::vector<Written>{{0, {0x90, 3, 1}}, {0, {0x90, 4, 1}}, {50, {0x80, 9, 0}}}));
    EXPECT_TRUE(queue.Empty());
}

TEST(JackMidiQueue, DroppingTakesWhatWaitsButNotWhatComesAfter) {
    JackMidiQueue queue(4096);
    ASSERT_EQ(Push(queue, {0x90, 60, 100}, 10500), 0);
    ASSERT_EQ(Push(queue, {0x90, 61, 100}, 15000), 0);
    EXPECT_EQ(Drain(queue, 0), (std::vector<Written>{{50, {0x90, 60, 100}}}));
    queue.DropWaiting();
    ASSERT_EQ(Push(queue, {0xB0, 123, 0}, JackMidiQueue::kImmediate), 0);
    EXPECT_EQ(Drain(queue, 1), (std::vector<Written>{{0, {0xB0, 123, 0}}}));
    EXPECT_TRUE(queue.Empty());
    EXPECT_TRUE(Drain(queue, 5).empty());
}

TEST(JackMidiQueue, RefusesEmptyOversizedAndUnplaceableMessages) {
    JackMidiQueue queue(1024);
    queue.SetMaxMessage(8);
    EXPECT_EQ(Push(queue, {}, 10000), 1);
    EXPECT_EQ(Push(queue, Bytes(9, 0x01), 10000), 1);
    EXPECT_EQ(Push(queue, Bytes(8, 0x01), 10000), 0);
    queue.SetMaxMessage(0xFFFFFFFF);
    EXPECT_EQ(Push(queue, Bytes(600, 0x02), 10000), 1); // more than half the ring
    EXPECT_EQ(Drain(queue, 0), (std::vector<Written>{{0, Bytes(8, 0x01)}}));
}

// With nobody draining, a full ring fails the push once the sender is told to give up.
TEST(JackMidiQueue, AFullRingFailsWhenTheCallbackIsGone) {
    JackMidiQueue queue(256);
    std::atomic<bool> bGone{true};
    int nQueued = 0;
    while (queue.Push(Bytes{0x90, 1, 1}.data(), 3, 10000, bGone) == 0)
        ++nQueued;
    EXPECT_GE(nQueued, 4);
    EXPECT_EQ(Drain(queue, 0).size(), static_cast<std::size_t>(nQueued));
    EXPECT_EQ(queue.Push(Bytes{0x90, 1, 1}.data(), 3, 10000, bGone), 0);
}

// Messages of many sizes through a small ring, so that records wrap at every possible place.
TEST(JackMidiQueue, KeepsEveryByteAcrossTheEndOfTheRing) {
    JackMidiQueue queue(512);
    std::vector<Written> expected;
    std::vector<Written> got;
    int nCycle = 0;
    for (int i = 0; i < 400; ++i) {
        Bytes message(1 + (i * 7) % 61);
        for (std::size_t k = 0; k < message.size(); ++k)
            message[k] = static_cast<std::uint8_t>(i + k);
        ASSERT_EQ(Push(queue, message, JackMidiQueue::kImmediate), 0);
        expected.push_back({0, message});
        if (i % 3 == 2)
            for (const Written& w : Drain(queue, nCycle++))
                got.push_back(w);
    }
    for (const Written& w : Drain(queue, nCycle++))
        got.push_back(w);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(queue.Empty());
}

// Two senders at once, as the timer's and the window's threads do, against a callback thread.
TEST(JackMidiQueue, TwoSendersAndTheCallbackLoseNothing) {
    JackMidiQueue queue(1024);
    constexpr int kPerSender = 5000;
    std::atomic<bool> bDone{false};
    std::vector<Written> got;
    std::thread callback([&] {
        int nCycle = 0;
        while (!bDone.load() || !queue.Empty()) {
            for (Written& w : Drain(queue, nCycle++, 7))
                got.push_back(std::move(w));
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> senders;
    for (std::uint8_t channel = 0; channel < 2; ++channel)
        senders.emplace_back([&queue, channel] {
            for (int i = 0; i < kPerSender; ++i) {
                const Bytes message = {static_cast<std::uint8_t>(0x90 | channel),
                                       static_cast<std::uint8_t>(i & 0x7F),
                                       static_cast<std::uint8_t>((i >> 7) & 0x7F)};
                ASSERT_EQ(Push(queue, message, JackMidiQueue::kImmediate), 0);
            }
        });
    for (std::thread& sender : senders)
        sender.join();
    bDone = true;
    callback.join();

    ASSERT_EQ(got.size(), 2u * kPerSender);
    std::map<int, int> next; // per channel, the index expected next
    for (const Written& w : got) {
        const int channel = w.bytes[0] & 0x0F;
        EXPECT_EQ(w.bytes[1] | (w.bytes[2] << 7), next[channel]++) << "channel " << channel;
    }
}

} // namespace
