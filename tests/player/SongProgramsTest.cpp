// The instruments a song chooses, as the built-in synthesizer is asked to read them ahead.
#include <gtest/gtest.h>

#include "../midi/MidiBytes.h"
#include "MidiFile.h"
#include "SongPrograms.h"

namespace platform {
// For the messages of a failing case.
void PrintTo(const SynthProgram& program, std::ostream* os) {
    *os << "{" << program.wBank << ", " << int(program.nProgram) << "}";
}
} // namespace platform

namespace {

using platform::kDrumBank;
using platform::SynthProgram;

Bytes SongOf(std::initializer_list<Bytes> tracks) {
    Bytes out = Header(1, std::uint16_t(tracks.size()), 96);
    for (const Bytes& events : tracks)
        out = Cat({out, TrackWithEnd(events)});
    return out;
}

// GS: part 2 (block 0x12) uses drum map 2, which makes channel 2 a rhythm channel.
Bytes RhythmPartTwo() {
    return Cat(
        {VarLen(0), Bytes{0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x02, 0x17, 0xF7}});
}

struct ProgramsCase {
    const char* pszName;
    Bytes song;
    std::vector<SynthProgram> programs;
};

class SongProgramsTest : public ::testing::TestWithParam<ProgramsCase> {};

TEST_P(SongProgramsTest, ListsTheBankAndProgramOfEveryProgramChange) {
    TempMidiFile file(GetParam().song);
    MidiFile song;
    ASSERT_EQ(song.Load(file.Path()), 0);
    EXPECT_EQ(SongPrograms(song), GetParam().programs);
}

INSTANTIATE_TEST_SUITE_P(
    Songs, SongProgramsTest,
    ::testing::Values(
        // Before any program change channels play the piano, and channel 10 the standard kit.
        ProgramsCase{"NoProgramChange",
                     SongOf({Cat({Event(0, {0x90, 60, 100}), Event(10, {0x99, 36, 100})})}),
                     {{0, 0}, {kDrumBank, 0}}},
        ProgramsCase{"MelodicAndDrums",
                     SongOf({Cat({Event(0, {0xC0, 5}), Event(0, {0xC9, 25}), Event(5, {0xC0, 5}),
                                  Event(5, {0xC3, 73})})}),
                     {{0, 0}, {0, 5}, {0, 73}, {kDrumBank, 0}, {kDrumBank, 25}}},
        // Bank select holds for its channel from then on; other channels stay in bank 0.
        ProgramsCase{"BankSelect",
                     SongOf({Cat({Event(0, {0xB0, 0, 8}), Event(0, {0xC0, 4}), Event(0, {0xC1, 4}),
                                  Event(10, {0xB0, 0, 16}), Event(0, {0xC0, 4})})}),
                     {{0, 0}, {0, 4}, {8, 4}, {16, 4}, {kDrumBank, 0}}},
        // A rhythm part may be taken as drums or not: both are read.
        ProgramsCase{"GsRhythmPart",
                     SongOf({Cat({RhythmPartTwo(), Event(0, {0xC1, 16})})}),
                     {{0, 0}, {0, 16}, {kDrumBank, 0}, {kDrumBank, 16}}},
        ProgramsCase{"SeveralTracks",
                     SongOf({Event(0, {0xC2, 40}), Event(0, {0xC4, 41}), Event(0, {0xC2, 40})}),
                     {{0, 0}, {0, 40}, {0, 41}, {kDrumBank, 0}}}),
    [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
