// The MIDI output service with capture devices in place of the system's.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CaptureDevice.h"
#include "MidiOut.h"
#include "VirtualTime.h"

namespace {

using platform::CapturedEvent;
using platform::CaptureKind;
using platform::CaptureMidiOut;
using platform::MidiOutHandle;

// The device number the log records for the mapper. Calls into the service take
// platform::kMidiMapper instead; this one belongs only in expected events.
constexpr int kMapper = CaptureMidiOut::kMapper;

// Three devices are numbered 0 to 2, so 3 is the first number refused. The mapper answers under
// its own number and is not part of the count. A null caps pointer fails even for a device that
// exists.
TEST(MidiOutTest, ListsTheInstalledDevicesByName) {
    CaptureMidiOut out(3);
    EXPECT_EQ(platform::MidiOutGetNumDevs(), 3u);
    platform::MidiOutCaps caps;
    ASSERT_EQ(platform::MidiOutGetDevCaps(2, &caps), 0);
    EXPECT_EQ(caps.strName, "Capture 2");
    ASSERT_EQ(platform::MidiOutGetDevCaps(platform::kMidiMapper, &caps), 0);
    EXPECT_EQ(caps.strName, "Capture mapper");
    EXPECT_EQ(platform::MidiOutGetDevCaps(3, &caps), 1);
    EXPECT_EQ(platform::MidiOutGetDevCaps(0, nullptr), 1);
}

// Time moves only through Advance, so the stamps are exact: 500 for the opens, 520 after the first
// step, 525 after the second. Handles are numbered per device from 1, which is why the second open
// of device 1 is handle 2 while the mapper's first handle is 1 again.
TEST(MidiOutTest, RecordsEveryMessageWithClockTimeDeviceAndHandle) {
    platform::VirtualTime time(500);
    CaptureMidiOut out(2);
    MidiOutHandle hFirst = nullptr;
    MidiOutHandle hSecond = nullptr;
    MidiOutHandle hMapper = nullptr;
    ASSERT_EQ(platform::MidiOutOpen(&hFirst, 1), 0);
    ASSERT_EQ(platform::MidiOutOpen(&hSecond, 1), 0); // the same device twice
    ASSERT_EQ(platform::MidiOutOpen(&hMapper, platform::kMidiMapper), 0);
    time.Advance(20);
    // A short message is packed with the status in the lowest byte: 0x90 is a note-on for channel
    // 1, 0x3C the note 60 and 0x7F the velocity 127.
    EXPECT_EQ(platform::MidiOutShortMsg(hFirst, 0x7F3C90), 0);
    const std::vector<std::uint8_t> sysex = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    platform::MidiOutHeader header = {sysex.data(), static_cast<std::uint32_t>(sysex.size()), 0};
    EXPECT_EQ(platform::MidiOutPrepareHeader(hSecond, &header), 0);
    EXPECT_EQ(platform::MidiOutLongMsg(hSecond, &header), 0);
    EXPECT_EQ(platform::MidiOutUnprepareHeader(hSecond, &header), 0);
    time.Advance(5);
    EXPECT_EQ(platform::MidiOutShortMsg(hMapper, 0x05C0), 0);
    EXPECT_EQ(platform::MidiOutReset(hFirst), 0);
    EXPECT_EQ(platform::MidiOutClose(hFirst), 0);
    EXPECT_EQ(platform::MidiOutClose(hSecond), 0);
    EXPECT_EQ(platform::MidiOutClose(hMapper), 0);

    // Each row holds kind, time, device, handle number, packed message and long data. Preparing
    // and unpreparing the header leave no row, and the reset appears only on the handle it was
    // called for.
    const std::vector<CapturedEvent> expected = {
        {CaptureKind::Open, 500, 1, 1, 0, {}},
        {CaptureKind::Open, 500, 1, 2, 0, {}},
        {CaptureKind::Open, 500, kMapper, 1, 0, {}},
        {CaptureKind::Short, 520, 1, 1, 0x7F3C90, {}},
        {CaptureKind::Long, 520, 1, 2, 0, sysex},
        {CaptureKind::Short, 525, kMapper, 1, 0x05C0, {}},
        {CaptureKind::Reset, 525, 1, 1, 0, {}},
        {CaptureKind::Close, 525, 1, 1, 0, {}},
        {CaptureKind::Close, 525, 1, 2, 0, {}},
        {CaptureKind::Close, 525, kMapper, 1, 0, {}},
    };
    EXPECT_EQ(out.Log().Events(), expected);
    // Two short messages and one long one; Sent leaves out opens, resets and closes.
    EXPECT_EQ(out.Log().Sent().size(), 3u);
    EXPECT_EQ(out.Device(1).OpenHandles(), 0);
}

TEST(MidiOutTest, FailedOpensLeaveANullHandleAndRecordNothing) {
    CaptureMidiOut out(2);
    out.Device(1).SetFailOpen(true);
    MidiOutHandle hOut = reinterpret_cast<MidiOutHandle>(0x1); // overwritten on failure
    EXPECT_EQ(platform::MidiOutOpen(&hOut, 1), 1);
    EXPECT_EQ(hOut, nullptr);
    hOut = reinterpret_cast<MidiOutHandle>(0x1);
    EXPECT_EQ(platform::MidiOutOpen(&hOut, 2), 1); // no such device
    EXPECT_EQ(hOut, nullptr);
    // Device 0 has no failure set, so the missing place for the handle is the sole reason for this
    // refusal.
    EXPECT_EQ(platform::MidiOutOpen(nullptr, 0), 1);
    EXPECT_TRUE(out.Log().Events().empty());
}

// MidiOutPrepare returns 1 only while the device is getting ready. The callback runs on the change
// from getting ready to ready, not on each SetGettingReady(false), so the repeated call at the end
// leaves the count at 1.
TEST(MidiOutTest, ADeviceGettingReadySaysSoAndAnnouncesTheEndOnce) {
    platform::CaptureMidiOut out(2);
    std::atomic<int> nReady{0};
    platform::MidiOutSetReadyCallback([&nReady] { ++nReady; });
    out.Device(1).SetGettingReady(true);
    EXPECT_EQ(platform::MidiOutPrepare(0), 0);
    EXPECT_EQ(platform::MidiOutPrepare(1), 1);
    EXPECT_EQ(platform::MidiOutPrepare(7), 0); // no such device: an open answers at once
    EXPECT_EQ(nReady.load(), 0);
    // The end is announced from another thread, hence the atomic counter. Joining at once makes
    // sure the announcement has happened before the count is read.
    std::thread([&out] { out.Device(1).SetGettingReady(false); }).join();
    EXPECT_EQ(nReady.load(), 1);
    EXPECT_EQ(platform::MidiOutPrepare(1), 0);
    out.Device(1).SetGettingReady(false); // nothing was under way
    EXPECT_EQ(nReady.load(), 1);
    // The lambda holds a reference to the local counter, so it has to be taken out before the
    // counter goes out of scope.
    platform::MidiOutSetReadyCallback(nullptr);
}

// The error text describes the latest open: the device's own reason if it gave one, a general text
// if it did not, and another for a number with no device behind it. A successful open empties it,
// so text from an earlier failure does not linger.
TEST(MidiOutTest, AFailedOpenGivesTheDevicesReasonOrAPlainOne) {
    platform::CaptureMidiOut out(2);
    platform::MidiOutHandle hOut = nullptr;
    out.Device(0).SetFailOpen(true, "the port is gone");
    EXPECT_EQ(platform::MidiOutOpen(&hOut, 0), 1);
    EXPECT_EQ(platform::MidiOutGetOpenError(), "the port is gone");
    out.Device(1).SetFailOpen(true);
    EXPECT_EQ(platform::MidiOutOpen(&hOut, 1), 1);
    EXPECT_EQ(platform::MidiOutGetOpenError(), "the device did not open");
    EXPECT_EQ(platform::MidiOutOpen(&hOut, 9), 1);
    EXPECT_EQ(platform::MidiOutGetOpenError(), "the device is no longer there");
    out.Device(1).SetFailOpen(false);
    ASSERT_EQ(platform::MidiOutOpen(&hOut, 1), 0);
    EXPECT_EQ(platform::MidiOutGetOpenError(), "");
    platform::MidiOutClose(hOut);
}

TEST(MidiOutTest, EveryOperationOnANullHandleFails) {
    platform::MidiOutHeader header = {nullptr, 0, 0};
    EXPECT_EQ(platform::MidiOutShortMsg(nullptr, 0x3C90), 1);
    EXPECT_EQ(platform::MidiOutPrepareHeader(nullptr, &header), 1);
    EXPECT_EQ(platform::MidiOutLongMsg(nullptr, &header), 1);
    EXPECT_EQ(platform::MidiOutUnprepareHeader(nullptr, &header), 1);
    EXPECT_EQ(platform::MidiOutReset(nullptr), 1);
    EXPECT_EQ(platform::MidiOutClose(nullptr), 1);
}

// The header's flags decide whether a long message may go out. Preparing sets kMhdrPrepared,
// sending adds kMhdrDone, and unpreparing clears kMhdrPrepared, after which the same header is
// refused again.
TEST(MidiOutTest, ALongMessageNeedsAPreparedHeaderWithBytes) {
    CaptureMidiOut out(1);
    MidiOutHandle hOut = nullptr;
    ASSERT_EQ(platform::MidiOutOpen(&hOut, 0), 0);
    const std::uint8_t sysex[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    platform::MidiOutHeader header = {sysex, sizeof sysex, 0};
    EXPECT_EQ(platform::MidiOutLongMsg(hOut, &header), 1); // not prepared
    // Same bytes but a length of 0: the refusal comes from preparing, before any send.
    platform::MidiOutHeader empty = {sysex, 0, 0};
    EXPECT_EQ(platform::MidiOutPrepareHeader(hOut, &empty), 1);
    ASSERT_EQ(platform::MidiOutPrepareHeader(hOut, &header), 0);
    EXPECT_EQ(header.dwFlags, platform::kMhdrPrepared);
    EXPECT_EQ(platform::MidiOutLongMsg(hOut, &header), 0);
    EXPECT_EQ(header.dwFlags, platform::kMhdrPrepared | platform::kMhdrDone);
    EXPECT_EQ(platform::MidiOutUnprepareHeader(hOut, &header), 0);
    // Only the prepared bit is tested, because this check makes no demand on whether kMhdrDone
    // survives unpreparing.
    EXPECT_EQ(header.dwFlags & platform::kMhdrPrepared, 0u);
    EXPECT_EQ(platform::MidiOutLongMsg(hOut, &header), 1); // unprepared again
    platform::MidiOutClose(hOut);
    // Of the three attempts to send, only the one made while the header was prepared is in the
    // log.
    const auto sent = out.Log().Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, std::vector<std::uint8_t>(sysex, sysex + sizeof sysex));
}

// The two messages differ in their status, 0x90 and 0x80, so the single logged entry shows which
// of them got through.
TEST(MidiOutTest, AFailingSendReachesNothing) {
    CaptureMidiOut out(1);
    MidiOutHandle hOut = nullptr;
    ASSERT_EQ(platform::MidiOutOpen(&hOut, 0), 0);
    out.Device(0).SetFailSend(true);
    EXPECT_EQ(platform::MidiOutShortMsg(hOut, 0x3C90), 1);
    out.Device(0).SetFailSend(false);
    EXPECT_EQ(platform::MidiOutShortMsg(hOut, 0x3C80), 0);
    platform::MidiOutClose(hOut);
    const auto sent = out.Log().Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dwMsg, 0x3C80u);
}

TEST(MidiOutTest, SendsFromTwoThreadsOnOneHandleAllArrive) {
    CaptureMidiOut out(1);
    MidiOutHandle hOut = nullptr;
    ASSERT_EQ(platform::MidiOutOpen(&hOut, 0), 0);
    // The shift binds tighter than the bitwise or, so note 127 on status 0x90 gives 0x7F90.
    // Results are not checked here; a lost message shows up in the counts below.
    const auto send = [hOut](std::uint32_t dwStatus) {
        for (std::uint32_t note = 0; note < 128; ++note)
            platform::MidiOutShortMsg(hOut, dwStatus | note << 8);
    };
    std::thread other(send, 0x91);
    send(0x90);
    // Joined before the close, so that no send can meet a closed handle.
    other.join();
    platform::MidiOutClose(hOut);
    int nFirst = 0;
    int nSecond = 0;
    // The low byte tells the senders apart. The conditional yields the counter itself, so the
    // increment lands on whichever was chosen.
    for (const CapturedEvent& event : out.Log().Sent())
        ++((event.dwMsg & 0xFF) == 0x90 ? nFirst : nSecond);
    EXPECT_EQ(nFirst, 128);
    EXPECT_EQ(nSecond, 128);
}

// The capture object in the inner braces is destroyed at once and takes its devices with it. What
// answers afterwards is the service's own list, where the mapper carries the same name as device
// 0.
TEST(MidiOutTest, WithoutOverridesDeviceZeroIsTheBuiltInSynthesizer) {
    { CaptureMidiOut out(2); }
    platform::MidiOutCaps caps;
    ASSERT_EQ(platform::MidiOutGetDevCaps(0, &caps), 0);
    EXPECT_EQ(caps.strName, "Built-in Synthesizer");
    ASSERT_EQ(platform::MidiOutGetDevCaps(platform::kMidiMapper, &caps), 0);
    EXPECT_EQ(caps.strName, "Built-in Synthesizer");
}

// nLength counts the status byte too. It is 0 for bytes that cannot start a short message: data
// bytes below 0x80, the system exclusive bytes 0xF0 and 0xF7, and the undefined 0xF4 and 0xF5.
struct LengthCase {
    std::uint8_t status;
    int nLength;
};

class ShortMessageLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(ShortMessageLengthTest, FollowsTheStatusByte) {
    // Widened to int for the failure text, since a uint8_t would print as a character.
    EXPECT_EQ(platform::ShortMessageLength(GetParam().status), GetParam().nLength)
        << "status 0x" << std::hex << int{GetParam().status};
}

// Channel messages depend on the high four bits only, so 0xC0 and 0xCF both give 2. From 0xF0 up
// each status has its own length, so those are listed singly.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, ShortMessageLengthTest,
    testing::Values(LengthCase{0x00, 0}, LengthCase{0x7F, 0}, LengthCase{0x80, 3},
                    LengthCase{0x9F, 3}, LengthCase{0xA5, 3}, LengthCase{0xB0, 3},
                    LengthCase{0xC0, 2}, LengthCase{0xCF, 2}, LengthCase{0xD3, 2},
                    LengthCase{0xE0, 3}, LengthCase{0xEF, 3}, LengthCase{0xF0, 0},
                    LengthCase{0xF1, 2}, LengthCase{0xF2, 3}, LengthCase{0xF3, 2},
                    LengthCase{0xF4, 0}, LengthCase{0xF5, 0}, LengthCase{0xF6, 1},
                    LengthCase{0xF7, 0}, LengthCase{0xF8, 1}, LengthCase{0xFE, 1},
                    LengthCase{0xFF, 1}));

} // namespace
