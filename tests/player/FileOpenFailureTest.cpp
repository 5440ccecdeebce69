// Why a song file did not load, as the user is told: asked of the file system after the reader
// has turned the file down.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../midi/MidiBytes.h"
#include "MidiFile.h"
#include "OpenFailures.h"

namespace {

namespace fs = std::filesystem;

// One row of the table: a path that must be refused and the exact words the user gets for it.
// fnMake is a plain function pointer, so its lambdas cannot capture anything.
struct FileOpenFailureCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* pszName;
    // Made inside a fresh folder; gives the path to open.
    fs::path (*fnMake)(const fs::path& dir);
    const char* pszReason;
    bool bNeedsPermissions; // root reads any file: the case tells nothing then
};

void Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A well-formed song, so that in the cases using it the path or the permissions are at fault and
// not the contents.
Bytes OneNote() {
    return Cat({Header(0, 1, 96), TrackWithEnd(Event(0, {0x90, 60, 100}))});
}

const FileOpenFailureCase kCases[] = {
    {"Missing", [](const fs::path& dir) { return dir / "gone.mid"; }, "No such file or directory.",
     false},
    {"InAMissingFolder", [](const fs::path& dir) { return dir / "gone" / "song.mid"; },
     "No such file or directory.", false},
    {"BelowAFile",
     [](const fs::path& dir) {
         // The system tells this case apart with an error of its own, ENOTDIR, but the user is to
         // read the same words as for a missing file.
         Write(dir / "song.mid", OneNote());
         return dir / "song.mid" / "inner.mid";
     },
     "No such file or directory.", false},
    {"AFolder",
     [](const fs::path& dir) {
         fs::create_directory(dir / "songs.mid");
         return dir / "songs.mid";
     },
     "Is a directory.", false},
    {"Unreadable",
     [](const fs::path& dir) {
         Write(dir / "locked.mid", OneNote());
         fs::permissions(dir / "locked.mid", fs::perms::none);
         return dir / "locked.mid";
     },
     "Permission denied.", true},
    {"RiffNotMidi",
     [](const fs::path& dir) {
         // A complete RIFF header whose size of 4 covers just the form type. RIFF files can also
         // wrap MIDI data, so it is the WAVE type that rules this one out.
         Write(dir / "wave.mid", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
         return dir / "wave.mid";
     },
     "Not a Standard MIDI File.", false},
    {"Empty",
     [](const fs::path& dir) {
         // An empty file opens without any system error, so the reason has to come from its
         // contents.
         Write(dir / "empty.mid", {});
         return dir / "empty.mid";
     },
     "Not a Standard MIDI File.", false},
    {"Text",
     [](const fs::path& dir) {
         const std::string text = "A list of songs, not a song\n";
         Write(dir / "notes.mid", Bytes(text.begin(), text.end()));
         return dir / "notes.mid";
     },
     "Not a Standard MIDI File.", false},
};

class FileOpenFailureTest : public ::testing::TestWithParam<FileOpenFailureCase> {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart. The name of a
        // parameterized test contains a slash, so this path is two folders deep and needs
        // create_directories.
        m_dir = fs::temp_directory_path() /
                ("tonvelo-open-failure-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // create_directories returns true only when it made a folder, so one left from an earlier
        // run has to go first.
        fs::remove_all(m_dir);
        ASSERT_TRUE(fs::create_directories(m_dir));
    }
    void TearDown() override {
        std::error_code error;
        // Only one case makes this file. The overloads with an error code do not throw when it is
        // missing.
        fs::permissions(m_dir / "locked.mid", fs::perms::owner_all, error);
        fs::remove_all(m_dir, error);
    }
    fs::path m_dir;
};

TEST_P(FileOpenFailureTest, TheReaderRefusesAndTheReasonSaysWhy) {
    const FileOpenFailureCase& c = GetParam();
    if (c.bNeedsPermissions && ::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const fs::path path = c.fnMake(m_dir);
    MidiFile file;
    // Has to hold before the reason is asked for: a file that loads has no reason to give.
    ASSERT_NE(file.Load(path), 0) << "the fixture must be a file the reader turns down";
    EXPECT_EQ(FileOpenFailureReason(path), c.pszReason);
}

INSTANTIATE_TEST_SUITE_P(Files, FileOpenFailureTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
