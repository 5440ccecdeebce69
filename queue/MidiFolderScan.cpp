/*
 * Collects the MIDI files below a folder, sorted as a person would expect. The scan keeps a stack
 * of folders still to open, identifies each by device and inode so that links cannot lead it in
 * circles, and notes folders it could not read or limits it reached. Names are picked by
 * extension, and the finished list is ordered by NaturalPathLess.
 */
#include "MidiFolderScan.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace {

char Folded(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// -1, 0 or 1 without the bytewise tie-break.
int CompareNaturally(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Runs of digits are compared as text rather than converted, so a number of any length
        // works. "Track 2" comes before "Track 10" because its run is shorter.
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && a[endA] == '0')
                ++endA;
            while (endB < b.size() && b[endB] == '0')
                ++endB;
            const std::size_t valueA = endA, valueB = endB;
            while (endA < a.size() && IsDigit(a[endA]))
                ++endA;
            while (endB < b.size() && IsDigit(b[endB]))
                ++endB;
            // Without leading zeros, the longer run of digits is the larger number.
            if (endA - valueA != endB - valueB) return endA - valueA < endB - valueB ? -1 : 1;
            const int digits =
                a.substr(valueA, endA - valueA).compare(b.substr(valueB, endB - valueB));
            if (digits != 0) return digits < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        // A slash sorts below other characters, which keeps a folder's content together: "a/z.mid"
        // comes before "a b/c.mid".
        const char x = a[i] == '/' ? '\0' : Folded(a[i]);
        const char y = b[j] == '/' ? '\0' : Folded(b[j]);
        if (x != y) return (unsigned char)x < (unsigned char)y ? -1 : 1;
        ++i;
        ++j;
    }
    // When one text is the beginning of the other, the shorter comes first.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

} // namespace

bool IsMidiFileName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(name.substr(dot));
    for (char& c : extension)
        c = Folded(c);
    return extension == ".mid" || extension == ".midi" || extension == ".kar" ||
           extension == ".rmi";
}

bool NaturalPathLess(std::string_view a, std::string_view b) {
    const int order = CompareNaturally(a, b);
    // Names such as "Song 1" and "song 01" compare as equal above; the bytewise comparison gives
    // them a fixed order, so only identical paths tie.
    return order != 0 ? order < 0 : a < b;
}

MidiFolderScan ScanMidiFolder(const std::string& folder) {
    MidiFolderScan scan;
    std::set<std::pair<dev_t, ino_t>> visited;
    // Depth-first with a stack of its own, so that a deep tree cannot exhaust the call stack.
    std::vector<std::pair<std::filesystem::path, std::size_t>> pending{{folder, 0}};
    while (!pending.empty()) {
        auto [path, depth] = std::move(pending.back());
        pending.pop_back();
        struct stat info {};
        // stat follows links, so a linked folder yields the identity of its target and is
        // recognized below when reached by another way.
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            ++scan.unreadableFolders;
            continue;
        }
        if (!visited.insert({info.st_dev, info.st_ino}).second) {
            ++scan.loopsSkipped;
            continue;
        }
        // The folder is already in the set here, so exactly kMaxScannedFolders are allowed. The
        // rest of the stack is still worked through.
        if (visited.size() > kMaxScannedFolders || depth > kMaxScanDepth) {
            scan.truncated = true;
            continue;
        }
        std::error_code error;
        std::filesystem::directory_iterator it(path, error), end;
        if (error) {
            ++scan.unreadableFolders;
            continue;
        }
        for (; it != end; it.increment(error)) {
            if (error) break;
            const std::filesystem::path& entry = it->path();
            std::error_code typeError;
            // Follows symbolic links: a link to a song or a folder counts as one.
            if (it->is_directory(typeError)) {
                pending.emplace_back(entry, depth + 1);
            } else if (IsMidiFileName(entry.filename().native()) && !it->is_directory(typeError)) {
                // Truncation is noted only when a further song turns up, so a tree with exactly
                // the maximum counts as complete.
                if (scan.files.size() >= kMaxScannedFiles) {
                    scan.truncated = true;
                    break;
                }
                scan.files.push_back(entry.lexically_normal().string());
            }
        }
        // A failure midway through a folder keeps the songs already found in it.
        if (error) ++scan.unreadableFolders;
    }
    std::sort(scan.files.begin(), scan.files.end(),
              [](const std::string& a, const std::string& b) { return NaturalPathLess(a, b); });
    return scan;
}
