// Folders and playlists on disk turned into queue entries: natural order, extensions, symbolic
// link loops, playlists that list themselves, missing files.
#include "QueueSources.h"
#include "MidiFolderScan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds small folder trees on the real disk, hands them to ScanMidiFolder or ExpandSongArguments,
// and compares the result with expected paths. TempTree owns the files for the length of one test
// and deletes them at its end. Since its root differs from run to run, expectations are written
// relative to it: Relative strips the root from scan results, and ExpectEntries adds it to the
// expected names. The natural order has its own test on plain strings without any files.
class TempTree {
public:
    // The process id keeps test programs running side by side apart, and the counter keeps trees
    // within one program apart. Ids are reused, so leftovers under the same name are cleared
    // first.
    TempTree() {
        m_root = fs::temp_directory_path() /
                 ("tonvelo-queue-" + std::to_string(::getpid()) + "-" + std::to_string(++s_count));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    ~TempTree() {
        // The overload that takes an error code reports failure without throwing; an exception out
        // of a destructor would end the program.
        std::error_code error;
        fs::remove_all(m_root, error);
    }
    std::string Write(const std::string& relative, const std::string& bytes = "MThd") const {
        const fs::path path = m_root / relative;
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::string Path(const std::string& relative = "") const {
        // An empty name is handled apart because joining it would add a slash to the root, and
        // Relative counts on the root having none.
        return relative.empty() ? m_root.string() : (m_root / relative).string();
    }

private:
    static inline int s_count = 0;
    fs::path m_root;
};

std::vector<std::string> Relative(const std::vector<std::string>& paths, const TempTree& tree) {
    std::vector<std::string> out;
    for (const std::string& path : paths)
        out.push_back(path.substr(tree.Path().size() + 1));
    return out;
}

TEST(NaturalPathLess, OrdersNumbersByValueAndFoldersTogether) {
    const std::vector<std::string> sorted = {
        "/m/a/song 2.mid", "/m/a/Song 10.mid", "/m/a/sub/x.mid", "/m/a-b.mid",
        "/m/file1.mid",    "/m/file02.mid",    "/m/file2.mid",   "/m/file10.mid",
    };
    // Compares each pair both ways and each path with itself. A path is not less than itself,
    // which std::sort needs from its comparison. The list holds the hard cases: 2 before 10, case
    // ignored, the folder a before a-b.mid although "-" has a lower code than "/", and file02 and
    // file2, equal in value, still in a fixed order.
    for (std::size_t i = 0; i < sorted.size(); ++i)
        for (std::size_t j = 0; j < sorted.size(); ++j)
            EXPECT_EQ(NaturalPathLess(sorted[i], sorted[j]), i < j)
                << sorted[i] << " " << sorted[j];
}

TEST(MidiFolderScan, FindsMidiFilesOfAnyCaseRecursivelyInNaturalOrder) {
    TempTree tree;
    // The extension is matched without regard to case, and it must be the last one: a.mid.bak is
    // left out along with notes.txt.
    for (const char* name : {"song10.mid", "song2.MID", "b/c.Midi", "b/d.kar", "b/e.RMI",
                             "notes.txt", "a.mid.bak", "b/deeper/z.mid"})
        tree.Write(name);
    const MidiFolderScan scan = ScanMidiFolder(tree.Path());
    EXPECT_EQ(Relative(scan.files, tree),
              (std::vector<std::string>{"b/c.Midi", "b/d.kar", "b/deeper/z.mid", "b/e.RMI",
                                        "song2.MID", "song10.mid"}));
    EXPECT_EQ(scan.loopsSkipped, 0u);
    EXPECT_FALSE(scan.truncated);
}

TEST(MidiFolderScan, ASymbolicLinkLoopIsReadOnce) {
    TempTree tree;
    tree.Write("a/one.mid");
    // Points back at the root, so following it would never end.
    fs::create_directory_symlink(tree.Path(), tree.Path("a/back"));
    // No loop, but a second way to the same folder. It is counted as skipped too, and one.mid is
    // listed once.
    fs::create_directory_symlink(tree.Path("a"), tree.Path("self"));
    const MidiFolderScan scan = ScanMidiFolder(tree.Path());
    EXPECT_EQ(Relative(scan.files, tree), (std::vector<std::string>{"a/one.mid"}));
    EXPECT_EQ(scan.loopsSkipped, 2u);
}

TEST(MidiFolderScan, UnreadableFolderIsCountedAndSkipped) {
    // The permissions below mean nothing to root, so the folder would be read and the count would
    // be 0.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempTree tree;
    tree.Write("open/a.mid");
    tree.Write("closed/b.mid");
    fs::permissions(tree.Path("closed"), fs::perms::none);
    const MidiFolderScan scan = ScanMidiFolder(tree.Path());
    // Given back before the checks, as TempTree could not list and delete the closed folder
    // otherwise.
    fs::permissions(tree.Path("closed"), fs::perms::owner_all);
    EXPECT_EQ(Relative(scan.files, tree), (std::vector<std::string>{"open/a.mid"}));
    EXPECT_EQ(scan.unreadableFolders, 1u);
}

// An empty broken text means that the song can be played.
struct Expected {
    std::string relative, title, broken;
};

void ExpectEntries(const QueueSources& sources, const TempTree& tree,
                   const std::vector<Expected>& expected) {
    ASSERT_EQ(sources.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sources.entries[i].path, tree.Path(expected[i].relative)) << i;
        EXPECT_EQ(sources.entries[i].title, expected[i].title) << i;
        EXPECT_EQ(sources.entries[i].broken, expected[i].broken) << i;
    }
}

TEST(ExpandSongArguments, FilesFoldersAndPlaylistsInTheOrderGiven) {
    TempTree tree;
    tree.Write("dir/2.mid");
    tree.Write("dir/10.mid");
    tree.Write("x.mid");
    tree.Write("readme.txt");
    // Holds a titled song, a missing file, a URL and a folder. The missing file stays in the queue
    // with its reason, the URL is dropped and told in skipped, and the folder is opened in place.
    tree.Write("list.m3u8", "#EXTM3U\n#EXTINF:42,Named\nx.mid\ngone.mid\nhttp://h/s.mid\ndir\n");
    // readme.txt is kept because it was named directly; the check of extensions applies to files
    // found in folders. dir appears twice in the result, once through the playlist and once by
    // itself, so duplicates are kept.
    const QueueSources sources = ExpandSongArguments(
        {tree.Path("list.m3u8"), tree.Path("readme.txt"), tree.Path("dir"), tree.Path("nope.mid")});
    ExpectEntries(sources, tree,
                  {{"x.mid", "Named", ""},
                   {"gone.mid", "gone.mid", "No such file or directory"},
                   {"dir/2.mid", "2.mid", ""},
                   {"dir/10.mid", "10.mid", ""},
                   {"readme.txt", "readme.txt", ""},
                   {"dir/2.mid", "2.mid", ""},
                   {"dir/10.mid", "10.mid", ""},
                   {"nope.mid", "nope.mid", "No such file or directory"}});
    EXPECT_EQ(sources.entries[0].lengthMs, 42000);
    ASSERT_EQ(sources.skipped.size(), 1u);
    EXPECT_EQ(sources.skipped[0], "list.m3u8: 1 lines skipped (1 URLs)");
}

TEST(ExpandSongArguments, APlaylistThatListsItselfIsReadOnce) {
    TempTree tree;
    tree.Write("a.mid");
    tree.Write("b.mid");
    // Each list names the other, and the first also names itself. Reading self.m3u gives a.mid,
    // refuses itself, goes into other.M3U for b.mid and there refuses ./self.m3u, a different
    // spelling of the same file. That makes two songs and two messages.
    tree.Write("self.m3u", "a.mid\nself.m3u\nother.M3U\n");
    tree.Write("other.M3U", "b.mid\n./self.m3u\n");
    const QueueSources sources = ExpandSongArguments({tree.Path("self.m3u")});
    ExpectEntries(sources, tree, {{"a.mid", "a.mid", ""}, {"b.mid", "b.mid", ""}});
    ASSERT_EQ(sources.skipped.size(), 2u);
    EXPECT_NE(sources.skipped[0].find("self.m3u lists itself"), std::string::npos);
}

TEST(ExpandSongArguments, BadLinesAreToldAndTheGoodOnesKept) {
    TempTree tree;
    tree.Write("a.mid");
    tree.Write("b.mid");
    const std::string bytes = "a.mid\n" + std::string(1 << 20, 'x') + "\n" +
                              std::string("bin\0ary\n", 8) + "http://h/x.mid\nb.mid\n";
    tree.Write("bad.m3u", bytes);
    const QueueSources sources = ExpandSongArguments({tree.Path("bad.m3u")});
    ExpectEntries(sources, tree, {{"a.mid", "a.mid", ""}, {"b.mid", "b.mid", ""}});
    EXPECT_EQ(sources.skipped, (std::vector<std::string>{
                                   "bad.m3u: 3 lines skipped (1 URLs, 1 too long, 1 not text)"}));
}

TEST(ExpandSongArguments, RelativeArgumentsComeFromTheWorkingFolder) {
    TempTree tree;
    tree.Write("w/song.mid");
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process. It has to be w while the arguments are
    // expanded, and it is put back before the checks and before the tree is deleted.
    fs::current_path(tree.Path("w"));
    const QueueSources sources = ExpandSongArguments({"song.mid", "../w/./song.mid"});
    fs::current_path(before);
    ExpectEntries(sources, tree, {{"w/song.mid", "song.mid", ""}, {"w/song.mid", "song.mid", ""}});
}

} // namespace
