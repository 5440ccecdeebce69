// Finding the songs of a folder: its MIDI files, in every folder below, in natural order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// ".mid", ".midi", ".kar" or ".rmi" in any letter case.
bool IsMidiFileName(std::string_view name);

// Natural order of paths: runs of digits compare by value (file2 before file10), letters
// without regard to case (ties broken bytewise), and a folder's files stay together ('/' sorts
// before every other character).
bool NaturalPathLess(std::string_view a, std::string_view b);

struct MidiFolderScan {
    std::vector<std::string> files; // absolute paths in natural order
    std::size_t unreadableFolders = 0;
    std::size_t loopsSkipped = 0; // folders reached again through a symbolic link
    bool truncated = false;       // kMaxScannedFiles or kMaxScannedFolders was reached
};

inline constexpr std::size_t kMaxScannedFiles = 100'000;
inline constexpr std::size_t kMaxScannedFolders = 100'000;
inline constexpr std::size_t kMaxScanDepth = 64;

// Every MIDI file under folder (an absolute path). Symbolic links are followed, but each real
// folder is read once, so a link that loops back ends there; folders that cannot be read are
// counted and left out.
MidiFolderScan ScanMidiFolder(const std::string& folder);
