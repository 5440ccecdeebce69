// Reading and writing M3U / M3U8 playlists as bytes. Parsing touches no files, so that it can be
// fuzzed and run off the window's thread; checking that the named files exist is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One song line of a playlist, with the #EXTINF line before it when there was one.
struct M3uEntry {
    std::string path;           // absolute and lexically normal, UTF-8 (or the bytes as they were)
    std::string title;          // from #EXTINF; empty when none
    std::int64_t lengthMs = -1; // from #EXTINF; -1: unknown
};

// What the reader left out, by reason. Comments and blank lines are not counted.
struct M3uSkipped {
    std::size_t urls = 0;          // a URL other than file://
    std::size_t overLongLines = 0; // longer than kMaxM3uLineBytes as UTF-8 or as a whole path
    std::size_t binaryLines = 0;   // a NUL or another control character
    std::size_t overEntryCap = 0;  // song lines after the first kMaxM3uEntries
    std::size_t Total() const { return urls + overLongLines + binaryLines + overEntryCap; }
};

struct M3uPlaylist {
    std::vector<M3uEntry> entries;
    M3uSkipped skipped;
    bool readAsWindows1252 = false;
};

// A line can name no longer path than the system allows (PATH_MAX plus "file://" and escapes).
inline constexpr std::size_t kMaxM3uLineBytes = 3 * 4096 + 16;
// One playlist yields at most this many entries.
inline constexpr std::size_t kMaxM3uEntries = 100'000;

enum class M3uEncoding {
    kUtf8,                // .m3u8: UTF-8 always; invalid bytes are kept as they are
    kUtf8ElseWindows1252, // .m3u: UTF-8 when the whole file is valid UTF-8, else Windows-1252
};

// The encoding a playlist's file name calls for: kUtf8 for ".m3u8" in any letter case.
M3uEncoding M3uEncodingForName(std::string_view fileName);

// Parses the bytes of a playlist. Relative paths are taken from playlistFolder (an absolute
// folder); "file://" URLs are percent-decoded. A UTF-8 byte-order mark, CR LF line ends and
// spaces around a line are accepted. Runs in time linear in the bytes and never builds a string
// longer than kMaxM3uLineBytes: a song line whose text in UTF-8 or whose path, taken from the
// folder, would be longer is skipped as over-long, and so is the title of such an #EXTINF.
M3uPlaylist ParseM3u(std::string_view bytes, std::string_view playlistFolder,
                     M3uEncoding encoding = M3uEncoding::kUtf8ElseWindows1252);

// The text of an extended M3U8 playlist: "#EXTM3U", then for each entry "#EXTINF:<seconds>,
// <title>" (seconds rounded, -1 when unknown) and its path, relative to playlistFolder where the
// two share a folder below the root, else absolute. A path that a line cannot hold as it is
// (a line break, a leading '#', spaces at either end, invalid UTF-8) is written as a file:// URL.
std::string WriteM3u8(const std::vector<M3uEntry>& entries, std::string_view playlistFolder);

// Bytes of Windows-1252 text as UTF-8; the five bytes the code page leaves undefined become
// U+FFFD.
std::string Windows1252ToUtf8(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);
