/*
 * Checks ParseCommandLine against a table in which each row gives an argument list and the action,
 * files and message it must yield. The list starts with the first real argument, without the
 * program's name. The rows also fix where reading stops: a bad argument ends it, so "a.mid --bogus
 * b.mid" keeps a.mid alone.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {

using Action = CommandLine::Action;

// The expected files matter for Help and Fail too: names read before the deciding argument stay in
// the result.
struct CommandLineCase {
    const char* pszName;
    std::vector<std::string> args;
    Action action;
    std::vector<std::string> files;
    // Empty unless the action is Fail; the text is compared exactly, quotes included.
    std::string strMessage;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

// Uses EXPECT throughout, so one wrong field does not hide the others.
TEST_P(CommandLineTest, ReadsTheArguments) {
    const CommandLineCase& c = GetParam();
    const CommandLine result = ParseCommandLine(c.args);
    EXPECT_EQ(result.action, c.action);
    EXPECT_EQ(result.files, c.files);
    EXPECT_EQ(result.strMessage, c.strMessage);
}

// After the first "--" everything is a file, even a second "--" or a name that starts with a dash.
// A lone "-" is a file as well, while an empty name is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"Nothing", {}, Action::Run, {}, ""},
        CommandLineCase{"AFile", {"song.mid"}, Action::Run, {"song.mid"}, ""},
        CommandLineCase{"SpacesAndUtf8",
                        {"Lieder f\xC3\xBCr/mein Lied.mid"},
                        Action::Run,
                        {"Lieder f\xC3\xBCr/mein Lied.mid"},
                        ""},
        CommandLineCase{"Help", {"--help"}, Action::Help, {}, ""},
        CommandLineCase{
            "HelpWinsOverAFile", {"song.mid", "--help"}, Action::Help, {"song.mid"}, ""},
        CommandLineCase{"Version", {"--version"}, Action::Version, {}, ""},
        CommandLineCase{"UnknownOption", {"--play"}, Action::Fail, {}, "unknown option '--play'"},
        CommandLineCase{
            "UnknownShortOption", {"-x", "song.mid"}, Action::Fail, {}, "unknown option '-x'"},
        // Files, folders and playlists in the order given: they make the queue.
        CommandLineCase{"SeveralInOrder",
                        {"b.mid", "a folder", "list.m3u8", "a.mid"},
                        Action::Run,
                        {"b.mid", "a folder", "list.m3u8", "a.mid"},
                        ""},
        CommandLineCase{"AnOptionAfterFiles",
                        {"a.mid", "--bogus", "b.mid"},
                        Action::Fail,
                        {"a.mid"},
                        "unknown option '--bogus'"},
        CommandLineCase{"DashDashEndsOptions",
                        {"--", "-odd name.mid", "--"},
                        Action::Run,
                        {"-odd name.mid", "--"},
                        ""},
        CommandLineCase{"LoneDashIsAFile", {"-"}, Action::Run, {"-"}, ""},
        CommandLineCase{
            "EmptyName", {"a.mid", ""}, Action::Fail, {"a.mid"}, "the file name is empty"}),
    [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
