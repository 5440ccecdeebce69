/*
 * Expands paths into queue entries by recursion. Add looks at what a path is and hands it to
 * AddFolder, AddPlaylist or AddEntry, and AddPlaylist calls Add again for each of its entries, so
 * nested lists unfold in place. One SourceExpander serves all arguments, so the entry limit and
 * the list of skipped things span the whole request. The stack of open playlists ends loops and
 * limits depth.
 */
#include "QueueSources.h"

#include "M3uPlaylist.h"
#include "MidiFolderScan.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <system_error>

namespace {

// Bounds the recursion for long chains of different playlists, which the check for loops does not
// stop.
constexpr std::size_t kMaxPlaylistNesting = 16;

class SourceExpander {
public:
    // Moves the result out, so it is called once, after the last Add.
    QueueSources Take() { return std::move(m_result); }

    // fromPlaylist carries the title and length a playlist gave; they are used only when the path
    // becomes a single entry, not for a folder or a nested playlist.
    void Add(const std::string& path, const M3uEntry* fromPlaylist = nullptr) {
        struct stat info {};
        // stat follows symbolic links, so a link counts as the file or folder it leads to. A
        // failure still yields an entry, which shows the user the reason in the queue.
        if (::stat(path.c_str(), &info) != 0) {
            AddEntry(path, fromPlaylist, std::generic_category().message(errno));
            return;
        }
        if (S_ISDIR(info.st_mode)) {
            AddFolder(path);
        } else if (IsPlaylistFileName(path)) {
            AddPlaylist(path, info);
        } else {
            AddEntry(path, fromPlaylist, {});
        }
    }

private:
    // Besides answering, it adds the message about the limit the first time it finds the queue
    // full, and stays silent after that.
    bool Full() {
        if (m_result.entries.size() < kMaxQueueEntries) return false;
        if (!m_bReportedFull)
            m_result.skipped.push_back("The queue holds " + std::to_string(kMaxQueueEntries) +
                                       " songs at most; the rest was left out.");
        m_bReportedFull = true;
        return true;
    }

    void AddEntry(const std::string& path, const M3uEntry* fromPlaylist, std::string broken) {
        if (Full()) return;
        QueueEntry entry;
        entry.path = path;
        entry.title = fromPlaylist && !fromPlaylist->title.empty() ? fromPlaylist->title
                                                                   : TitleFromPath(path);
        entry.lengthMs = fromPlaylist ? fromPlaylist->lengthMs : -1;
        entry.broken = std::move(broken);
        m_result.entries.push_back(std::move(entry));
    }

    void AddFolder(const std::string& path) {
        MidiFolderScan scan = ScanMidiFolder(path);
        const std::string name = TitleFromPath(path);
        // After a scan that stopped early, finding no files proves nothing, so only the message
        // about stopping is given.
        if (scan.files.empty() && !scan.truncated)
            m_result.skipped.push_back(name + ": no MIDI files in this folder");
        if (scan.unreadableFolders)
            m_result.skipped.push_back(name + ": " + std::to_string(scan.unreadableFolders) +
                                       " folders could not be read");
        if (scan.loopsSkipped)
            m_result.skipped.push_back(name + ": " + std::to_string(scan.loopsSkipped) +
                                       " folders reached again through a link were not read twice");
        if (scan.truncated)
            m_result.skipped.push_back(name + ": too many files or folders; the scan stopped");
        for (const std::string& file : scan.files)
            AddEntry(file, nullptr, {});
    }

    void AddPlaylist(const std::string& path, const struct stat& info) {
        const std::string name = TitleFromPath(path);
        // Device and inode identify the file itself, so a loop is found even when it comes back
        // through another path or a link.
        const std::pair<dev_t, ino_t> key{info.st_dev, info.st_ino};
        // Only playlists still open are compared: one that is listed twice, one after the other,
        // is read both times.
        for (const auto& reading : m_reading)
            if (reading == key) {
                m_result.skipped.push_back(name + " lists itself or a playlist that lists it; "
                                                  "not read again");
                return;
            }
        // Sixteen playlists may be open at once; the seventeenth is refused before it is read.
        if (m_reading.size() >= kMaxPlaylistNesting) {
            m_result.skipped.push_back(name + ": playlists nested too deeply");
            return;
        }
        if (std::uintmax_t(info.st_size) > kMaxPlaylistBytes) {
            AddEntry(path, nullptr, "playlist too large");
            return;
        }
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The iterators read from the buffer and leave the stream's state alone, so this catches a
        // file that did not open: failbit is set without eofbit. It gets the text for EACCES.
        if (!in && !in.eof()) {
            AddEntry(path, nullptr, std::generic_category().message(EACCES));
            return;
        }
        // The size checked above came from the earlier stat, and the file may have grown since.
        if (bytes.size() > kMaxPlaylistBytes) bytes.resize(kMaxPlaylistBytes);
        const M3uPlaylist playlist = ParseM3u(
            bytes, std::filesystem::path(path).parent_path().string(), M3uEncodingForName(path));
        const M3uSkipped& skipped = playlist.skipped;
        if (skipped.Total()) {
            std::string line = name + ": " + std::to_string(skipped.Total()) + " lines skipped (";
            const std::pair<std::size_t, const char*> reasons[] = {
                {skipped.urls, "URLs"},
                {skipped.overLongLines, "too long"},
                {skipped.binaryLines, "not text"},
                {skipped.overEntryCap, "past the entry limit"}};
            bool first = true;
            // Reasons with a count of zero are left out: two URLs and one long line, with a total
            // of three, give "list.m3u: 3 lines skipped (2 URLs, 1 too long)".
            for (const auto& [count, reason] : reasons) {
                if (!count) continue;
                line += (first ? "" : ", ") + std::to_string(count) + " " + reason;
                first = false;
            }
            m_result.skipped.push_back(line + ")");
        }
        m_reading.push_back(key);
        for (const M3uEntry& entry : playlist.entries) {
            // Leaves the loop rather than the method, so that the pop_back below still matches the
            // push_back above.
            if (Full()) break;
            Add(entry.path, &entry);
        }
        m_reading.pop_back();
    }

    QueueSources m_result;
    std::vector<std::pair<dev_t, ino_t>> m_reading; // the playlists being read, outermost first
    bool m_bReportedFull = false;
};

} // namespace

bool IsPlaylistFileName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(name.substr(dot));
    // Changes only ASCII letters, whatever the locale. A dot in a folder name does no harm:
    // "/a.b/song" gives ".b/song", which matches neither extension.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return extension == ".m3u" || extension == ".m3u8";
}

std::string TitleFromPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

QueueSources ExpandSongArguments(const std::vector<std::string>& arguments) {
    SourceExpander expander;
    for (const std::string& argument : arguments) {
        std::error_code error;
        // Made absolute and then tidied as text: in /home/u, "../a.mid" becomes "/home/a.mid". If
        // the working folder cannot be found, the argument is used as typed.
        std::filesystem::path absolute = std::filesystem::absolute(argument, error);
        expander.Add(error ? argument : absolute.lexically_normal().string());
    }
    return expander.Take();
}
