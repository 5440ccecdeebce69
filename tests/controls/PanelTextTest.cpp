/*
 * Checks two text helpers against tables: FormatTime turns milliseconds into minutes, seconds and
 * hundredths, and FileNameFromPath takes the last part of a path.
 */
#include "PanelText.h"

#include <gtest/gtest.h>

namespace {

struct TimeCase {
    uint32_t dwMs;
    const char* pszText;
};

class FormatTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FormatTimeTest, ShowsMinutesSecondsAndCutHundredths) {
    EXPECT_EQ(FormatTime(GetParam().dwMs), GetParam().pszText);
}

// Hundredths are cut, not rounded: 59999 ms stays 00:59.99. Minutes have no upper limit and grow
// past two digits. 0xFFFFFFFE ms is 71582 minutes and 47294 ms, so 71582:47.29.
INSTANTIATE_TEST_SUITE_P(Times, FormatTimeTest,
                         ::testing::Values(TimeCase{0, "00:00.00"}, TimeCase{9, "00:00.00"},
                                           TimeCase{1999, "00:01.99"}, TimeCase{59999, "00:59.99"},
                                           TimeCase{61234, "01:01.23"},
                                           TimeCase{3599999, "59:59.99"},
                                           TimeCase{6000000, "100:00.00"},
                                           TimeCase{0xFFFFFFFEu, "71582:47.29"}));

struct PathCase {
    const char* pszPath;
    const char* pszName;
};

class FileNameFromPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(FileNameFromPathTest, TakesThePartAfterTheLastSeparator) {
    // The result is empty when the path has no '/', when its last '/' is the first character, and
    // when nothing follows the last one.
    EXPECT_EQ(FileNameFromPath(GetParam().pszPath), GetParam().pszName);
}

// Only '/' separates folders: a backslash is part of a Linux file name.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileNameFromPathTest,
    ::testing::Values(PathCase{"/home/ana/midi/song.mid", "song.mid"},
                      PathCase{"/home/ana/midi/AC\\DC_live.mid", "AC\\DC_live.mid"},
                      PathCase{"/home/ana/odd\\folder/song.mid", "song.mid"},
                      PathCase{"/home/ana/trailing\\", "trailing\\"},
                      PathCase{"/home/ana/midi/\\", "\\"},
                      PathCase{"C:\\Music/sub\\last.mid", "sub\\last.mid"},
                      PathCase{"C:\\Music\\song.mid", ""}, PathCase{"\\song.mid", ""},
                      PathCase{"", ""}, PathCase{"song.mid", ""}, PathCase{"/song.mid", ""},
                      PathCase{"/home/ana/midi/", ""},
                      PathCase{"/home/ana/Canción.mid", "Canción.mid"}));

} // namespace
