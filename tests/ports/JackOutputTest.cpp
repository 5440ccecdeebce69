// The JACK output on a private server: due times become frames, closing at any moment leaves
// nothing sounding, oversized messages fail, and a server that goes away fails sends and opens
// without a crash or a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Clock.h"
#include "JackDummyServer.h"
#include "JackMidiOut.h"
#include "JackStampReceiver.h"
#include "MidiOut.h"

namespace {

using namespace std::chrono_literals;
using platform::JackArrival;
using platform::MidiOutHandle;
using Bytes = std::vector<std::uint8_t>;

// The device number of a port in a fresh list, 0 when it is not listed.
std::uint32_t DeviceNamed(const std::string& strName) {
    const std::uint32_t nDevices = platform::MidiOutGetNumDevs();
    for (std::uint32_t i = 1; i < nDevices; ++i) {
        platform::MidiOutCaps caps;
        if (platform::MidiOutGetDevCaps(i, &caps) == 0 && caps.strName == strName) return i;
    }
    return 0;
}

std::uint32_t Packed(const Bytes& bytes) {
    std::uint32_t dwMsg = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        dwMsg |= std::uint32_t{bytes[i]} << (8 * i);
    return dwMsg;
}

// What a port's reset sends, in order.
std::vector<Bytes> ResetSet() {
    std::vector<Bytes> set;
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        for (const std::uint8_t controller : {64, 66, 120, 123})
            set.push_back({static_cast<std::uint8_t>(0xB0 | channel), controller, 0});
    return set;
}

// Microseconds from the start of platform clock tick dwTick to qwUs of the steady clock.
std::int64_t UsSinceTick(std::int64_t qwUs, std::uint32_t dwTick) {
    const std::int64_t qwMs = qwUs / 1000;
    const std::int64_t qwTickMs =
        qwMs + static_cast<std::int32_t>(dwTick - static_cast<std::uint32_t>(qwMs));
    return qwUs - qwTickMs * 1000;
}

class JackOutputTest : public testing::Test {
protected:
    void SetUp() override {
        if (!m_server.Running()) GTEST_SKIP() << m_server.Error();
        ASSERT_TRUE(m_receiver.Open()) << "the JACK server runs but takes no client";
        m_uDevice = DeviceNamed(m_receiver.PortName());
        ASSERT_NE(m_uDevice, 0u) << "the receiver's port is not among the devices";
    }

    MidiOutHandle Open() {
        MidiOutHandle hPort = nullptr;
        EXPECT_EQ(platform::MidiOutOpen(&hPort, m_uDevice), 0) << platform::MidiOutGetOpenError();
        return hPort;
    }

    platform::JackDummyServer m_server;
    platform::JackStampReceiver m_receiver{"tonvelo-stamps"};
    std::uint32_t m_uDevice = 0;
};

TEST_F(JackOutputTest, DueTimesArriveAtTheirFramesAfterOneConstantLatency) {
    const MidiOutHandle hPort = Open();
    ASSERT_NE(hPort, nullptr);
    const std::int64_t qwLatencyUs = platform::JackMidiLatencyUs(hPort);
    const std::int64_t qwPeriodUs = 1000000 * 256 / platform::JackDummyServer::kSampleRate;
    EXPECT_EQ(qwLatencyUs, 20000 + qwPeriodUs); // a tick of the sequencer and a period

    struct Case {
        Bytes bytes;
        int nDueFromNowMs;
    };
    // Out of time order as tracks send them; two share a due time; one is long overdue. The
    // others lie far enough ahead that a dummy driver on a loaded machine, whose cycles may run
    // tens of milliseconds before their time, still finds them queued.
    const std::vector<Case> cases = {
        {{0x90, 60, 100}, 130}, {{0x90, 64, 100}, 107}, {{0xC1, 5}, 130},     {{0x80, 60, 0}, 195},
        {{0x91, 67, 90}, 108},  {{0xB0, 1, 2}, -200},   {{0x80, 64, 0}, 160}, {{0xE0, 0, 64}, 161},
    };
    const std::uint32_t dwNow = platform::GetTickCount();
    for (const Case& c : cases)
        ASSERT_EQ(platform::MidiOutShortMsgAt(hPort, Packed(c.bytes), dwNow + c.nDueFromNowMs), 0);
    const std::vector<JackArrival> arrivals = m_receiver.WaitFor(cases.size());
    ASSERT_EQ(arrivals.size(), cases.size());

    // By due time, equal ones in sending order; the overdue one leads.
    const std::vector<int> order = {5, 1, 4, 0, 2, 6, 7, 3};
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Case& c = cases[order[i]];
        EXPECT_EQ(arrivals[i].bytes, c.bytes) << "arrival " << i;
        if (c.nDueFromNowMs < 0 || arrivals[i].bAfterGap) continue;
        const std::int64_t qwLateUs =
            UsSinceTick(arrivals[i].qwUs, dwNow + c.nDueFromNowMs) - qwLatencyUs;
        // One frame is 23 µs; the due time is placed to the frame.
        EXPECT_LE(std::abs(qwLateUs), 50) << "arrival " << i << " off by " << qwLateUs << " µs";
    }
    // The overdue one at the first frame of its cycle; equal due times share a frame.
    EXPECT_EQ(arrivals[0].dwOffset, 0u);
    EXPECT_EQ(arrivals[3].dwFrame, arrivals[4].dwFrame);
    EXPECT_LT(arrivals[2].dwFrame, arrivals[3].dwFrame);
    platform::MidiOutReset(hPort);
    platform::MidiOutClose(hPort);
}

// Plain sends (the piano's notes, volume changes) go out at the next cycle, not a latency later.
TEST_F(JackOutputTest, PlainSendsGoOutAtTheNextCycle) {
    const MidiOutHandle hPort = Open();
    ASSERT_NE(hPort, nullptr);
    const jack_nframes_t nCycleAtSend = jack_last_frame_time(m_receiver.Client());
    ASSERT_EQ(platform::MidiOutShortMsgAt(hPort, 0x7F3D90, platform::GetTickCount()), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(hPort, 0x7F3C90), 0);
    const std::vector<JackArrival> arrivals = m_receiver.WaitFor(2);
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0].bytes, (Bytes{0x90, 0x3C, 0x7F})) << "the plain send waited";
    EXPECT_EQ(arrivals[1].bytes, (Bytes{0x90, 0x3D, 0x7F}));
    // At the first frame of the first cycle processed after the send: the one the server had
    // begun when it was sent, or a later one.
    EXPECT_EQ(arrivals[0].dwOffset, 0u);
    EXPECT_GE(static_cast<std::int32_t>(arrivals[0].dwFrame - nCycleAtSend), 0);
    platform::MidiOutClose(hPort);
}

// Stop, Pause and seek close the port while notes wait for their due times, at any moment.
// Alone, a port is the client's last and its close returns once all is sent; beside another
// port that stays open (to another destination), the close returns at once, the closed port
// sends on and the next open takes it back.
class JackOutputCloseTest : public JackOutputTest, public testing::WithParamInterface<bool> {};

TEST_P(JackOutputCloseTest, ClosingAtRandomMomentsLeavesNothingSoundingAndEndsWithTheReset) {
    const bool bBesideAnother = GetParam();
    std::optional<platform::JackStampReceiver> other;
    MidiOutHandle hOther = nullptr;
    if (bBesideAnother) {
        other.emplace("tonvelo-other");
        ASSERT_TRUE(other->Open());
        ASSERT_EQ(platform::MidiOutOpen(&hOther, DeviceNamed(other->PortName())), 0);
    }
    const std::vector<Bytes> reset = ResetSet();
    const auto endsWithTheReset = [&](const std::vector<JackArrival>& arrivals, std::size_t nSeen) {
        return arrivals.size() >= nSeen + reset.size() &&
               std::equal(reset.begin(), reset.end(), arrivals.end() - reset.size(),
                          [](const Bytes& b, const JackArrival& a) { return a.bytes == b; });
    };
    std::mt19937 random(7);
    std::set<std::pair<int, int>> sounding; // channel, note
    std::size_t nSeen = 0;
    for (int round = 0; round < 150; ++round) {
        const MidiOutHandle hPort = Open();
        ASSERT_NE(hPort, nullptr) << "round " << round;
        const int nNotes = static_cast<int>(random() % 40);
        for (int i = 0; i < nNotes; ++i) {
            const auto channel = static_cast<std::uint8_t>(random() % 16);
            const auto note = static_cast<std::uint8_t>(random() % 128);
            const bool bOn = random() % 3 != 0;
            const Bytes bytes = {static_cast<std::uint8_t>((bOn ? 0x90 : 0x80) | channel), note,
                                 static_cast<std::uint8_t>(bOn ? 100 : 0)};
            const std::uint32_t dwDue = platform::GetTickCount() + random() % 70 - 10;
            const int nResult = random() % 5 == 0
                                    ? platform::MidiOutShortMsg(hPort, Packed(bytes))
                                    : platform::MidiOutShortMsgAt(hPort, Packed(bytes), dwDue);
            ASSERT_EQ(nResult, 0);
            if (random() % 8 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 8));
        }
        if (random() % 4 == 0) platform::MidiOutReset(hPort); // an extra one, as a seek may give
        platform::MidiOutReset(hPort);
        platform::MidiOutClose(hPort);

        // Closing the client's last port returns once everything, the reset last, has reached
        // the receiver; a parked port gets there on its own time.
        if (bBesideAnother) {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!endsWithTheReset(m_receiver.Arrivals(), nSeen) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(10ms); // what came after the reset would show by now
        }
        const std::vector<JackArrival> arrivals = m_receiver.Arrivals();
        ASSERT_TRUE(endsWithTheReset(arrivals, nSeen)) << "round " << round;
        ASSERT_GE(arrivals.size(), nSeen + reset.size()) << "round " << round;
        for (std::size_t i = 0; i < reset.size(); ++i)
            ASSERT_EQ(arrivals[arrivals.size() - reset.size() + i].bytes, reset[i])
                << "round " << round << ": the reset is not the last thing sent";
        for (std::size_t i = nSeen; i < arrivals.size(); ++i) {
            const Bytes& b = arrivals[i].bytes;
            const int channel = b[0] & 0x0F;
            if ((b[0] & 0xF0) == 0x90 && b[2] > 0) sounding.insert({channel, b[1]});
            if ((b[0] & 0xF0) == 0x80 || ((b[0] & 0xF0) == 0x90 && b[2] == 0))
                sounding.erase({channel, b[1]});
            if ((b[0] & 0xF0) == 0xB0 && (b[1] == 123 || b[1] == 120))
                std::erase_if(sounding, [&](const auto& n) { return n.first == channel; });
        }
        EXPECT_TRUE(sounding.empty()) << "round " << round;
        nSeen = arrivals.size();
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_receiver.Count(), nSeen) << "something arrived after the last close";
    if (hOther) platform::MidiOutClose(hOther);
}

INSTANTIATE_TEST_SUITE_P(Alone, JackOutputCloseTest, testing::Values(false));
INSTANTIATE_TEST_SUITE_P(BesideAnotherPort, JackOutputCloseTest, testing::Values(true));

TEST_F(JackOutputTest, AMessageTooLargeForACycleFailsAndBlocksNothing) {
    const MidiOutHandle hPort = Open();
    ASSERT_NE(hPort, nullptr);
    // A cycle's MIDI buffer of this server holds some 32 KB at most.
    Bytes huge(40000, 0x11);
    huge.front() = 0xF0;
    huge.back() = 0xF7;
    platform::MidiOutHeader header{huge.data(), static_cast<std::uint32_t>(huge.size()), 0};
    ASSERT_EQ(platform::MidiOutPrepareHeader(hPort, &header), 0);
    EXPECT_EQ(platform::MidiOutLongMsg(hPort, &header), 1);
    EXPECT_EQ(platform::MidiOutLongMsgAt(hPort, &header, platform::GetTickCount()), 1);
    platform::MidiOutUnprepareHeader(hPort, &header);

    Bytes sysex(1000, 0x22);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    platform::MidiOutHeader small{sysex.data(), static_cast<std::uint32_t>(sysex.size()), 0};
    ASSERT_EQ(platform::MidiOutPrepareHeader(hPort, &small), 0);
    EXPECT_EQ(platform::MidiOutLongMsg(hPort, &small), 0);
    platform::MidiOutUnprepareHeader(hPort, &small);
    EXPECT_EQ(platform::MidiOutShortMsg(hPort, 0x7F3C90), 0);
    const std::vector<JackArrival> arrivals = m_receiver.WaitFor(2);
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0].bytes, sysex);
    EXPECT_EQ(arrivals[1].bytes, (Bytes{0x90, 0x3C, 0x7F}));
    platform::MidiOutReset(hPort);
    platform::MidiOutClose(hPort);
}

// jackd ends while a song plays: from a crash, and from an orderly stop.
class JackServerGoneTest : public JackOutputTest, public testing::WithParamInterface<int> {};

TEST_P(JackServerGoneTest, FailsSendsAndTheNextOpenWithoutACrashOrAHang) {
    const MidiOutHandle hPort = Open();
    ASSERT_NE(hPort, nullptr);
    std::atomic<bool> bStop{false};
    std::atomic<int> nFailedSends{0};
    std::thread song([&] {
        for (std::uint8_t note = 0; !bStop.load(); note = (note + 1) % 128) {
            if (platform::MidiOutShortMsgAt(hPort, 0x400090u | note << 8,
                                            platform::GetTickCount()) != 0)
                ++nFailedSends;
            std::this_thread::sleep_for(1ms);
        }
    });
    m_receiver.WaitFor(20);
    m_server.Kill(GetParam());

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (nFailedSends.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    bStop = true;
    song.join();
    EXPECT_GT(nFailedSends.load(), 0);
    EXPECT_EQ(platform::MidiOutShortMsg(hPort, 0x7F3C90), 1);

    const auto closeStart = std::chrono::steady_clock::now();
    platform::MidiOutReset(hPort);
    platform::MidiOutClose(hPort);
    EXPECT_LT(std::chrono::steady_clock::now() - closeStart, 3s);

    MidiOutHandle hAgain = nullptr;
    EXPECT_EQ(platform::MidiOutOpen(&hAgain, m_uDevice), 1);
    EXPECT_EQ(hAgain, nullptr);
    EXPECT_EQ(platform::MidiOutGetOpenError(), "the JACK server is not running");
    EXPECT_GE(platform::MidiOutGetNumDevs(), 1u); // the built-in synthesizer stays

    // A server started again serves a new client; the one left from the old server is no harm.
    platform::JackDummyServer again;
    ASSERT_TRUE(again.Running()) << again.Error();
    platform::JackStampReceiver receiver("tonvelo-stamps-again");
    ASSERT_TRUE(receiver.Open());
    const std::uint32_t uDevice = DeviceNamed(receiver.PortName());
    ASSERT_NE(uDevice, 0u);
    ASSERT_EQ(platform::MidiOutOpen(&hAgain, uDevice), 0) << platform::MidiOutGetOpenError();
    EXPECT_EQ(platform::MidiOutShortMsg(hAgain, 0x7F3C90), 0);
    const std::vector<JackArrival> arrivals = receiver.WaitFor(1);
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].bytes, (Bytes{0x90, 0x3C, 0x7F}));
    platform::MidiOutReset(hAgain);
    platform::MidiOutClose(hAgain);
}

INSTANTIATE_TEST_SUITE_P(Signals, JackServerGoneTest, testing::Values(SIGKILL, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGKILL ? "Crash" : "OrderlyStop";
                         });

} // namespace
