// The recognition of receiver resets among system-exclusive messages, and the compact replay.
#include <gtest/gtest.h>

#include <vector>

#include "ChannelStateRecorder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ReceiverResetSysEx, KnowsTheResetsAndNothingElse) {
    const std::pair<Bytes, bool> cases[] = {
        {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, true},                               // GM System On
        {{0xF0, 0x7E, 0x10, 0x09, 0x03, 0xF7}, true},                               // GM2 System On
        {{0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, true},                               // GM System Off
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, true}, // GS reset
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x00, 0x01, 0xF7}, true}, // mode set
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, true},             // XG System On
        {{0xF0, 0x43, 0x12, 0x4C, 0x00, 0x00, 0x7F, 0x00, 0xF7}, true}, // XG all parameters
        {{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7}, false},      // master volume
        {{0xF0, 0x7E, 0x7F, 0x09, 0x04, 0xF7}, false},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x02, 0x18, 0xF7}, false}, // rhythm part
        {{0xF0, 0x43, 0x10, 0x4C, 0x08, 0x00, 0x0B, 0x40, 0xF7}, false}, // XG part volume
        {{0xF0, 0x43, 0x30, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, false}, // not a parameter change
        {{0xF0, 0x7E, 0x7F, 0x09}, false},                               // cut short
        {{0xF7, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, false},
    };
    for (const auto& [bytes, bReset] : cases)
        EXPECT_EQ(IsReceiverResetSysEx(bytes.data(), std::uint32_t(bytes.size())), bReset)
            << testing::PrintToString(bytes);
    EXPECT_FALSE(IsReceiverResetSysEx(nullptr, 6));
}

std::uint32_t Cc(int channel, int controller, int value) {
    return std::uint32_t(0xB0 | channel | controller << 8 | value << 16);
}

TEST(ChannelStateRecorder, ReplaysParametersAndLeavesTheSongsSelection) {
    ChannelStateRecorder state;
    const std::uint32_t song[] = {
        Cc(4, 101, 0),   Cc(4, 100, 0),   Cc(4, 6, 12), Cc(4, 38, 50), // bend range 12.50
        Cc(4, 101, 0),   Cc(4, 100, 2),   Cc(4, 6, 70),                // coarse tuning
        Cc(4, 96, 0),                                                  // an increment: not kept
        Cc(4, 101, 0),   Cc(4, 100, 0),   Cc(4, 6, 24),                // bend range again
        Cc(4, 101, 127), Cc(4, 100, 127), Cc(4, 6, 1),                 // null: no parameter
        Cc(4, 98, 9),                                                  // NRPN, msb never written
    };
    for (const std::uint32_t msg : song)
        state.Record(1, msg);
    std::vector<std::uint32_t> replay;
    state.AppendReplay(0, replay);
    EXPECT_TRUE(replay.empty());
    state.AppendReplay(1, replay);
    // The parameters, each once with its last value; then the selection the song left, the
    // other pair first, since writing a pair selects it.
    const std::vector<std::uint32_t> expected = {Cc(4, 101, 0), Cc(4, 100, 0),   Cc(4, 6, 24),
                                                 Cc(4, 38, 50), Cc(4, 101, 0),   Cc(4, 100, 2),
                                                 Cc(4, 6, 70),  Cc(4, 101, 127), Cc(4, 100, 127),
                                                 Cc(4, 99, 0),  Cc(4, 98, 9)};
    EXPECT_EQ(replay, expected);
    state.ForgetSlot(1);
    replay.clear();
    state.AppendReplay(1, replay);
    EXPECT_TRUE(replay.empty());
}

} // namespace

namespace {
TEST(ChannelStateRecorder, ReplaysTheLastBendOrTheCentreWhereOneWasLeft) {
    ChannelStateRecorder state;
    state.Record(0, Cc(0, 10, 20));                 // a controller of channel 1
    state.Record(0, 0xE0 | 0x10 << 8 | 0x50 << 16); // Record keeps no bend
    state.RecordPitchBend(0, 0xE0 | 0x10 << 8 | 0x50 << 16);
    state.RecordPitchBend(0, 0xE0 | 0x00 << 8 | 0x30 << 16); // the last one stands
    state.RecordPitchBend(1, 0xE3 | 0x7F << 8 | 0x7F << 16);
    state.ForgetSlot(1);           // a reset sets the bend back itself
    state.AssumeCentredBend(0, 0); // a bend was recorded: it stays
    state.AssumeCentredBend(0, 5);
    std::vector<std::uint32_t> messages;
    state.AppendReplay(0, messages);
    EXPECT_EQ(messages,
              (std::vector<std::uint32_t>{Cc(0, 10, 20), 0xE0 | 0x30 << 16, 0xE5 | 0x40 << 16}));
    messages.clear();
    state.AppendReplay(1, messages);
    EXPECT_TRUE(messages.empty());
}
} // namespace
