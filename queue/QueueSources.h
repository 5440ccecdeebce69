// Turning what the user names (files, folders, playlists) into queue entries.
#pragma once

#include "QueueEntry.h"

#include <string>
#include <string_view>
#include <vector>

struct QueueSources {
    std::vector<QueueEntry> entries; // in the order given; ids not yet assigned
    // One line per thing left out, for the user: "list.m3u: 2 URLs skipped", ...
    std::vector<std::string> skipped;
};

inline constexpr std::size_t kMaxQueueEntries = 100'000;
// A playlist file larger than this is not read.
inline constexpr std::size_t kMaxPlaylistBytes = 64u << 20;

// ".m3u" or ".m3u8" in any letter case.
bool IsPlaylistFileName(std::string_view name);

// The file name part of a path, the entry's title until the song is read.
std::string TitleFromPath(std::string_view path);

// Expands each argument in turn: a folder into its MIDI files (see ScanMidiFolder), a playlist
// into its entries (a playlist named inside it is expanded in place, but one that is already
// being read, such as itself, is not read again), and anything else into one entry, whatever
// its extension: the reader decides when it opens. A path that does not exist or cannot be read
// becomes a broken entry with the reason ("No such file or directory"). Relative arguments are
// taken from the working folder. At most kMaxQueueEntries entries; the rest is reported.
// Reads files and folders: call it off the window's thread.
QueueSources ExpandSongArguments(const std::vector<std::string>& arguments);
