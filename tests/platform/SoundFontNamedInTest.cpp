// The SoundFont a reason of the synthesizer names, so that a message can keep it whole.
#include <gtest/gtest.h>

#include <string>

#include "BuiltinSynth.h"

namespace {

// Runs a table of reason texts through SoundFontNamedIn and compares each result with the expected
// path, which may hold spaces or even the words that normally end it.
struct NamedCase {
    // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* pszName;
    const char* pszReason;
    // Empty where the reason lacks the opening words or a known ending.
    const char* pszPath;
};

class SoundFontNamedInTest : public ::testing::TestWithParam<NamedCase> {};

TEST_P(SoundFontNamedInTest, FindsThePathBetweenTheWordsAroundIt) {
    EXPECT_EQ(platform::SoundFontNamedIn(GetParam().pszReason), GetParam().pszPath);
}

// In WordsInThePath the first "is not there" belongs to the path, so the result must run on to the
// second: "/x is not there/y.sf2", not "/x".
INSTANTIATE_TEST_SUITE_P(
    Reasons, SoundFontNamedInTest,
    ::testing::Values(
        NamedCase{"NotThere", "Built-in Synthesizer: the SoundFont /sf/Some GM.sf2 is not there",
                  "/sf/Some GM.sf2"},
        NamedCase{"DoesNotLoad", "the SoundFont /home/ana/My Fonts/x.sf3 does not load",
                  "/home/ana/My Fonts/x.sf3"},
        NamedCase{"OnItsLine",
                  "Capture 1: the port is gone\nBuilt-in Synthesizer: the SoundFont /a b.sf2 "
                  "is not there\nCapture 2: the port is gone",
                  "/a b.sf2"},
        NamedCase{"WordsInThePath", "the SoundFont /x is not there/y.sf2 is not there",
                  "/x is not there/y.sf2"},
        NamedCase{"NoSoundFontNamed",
                  "no SoundFont found (install fluid-soundfont-gm or timgm6mb-soundfont)", ""},
        NamedCase{"NoEnding", "the SoundFont /sf/GM.sf2 was fine", ""}, NamedCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
