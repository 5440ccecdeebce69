// The playlist reader and writer on bytes: paths, URLs, encodings, #EXTINF and bad input.
#include "M3uPlaylist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds byte strings to ParseM3u and compares the entries and skip counts that come back with the
// ones written beside each input. Two tables carry most of the work: one for paths, encodings and
// #EXTINF, one for the length limit. Smaller tests take the encoding helpers, random bytes, the
// entry cap, and a round trip from WriteM3u8 back through ParseM3u. No state is shared between
// tests, so a case can be added or moved alone, except in the limit table, where one case is also
// picked by its index.
struct ExpectedEntry {
    std::string path, title;
    // -1 stands for no known length. Otherwise it is the #EXTINF seconds times 1000, so 123
    // becomes 123000.
    std::int64_t lengthMs;
};

// One input with all that must come out of it. Entries are compared in order, and a case that
// leaves skipped as {} demands zero for both counters the loop checks.
struct ParseCase {
    const char* name;
    std::string bytes;
    M3uEncoding encoding;
    std::vector<ExpectedEntry> entries;
    M3uSkipped skipped;
};

TEST(M3uPlaylist, ReadsPathsUrlsAndExtInf) {
    using enum M3uEncoding;
    // All cases are read as if the playlist lay in /music/list. "a//b/./c/../d.mid" loses its
    // empty, "." and "c/.." parts and gives /music/list/a/b/d.mid, while four "../" from two
    // folders deep stop at the root and give /up.mid. Escapes are decoded once: %2523 becomes %23,
    // not "#". A length of 7.5 seconds loses its fraction and gives 7000. An #EXTINF serves the
    // next song line alone, even when that line is skipped.
    const ParseCase cases[] = {
        {"relative and absolute",
         "a.mid\nsub/b.mid\n../c.mid\n/abs/d.mid\n",
         kUtf8,
         {{"/music/list/a.mid", "", -1},
          {"/music/list/sub/b.mid", "", -1},
          {"/music/c.mid", "", -1},
          {"/abs/d.mid", "", -1}},
         {}},
        {"dots and repeated slashes",
         "a//b/./c/../d.mid\n/../x.mid\n../../../../up.mid\n",
         kUtf8,
         {{"/music/list/a/b/d.mid", "", -1}, {"/x.mid", "", -1}, {"/up.mid", "", -1}},
         {}},
        {"file URL with escapes",
         "file:///x/My%20Song%2523.mid\nfile://localhost/y.mid\n",
         kUtf8,
         {{"/x/My Song%23.mid", "", -1}, {"/y.mid", "", -1}},
         {}},
        {"other URLs and hosts skipped",
         "http://host/a.mid\nhttps://h/b.mid\nfile://host/c.mid\nd.mid",
         kUtf8,
         {{"/music/list/d.mid", "", -1}},
         {.urls = 3}},
        {"file URL of a NUL skipped", "file:///a%00b.mid\n", kUtf8, {}, {.urls = 1}},
        {"comments and blank lines",
         "#EXTM3U\n\n# a comment\n   \n#EXTVLCOPT:x\na.mid\n",
         kUtf8,
         {{"/music/list/a.mid", "", -1}},
         {}},
        {"CRLF, BOM and spaces",
         "\xEF\xBB\xBF#EXTM3U\r\n  a.mid \r\n\r\nb.mid",
         kUtf8,
         {{"/music/list/a.mid", "", -1}, {"/music/list/b.mid", "", -1}},
         {}},
        {"EXTINF lengths and titles",
         "#EXTM3U\n#EXTINF:123,Artist - Song, Part 1\na.mid\n#EXTINF:-1,Live\nb.mid\nc.mid\n"
         "#EXTINF:7.5 tvg-name=\"x,y\",Quoted\nd.mid\n",
         kUtf8,
         {{"/music/list/a.mid", "Artist - Song, Part 1", 123000},
          {"/music/list/b.mid", "Live", -1},
          {"/music/list/c.mid", "", -1},
          {"/music/list/d.mid", "Quoted", 7000}},
         {}},
        {"EXTINF before a skipped URL is dropped",
         "#EXTINF:5,Radio\nhttp://r/s\na.mid\n",
         kUtf8,
         {{"/music/list/a.mid", "", -1}},
         {.urls = 1}},
        {"UTF-8 in an .m3u",
         "Caf\xC3\xA9.mid\n",
         kUtf8ElseWindows1252,
         {{"/music/list/Caf\xC3\xA9.mid", "", -1}},
         {}},
        {"Windows-1252 in an .m3u",
         "#EXTINF:1,\x93Hi\x94\nCaf\xE9 \x80.mid\n",
         kUtf8ElseWindows1252,
         {{"/music/list/Caf\xC3\xA9 \xE2\x82\xAC.mid", "\xE2\x80\x9CHi\xE2\x80\x9D", 1000}},
         {}},
        {"an .m3u8 keeps its bytes",
         "Caf\xE9.mid\n",
         kUtf8,
         {{"/music/list/Caf\xE9.mid", "", -1}},
         {}},
        {"control characters",
         std::string("a\0b.mid\nc\x01.mid\nok.mid\n", 21),
         kUtf8,
         {{"/music/list/ok.mid", "", -1}},
         {.binaryLines = 2}},
    };
    for (const ParseCase& c : cases) {
        const M3uPlaylist playlist = ParseM3u(c.bytes, "/music/list", c.encoding);
        // ASSERT, not EXPECT, because the loop below indexes the parsed entries by the expected
        // count.
        ASSERT_EQ(playlist.entries.size(), c.entries.size()) << c.name;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(playlist.entries[i].path, c.entries[i].path) << c.name;
            EXPECT_EQ(playlist.entries[i].title, c.entries[i].title) << c.name;
            EXPECT_EQ(playlist.entries[i].lengthMs, c.entries[i].lengthMs) << c.name;
        }
        EXPECT_EQ(playlist.skipped.urls, c.skipped.urls) << c.name;
        EXPECT_EQ(playlist.skipped.binaryLines, c.skipped.binaryLines) << c.name;
        // No input in this table has a long line, so this counter has no field to compare in the
        // cases; it must stay zero throughout.
        EXPECT_EQ(playlist.skipped.overLongLines, 0u) << c.name;
    }
}

// The extension is matched without regard to case. The flag tells which way the fallback went: a
// lone 0xE9 is not valid UTF-8 and sets it, while the pair 0xC3 0xA9 is valid and leaves it clear.
TEST(M3uPlaylist, EncodingFollowsTheExtension) {
    EXPECT_EQ(M3uEncodingForName("/a/List.M3U8"), M3uEncoding::kUtf8);
    EXPECT_EQ(M3uEncodingForName("/a/list.m3u"), M3uEncoding::kUtf8ElseWindows1252);
    EXPECT_TRUE(ParseM3u("\xE9.mid", "/", M3uEncoding::kUtf8ElseWindows1252).readAsWindows1252);
    EXPECT_FALSE(
        ParseM3u("\xC3\xA9.mid", "/", M3uEncoding::kUtf8ElseWindows1252).readAsWindows1252);
}

TEST(M3uPlaylist, Windows1252TableAndUtf8Check) {
    // 0x81 has no character in Windows-1252 and must come out as U+FFFD instead of vanishing. From
    // 0xA0 up the byte value is the code point, so 0xFF becomes U+00FF in two bytes.
    EXPECT_EQ(Windows1252ToUtf8("\x80\x81\x8A\x9F\xA0\xFF"),
              "\xE2\x82\xAC\xEF\xBF\xBD\xC5\xA0\xC5\xB8\xC2\xA0\xC3\xBF");
    // The false ones are the forms a loose decoder lets through: "/" spelled in two or three
    // bytes, a surrogate half, a sequence cut short, and a code point above U+10FFFF.
    const std::pair<std::string, bool> utf8[] = {
        {"plain", true},     {"\xC3\xA9", true},          {"\xF0\x9F\x8E\xB5", true},
        {"\xC0\xAF", false}, {"\xED\xA0\x80", false},     {"\xE0\x80\xAF", false},
        {"\xC3", false},     {"\xF4\x90\x80\x80", false},
    };
    for (const auto& [bytes, valid] : utf8)
        EXPECT_EQ(IsValidUtf8(bytes), valid) << bytes;
}

TEST(M3uPlaylist, OverLongLinesAreSkippedAndTheRestRead) {
    const std::string huge(1 << 20, 'x');
    // Both a song line and an #EXTINF line go over the limit, but just the song line is counted,
    // since no song is lost with the other. A good line on each side shows that reading picks up
    // again at the next newline.
    const std::string bytes = "a.mid\n" + huge + "\n#EXTINF:3," + huge + "\nb.mid\n";
    const M3uPlaylist playlist = ParseM3u(bytes, "/m");
    ASSERT_EQ(playlist.entries.size(), 2u);
    EXPECT_EQ(playlist.entries[1].path, "/m/b.mid");
    EXPECT_EQ(playlist.entries[1].title, ""); // its #EXTINF was too long to read
    EXPECT_EQ(playlist.skipped.overLongLines, 1u);
}

// The limit holds for what an entry keeps, not only for the line as read: the folder lengthens
// a relative path and Windows-1252 grows in UTF-8.
TEST(M3uPlaylist, NoEntryKeepsMoreThanALineMayHold) {
    using enum M3uEncoding;
    const std::size_t limit = kMaxM3uLineBytes;
    const std::string fits(limit - 3, 'x'); // "/m/" + fits is exactly the limit
    // What one input near the limit must give. The title is checked on the first entry, so paths
    // may not be empty in any case.
    struct LimitCase {
        const char* name;
        std::string bytes;
        M3uEncoding encoding;
        std::vector<std::string> paths;
        std::string firstTitle;
        std::size_t overLong;
    };
    // The limit is applied to the cleaned path, after the folder is joined on. A line of limit
    // bytes without dots grows by the 3 of "/m/" and is skipped, while one of the same size that
    // ends in "/../a" shrinks to "/m/a" and is kept. In Windows-1252, 5000 bytes of 0x80 grow to
    // 15000 and are skipped, but 4000 of 0xE9 grow to 8000 and fit with the folder and ".mid".
    // Keep the order: the check after the loop takes the title case as cases[5].
    const LimitCase cases[] = {
        {"relative line at the limit",
         std::string(limit, 'x') + "\nok.mid\n",
         kUtf8,
         {"/m/ok.mid"},
         "",
         1},
        {"relative path exactly at the limit", fits + "\n", kUtf8, {"/m/" + fits}, "", 0},
        {"dot-dots that shorten a long line",
         std::string(limit - 5, '.') + "/../a" +
             "\n"
             "b.mid\n",
         kUtf8,
         {"/m/a", "/m/b.mid"},
         "",
         0},
        {"up and back down",
         [] {
             std::string line;
             // Leaves room for one more "../" (3 bytes) and the closing "a.mid" (5), so the
             // finished line never passes the limit itself. The climb goes far beyond the root and
             // must end there, at /a.mid.
             while (line.size() + 3 + 5 <= kMaxM3uLineBytes)
                 line += "../";
             return line + "a.mid\n";
         }(),
         kUtf8,
         {"/a.mid"},
         "",
         0},
        {"Windows-1252 song line that triples",
         std::string(5000, '\x80') + "\nok.mid\n",
         kUtf8ElseWindows1252,
         {"/m/ok.mid"},
         "",
         1},
        {"Windows-1252 title that triples",
         "#EXTINF:5," + std::string(5000, '\x93') + "\na.mid\n#EXTINF:6,\x93ok\x94\nb.mid\n",
         kUtf8ElseWindows1252,
         {"/m/a.mid", "/m/b.mid"},
         "",
         0},
        {"Windows-1252 that fits once grown",
         std::string(4000, '\xE9') + ".mid\n",
         kUtf8ElseWindows1252,
         {"/m/" + Windows1252ToUtf8(std::string(4000, '\xE9')) + ".mid"},
         "",
         0},
    };
    for (const LimitCase& c : cases) {
        const M3uPlaylist playlist = ParseM3u(c.bytes, "/m", c.encoding);
        ASSERT_EQ(playlist.entries.size(), c.paths.size()) << c.name;
        for (std::size_t i = 0; i < c.paths.size(); ++i) {
            EXPECT_EQ(playlist.entries[i].path, c.paths[i]) << c.name;
            // The bound is checked on what was kept, apart from the equality above, so it also
            // covers titles that no case spells out.
            EXPECT_LE(playlist.entries[i].path.size(), limit) << c.name;
            EXPECT_LE(playlist.entries[i].title.size(), limit) << c.name;
        }
        EXPECT_EQ(playlist.entries.front().title, c.firstTitle) << c.name;
        EXPECT_EQ(playlist.skipped.overLongLines, c.overLong) << c.name;
        // Equal to the over-long count, so no other reason for skipping may have added to the
        // total. A title that is too long loses the title but not the song, and counts as nothing
        // skipped.
        EXPECT_EQ(playlist.skipped.Total(), c.overLong) << c.name;
    }
    // The title that fitted is kept.
    const M3uPlaylist grown = ParseM3u(cases[5].bytes, "/m", kUtf8ElseWindows1252);
    ASSERT_EQ(grown.entries.size(), 2u);
    // The two curly quotes take three bytes each in UTF-8. The first entry's over-long title must
    // not stop this one from being read.
    EXPECT_EQ(grown.entries[1].title, "\xE2\x80\x9Cok\xE2\x80\x9D");
    EXPECT_EQ(grown.entries[1].lengthMs, 6000);
}

TEST(M3uPlaylist, BinaryGarbageGivesFewEntriesAndNoCrash) {
    std::string garbage;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 1 << 20; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined, and the fixed seed gives
        // the same bytes on each run and platform.
        seed = seed * 1664525 + 1013904223;
        // The top byte is taken because the low bits of such a generator repeat after very short
        // periods; the lowest would just alternate.
        garbage += char(seed >> 24);
    }
    const M3uPlaylist playlist = ParseM3u(garbage, "/m");
    // Random bytes hold a control character in nearly every line.
    EXPECT_GT(playlist.skipped.binaryLines, 1000u);
    // About one byte in 256 is a newline, so a megabyte gives some 4000 lines. The bounds are
    // loose on purpose: they state that nearly all are refused, not an exact number.
    EXPECT_LT(playlist.entries.size(), playlist.skipped.binaryLines / 10);
    // No encoding is passed, so this also holds the default to the one that falls back to
    // Windows-1252.
    EXPECT_TRUE(playlist.readAsWindows1252);
}

TEST(M3uPlaylist, AHundredThousandLinesAndTheEntryCap) {
    std::string bytes;
    // Five lines more than the cap. The first ones are kept and the rest are counted, so the last
    // entry is number kMaxM3uEntries - 1.
    for (std::size_t i = 0; i < kMaxM3uEntries + 5; ++i)
        bytes += "song" + std::to_string(i) + ".mid\n";
    const M3uPlaylist playlist = ParseM3u(bytes, "/m");
    ASSERT_EQ(playlist.entries.size(), kMaxM3uEntries);
    EXPECT_EQ(playlist.entries.back().path,
              "/m/song" + std::to_string(kMaxM3uEntries - 1) + ".mid");
    EXPECT_EQ(playlist.skipped.overEntryCap, 5u);
}

TEST(M3uPlaylist, WriterMakesPathsRelativeWherePossibleAndReadsBack) {
    // Each entry needs something different from the writer: rounding, a comma or newline in the
    // title, a path outside the folder, or a file name that would not survive as a plain line. A
    // leading "#" would read as a comment, outer spaces would be trimmed, and a newline would
    // split the path in two.
    const std::vector<M3uEntry> entries = {
        {"/home/u/Music/a.mid", "a.mid", 61'400},
        {"/home/u/Music/sub/b.mid", "Title, with comma", -1},
        {"/home/u/Other/c.mid", "line\nbreak", 999},
        {"/usr/share/d.mid", "d", 0},
        {"/home/u/Music/#hash.mid", "h", 1000},
        {"/home/u/Music/ trailing .mid", "t", 1000},
        {"/home/u/Music/bad\xE9.mid", "b", 1000},
        {"/home/u/Music/new\nline.mid", "n", 1000},
    };
    const std::string text = WriteM3u8(entries, "/home/u/Music");
    // Takes the text up to the second entry's #EXTINF, so the header and the first entry are
    // compared exactly. 61400 ms is written as 61 seconds.
    EXPECT_EQ(text.substr(0, text.find("#EXTINF:-1")), "#EXTM3U\n#EXTINF:61,a.mid\na.mid\n");
    EXPECT_NE(text.find("#EXTINF:-1,Title, with comma\nsub/b.mid\n"), std::string::npos) << text;
    // 999 ms rounds up to 1 second, and the newline in the title becomes a space so that the entry
    // keeps to its two lines.
    EXPECT_NE(text.find("#EXTINF:1,line break\n../Other/c.mid\n"), std::string::npos) << text;
    // This path has nothing but the root in common with the playlist's folder, so it stays
    // absolute instead of climbing with "../".
    EXPECT_NE(text.find("\n/usr/share/d.mid\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nfile:///home/u/Music/%23hash.mid\n"), std::string::npos) << text;
    const M3uPlaylist back = ParseM3u(text, "/home/u/Music", M3uEncoding::kUtf8);
    ASSERT_EQ(back.entries.size(), entries.size()) << text;
    // Paths must come back byte for byte, even the one that is not UTF-8. Lengths come back in
    // whole seconds: 61400 gives 61000 and 999 gives 1000. Titles are left out of the loop because
    // the one with a newline is changed in writing.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back.entries[i].path, entries[i].path);
        EXPECT_EQ(back.entries[i].lengthMs,
                  entries[i].lengthMs < 0 ? -1 : (entries[i].lengthMs + 500) / 1000 * 1000);
    }
    EXPECT_EQ(back.entries[1].title, "Title, with comma");
}

} // namespace
