// The port side of the player on capture devices: which devices open, where each message goes
// and what the results say.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "CaptureDevice.h"
#include "MidiPlay.h"

namespace {

using platform::CapturedEvent;
using platform::CaptureKind;
using platform::CaptureMidiOut;

// The log reports mapper events under this number, so an expected list can tell them from the
// events of numbered devices.
constexpr int kMapper = CaptureMidiOut::kMapper;
// A short message packs its bytes low first: status 0x90 (note on, channel 0), then note 0x3C
// (60), then velocity 0x7F (127).
constexpr std::uint32_t kNoteOn = 0x7F3C90;

class MidiPlayPortsTest : public testing::Test {
protected:
    // (device, message) of every short message sent, in order.
    std::vector<std::pair<int, std::uint32_t>> Shorts() const {
        std::vector<std::pair<int, std::uint32_t>> shorts;
        // Sent() leaves out opens, resets and closes but still holds long messages, so the kind is
        // checked as well.
        for (const CapturedEvent& event : m_out.Log().Sent())
            if (event.kind == CaptureKind::Short) shorts.emplace_back(event.nDevice, event.dwMsg);
        return shorts;
    }

    // (kind, device) of every event, in order.
    std::vector<std::pair<CaptureKind, int>> Kinds() const {
        // Built from Events(), which also holds opens, resets and closes, so comparing the whole
        // list proves that nothing else happened.
        std::vector<std::pair<CaptureKind, int>> kinds;
        for (const CapturedEvent& event : m_out.Log().Events())
            kinds.emplace_back(event.kind, event.nDevice);
        return kinds;
    }

    // Position in the list is the slot and the value is the device: {2, 0, 3} puts device 2 in
    // slot 0, 0 in slot 1 and 3 in slot 2. Only the configuration is written, so call it before
    // OpenPorts. The size is not checked against the array.
    void UseDevices(std::vector<std::uint32_t> devices) {
        m_play.m_nDevices = static_cast<int>(devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i)
            m_play.m_aDeviceId[i] = devices[i];
    }

    // Declared before m_play, so it outlives it. The tests use device numbers 0 to 3.
    CaptureMidiOut m_out{4};
    MidiPlay m_play;
};

TEST_F(MidiPlayPortsTest, WithNoDevicesOnlyTheMapperOpensAndAllMeansItAlone) {
    m_play.m_aDeviceId[0] = 2; // not used while m_nDevices is 0
    ASSERT_EQ(m_play.OpenPorts(), 0);
    EXPECT_NE(m_play.m_aPort[0], nullptr);
    EXPECT_EQ(m_play.m_aPort[1], nullptr);
    EXPECT_EQ(m_play.m_aPort[2], nullptr);
    EXPECT_EQ(m_play.m_aPort[3], nullptr);
    // An index of -1 means all ports.
    EXPECT_EQ(m_play.SendShort(-1, kNoteOn), 0);
    const std::vector<std::pair<int, std::uint32_t>> expected = {{kMapper, kNoteOn}};
    EXPECT_EQ(Shorts(), expected);
    // One send, not one per empty slot: with no devices configured, slots 1 to 3 take no part in a
    // send to all.
    const std::vector<std::pair<CaptureKind, int>> kinds = {{CaptureKind::Open, kMapper},
                                                            {CaptureKind::Short, kMapper}};
    EXPECT_EQ(Kinds(), kinds);
    m_play.ClosePorts();
}

TEST_F(MidiPlayPortsTest, WhenItsOnlyDeviceFailsNothingIsSentAndEverySendFails) {
    UseDevices({1});
    // Must be set before OpenPorts, since it is the open that has to fail.
    m_out.Device(1).SetFailOpen(true);
    EXPECT_EQ(m_play.OpenPorts(), 1);
    for (const auto hPort : m_play.m_aPort)
        EXPECT_EQ(hPort, nullptr);
    // The General MIDI System On message, complete from 0xF0 to 0xF7.
    const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    EXPECT_EQ(m_play.SendShort(-1, kNoteOn), 1);
    EXPECT_EQ(m_play.SendShort(0, kNoteOn), 1);
    EXPECT_EQ(m_play.SendShort(3, kNoteOn), 1);
    EXPECT_EQ(m_play.SendLong(-1, sysex, sizeof sysex), 1);
    EXPECT_EQ(m_play.SendLong(1, sysex, sizeof sysex), 1);
    // The log stays empty: the failed open leaves no event, the mapper is not opened in its place,
    // and the refused sends reach no device.
    EXPECT_TRUE(m_out.Log().Events().empty());
}

TEST_F(MidiPlayPortsTest, ASlotThatIsNotOpenFallsBackToTheFirstPort) {
    UseDevices({2});
    ASSERT_EQ(m_play.OpenPorts(), 0);
    // Slot 1 has no port, so the message goes out through slot 0, which is device 2.
    EXPECT_EQ(m_play.SendShort(1, kNoteOn), 0);
    // A GS reset. Its checksum 0x41 brings the address and data bytes to a multiple of 128: 0x40 +
    // 0x00 + 0x7F + 0x00 + 0x41 = 256.
    const std::uint8_t sysex[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    EXPECT_EQ(m_play.SendLong(1, sysex, sizeof sysex), 0);
    const auto sent = m_out.Log().Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].nDevice, 2);
    EXPECT_EQ(sent[0].dwMsg, kNoteOn);
    EXPECT_EQ(sent[1].nDevice, 2);
    EXPECT_EQ(sent[1].data, std::vector<std::uint8_t>(sysex, sysex + sizeof sysex));
    m_play.ClosePorts();
}

TEST_F(MidiPlayPortsTest, WithTheSecondDeviceFailedAllSendsTwiceToTheFirstAndSucceeds) {
    UseDevices({0, 3});
    m_out.Device(3).SetFailOpen(true);
    // The result reports the one failure, yet slot 0 is open and usable, so a nonzero return does
    // not mean that nothing can play.
    EXPECT_EQ(m_play.OpenPorts(), 1);
    EXPECT_NE(m_play.m_aPort[0], nullptr);
    EXPECT_EQ(m_play.m_aPort[1], nullptr);
    // All covers both configured slots. Slot 1 is empty and falls back to slot 0, so device 0 gets
    // the message twice and the result is still 0.
    EXPECT_EQ(m_play.SendShort(-1, kNoteOn), 0);
    const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    EXPECT_EQ(m_play.SendLong(-1, sysex, sizeof sysex), 0);
    const auto sent = m_out.Log().Sent();
    ASSERT_EQ(sent.size(), 4u);
    for (const CapturedEvent& event : sent) {
        EXPECT_EQ(event.nDevice, 0);
        EXPECT_EQ(event.nOpen, 1u);
    }
    EXPECT_EQ(sent[0].kind, CaptureKind::Short);
    EXPECT_EQ(sent[1].kind, CaptureKind::Short);
    EXPECT_EQ(sent[2].kind, CaptureKind::Long);
    EXPECT_EQ(sent[3].kind, CaptureKind::Long);
    m_play.ClosePorts();
}

TEST_F(MidiPlayPortsTest, AllReachesEveryPortOnceInSlotOrderAndAnIndexOnlyItsPort) {
    UseDevices({2, 0, 3});
    ASSERT_EQ(m_play.OpenPorts(), 0);
    // Control change on channel 0: controller 7, value 100. It must arrive in slot order, devices
    // 2, 0, 3, not in device order.
    EXPECT_EQ(m_play.SendShort(-1, 0x6407B0), 0);
    // The index is a slot, not a device number: index 2 reaches device 3, and index 0 below
    // reaches device 2.
    EXPECT_EQ(m_play.SendShort(2, 0x05C1), 0);
    EXPECT_EQ(m_play.SendShort(0, 0x05C2), 0);
    const std::vector<std::pair<int, std::uint32_t>> expected = {
        {2, 0x6407B0}, {0, 0x6407B0}, {3, 0x6407B0}, {3, 0x05C1}, {2, 0x05C2}};
    EXPECT_EQ(Shorts(), expected);
    m_play.ClosePorts();
}

TEST_F(MidiPlayPortsTest, APortThatRefusesMakesAllFailWhileTheOthersStillReceive) {
    UseDevices({0, 1});
    ASSERT_EQ(m_play.OpenPorts(), 0);
    // Set after the ports are open, so only the sends fail.
    m_out.Device(0).SetFailSend(true);
    EXPECT_EQ(m_play.SendShort(-1, kNoteOn), 1);
    EXPECT_EQ(m_play.SendShort(0, kNoteOn), 1);
    EXPECT_EQ(m_play.SendShort(1, kNoteOn), 0);
    // Device 1 receives one message from the send to all and one from index 1. The refused ones
    // are not in the log.
    const std::vector<std::pair<int, std::uint32_t>> expected = {{1, kNoteOn}, {1, kNoteOn}};
    EXPECT_EQ(Shorts(), expected);
    m_play.ClosePorts();
}

TEST_F(MidiPlayPortsTest, ClosingResetsAndClosesEveryOpenPortInSlotOrder) {
    UseDevices({3, 1});
    ASSERT_EQ(m_play.OpenPorts(), 0);
    // Drops the two opens, so that the list below holds only what ClosePorts does.
    m_out.Log().Clear();
    m_play.ClosePorts();
    for (const auto hPort : m_play.m_aPort)
        EXPECT_EQ(hPort, nullptr);
    // Each port is reset while its handle is still open, and is closed before the next slot is
    // touched.
    const std::vector<std::pair<CaptureKind, int>> expected = {{CaptureKind::Reset, 3},
                                                               {CaptureKind::Close, 3},
                                                               {CaptureKind::Reset, 1},
                                                               {CaptureKind::Close, 1}};
    EXPECT_EQ(Kinds(), expected);
    EXPECT_EQ(m_out.Device(3).OpenHandles(), 0);
    EXPECT_EQ(m_out.Device(1).OpenHandles(), 0);

    EXPECT_EQ(m_play.SendShort(-1, kNoteOn), 1); // nothing open
    m_play.ClosePorts();                         // with nothing open: nothing happens
    // The same list as before: neither the refused send nor the second close added an event.
    EXPECT_EQ(Kinds(), expected);
}

TEST_F(MidiPlayPortsTest, ReopeningClosesAndSoResetsWhatWasOpenFirst) {
    UseDevices({1});
    ASSERT_EQ(m_play.OpenPorts(), 0);
    ASSERT_EQ(m_play.OpenPorts(), 0);
    EXPECT_EQ(m_play.SendShort(0, kNoteOn), 0);
    const auto events = m_out.Log().Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, CaptureKind::Open);
    EXPECT_EQ(events[1].kind, CaptureKind::Reset);
    // nOpen tells the openings of a device apart: the reset and close belong to opening 1, the
    // later send to opening 2.
    EXPECT_EQ(events[1].nOpen, 1u);
    EXPECT_EQ(events[2].kind, CaptureKind::Close);
    EXPECT_EQ(events[2].nOpen, 1u);
    EXPECT_EQ(events[3].kind, CaptureKind::Open);
    EXPECT_EQ(events[3].nOpen, 2u);
    EXPECT_EQ(events[4].kind, CaptureKind::Short);
    EXPECT_EQ(events[4].nOpen, 2u); // the new handle
    // One handle, not two: the second OpenPorts did not leak the first.
    EXPECT_EQ(m_out.Device(1).OpenHandles(), 1);
    m_play.ClosePorts();
}

TEST_F(MidiPlayPortsTest, TheMapperFailingMakesOpenFail) {
    // No devices are configured here, so the mapper is the only port to open and there is nothing
    // to fall back on.
    m_out.Mapper().SetFailOpen(true);
    EXPECT_EQ(m_play.OpenPorts(), 1);
    EXPECT_EQ(m_play.m_aPort[0], nullptr);
    EXPECT_EQ(m_play.SendShort(-1, kNoteOn), 1);
}

TEST_F(MidiPlayPortsTest, TheFirstPortCanBeUsedDirectly) {
    UseDevices({2});
    ASSERT_EQ(m_play.OpenPorts(), 0);
    // As the piano keyboard sends its notes.
    EXPECT_EQ(platform::MidiOutShortMsg(m_play.m_aPort[0], kNoteOn), 0);
    const std::vector<std::pair<int, std::uint32_t>> expected = {{2, kNoteOn}};
    EXPECT_EQ(Shorts(), expected);
    m_play.ClosePorts();
}

} // namespace
